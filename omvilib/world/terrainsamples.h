#pragma once

#include <osg/Referenced>
#include <vector>

#include "omvilib/world/samplegrid.h"

// The heights a terrain model draws: samples on a square grid, each cell split along its diagonal from (i + 1, j)
// to (i, j + 1), flat in between, as the model draws it. Immutable once made, so that any thread may read it. A
// NaN sample is a hole: the model draws no triangle that has it as a corner.
class TerrainSamples : public osg::Referenced {
public:
    // cols x rows samples (at least 2 x 2), column by column: heights[col * rows + row].
    TerrainSamples(const SampleGrid& grid, int cols, int rows, std::vector<float> heights);

    const SampleGrid& getGrid() const { return grid; }
    int getColumns() const { return cols; }
    int getRows() const { return rows; }
    float at(int col, int row) const { return heights[static_cast<size_t>(col) * rows + row]; }
    // The height at a plan point, on the triangle of the grid under it; beyond the samples, on the plane of the
    // nearest cell's triangle. NaN where a corner of that triangle is a hole.
    double heightAt(double x, double y) const;
    // Whether both hold the same samples at the same places.
    bool sameAs(const TerrainSamples& other) const;

protected:
    ~TerrainSamples() override = default;

private:
    SampleGrid grid;
    int cols, rows;
    std::vector<float> heights;
};
