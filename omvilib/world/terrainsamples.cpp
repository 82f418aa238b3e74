/*
 * Holds heights on a sample grid, interpolates them on the same triangles the terrain draws, and
 * compares two sets sample by sample.
 */
#include "omvilib/world/terrainsamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TerrainSamples::TerrainSamples(const SampleGrid& grid, int cols, int rows, std::vector<float> heights)
    : grid(grid), cols(cols), rows(rows), heights(std::move(heights)) {}

double TerrainSamples::heightAt(double x, double y) const {
    const double u = (x - grid.origin.x()) / grid.spacing, w = (y - grid.origin.y()) / grid.spacing;
    // Clamping to the last full cell makes points outside the grid extend the planes of its edge
    // triangles.
    const int i = static_cast<int>(std::clamp(std::floor(u), 0.0, static_cast<double>(cols - 2)));
    const int j = static_cast<int>(std::clamp(std::floor(w), 0.0, static_cast<double>(rows - 2)));
    const double fu = u - i, fw = w - j;
    // The diagonal from (i + 1, j) to (i, j + 1) is fu + fw = 1; for example fu = 0.25, fw = 0.5
    // lies in the triangle (i, j), (i + 1, j), (i, j + 1).
    if (fu + fw <= 1) {
        const double h00 = at(i, j);
        return h00 + fu * (at(i + 1, j) - h00) + fw * (at(i, j + 1) - h00);
    }
    const double h11 = at(i + 1, j + 1);
    return h11 + (1 - fu) * (at(i, j + 1) - h11) + (1 - fw) * (at(i + 1, j) - h11);
}

bool TerrainSamples::sameAs(const TerrainSamples& other) const {
    // NaN samples compare by their bits: a hole matches a hole.
    return grid.origin == other.grid.origin && grid.spacing == other.grid.spacing && cols == other.cols &&
           rows == other.rows && std::memcmp(heights.data(), other.heights.data(), heights.size() * sizeof(float)) == 0;
}
