/*
 * Reads the world's coarse height field as terrain: it maps a square of the plan to the samples it
 * covers, turns samples into vertices, normals and colours, and gives interpolated heights and
 * height ranges at plan points. Every read goes through heightAt, which returns NaN for a sample
 * outside the field, so a missing sample and a hole are handled alike. Vertices, normals and
 * interpolated heights fill holes from neighbours; the height range and the elevation colour read
 * raw samples.
 */
#include "omvilib/world/coarsefield.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <osg/Image>
#include <osg/Shape>

#include "omvilib/world/quadsingle.h"

namespace {

constexpr float HALF = 0.5f;

// Halves away from zero, in single precision.
int roundHalfAway(float v) { return static_cast<int>(v >= 0 ? std::floor(v + HALF) : std::ceil(v - HALF)); }

// A height of the field, or NaN outside it.
float heightAt(const osg::HeightField* hf, int col, int row) {
    if (col < 0 || row < 0 || col >= static_cast<int>(hf->getNumColumns()) || row >= static_cast<int>(hf->getNumRows()))
        return std::numeric_limits<float>::quiet_NaN();
    return hf->getHeight(col, row);
}

}  // namespace

CoarseCells coarseCellsOf(const osg::HeightField* cmodel, const Coords::GaussKr& base, int size) {
    const float dx = cmodel->getXInterval();
    const osg::Vec3& o = cmodel->getOrigin();
    CoarseCells cells;
    // Example: origin x 1000, base.x 1500 and a column spacing of 100 give column 5; the
    // difference is taken in double, then divided in single precision.
    cells.col = roundHalfAway(static_cast<float>(base.x - o.x()) / dx);
    cells.row = roundHalfAway(static_cast<float>(base.y - o.y()) / dx);
    // The strips assume as many cells per side, so a field not aligned with the square still gives a square.
    cells.cells = roundHalfAway(static_cast<float>(size) / dx);
    return cells;
}

osg::Vec3 coarseVertex(const osg::HeightField* cmodel, int col, int row) {
    const osg::Vec3& o = cmodel->getOrigin();
    float z = o.z() + heightAt(cmodel, col, row);
    // A sample outside the field is a hole too, so an edge vertex takes the mean of its neighbours
    // that lie inside.
    if (std::isnan(z)) {
        // Fill a hole beside the tile with the mean of the valid neighbours that exist.
        const int nb[4][2] = {{col - 1, row}, {col + 1, row}, {col, row - 1}, {col, row + 1}};
        float sum = 0;
        int count = 0;
        for (const auto& n : nb) {
            const float h = o.z() + heightAt(cmodel, n[0], n[1]);
            if (std::isnan(h)) continue;
            sum += h;
            ++count;
        }
        // When none of the four has a height the vertex keeps NaN; its x and y are computed all
        // the same, even for an index outside the field.
        if (count > 0) z = sum / count;
    }
    return osg::Vec3(o.x() + col * cmodel->getXInterval(), o.y() + row * cmodel->getYInterval(), z);
}

float coarseHeightAt(const osg::HeightField* cmodel, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::numeric_limits<float>::quiet_NaN();
    const osg::Vec3& o = cmodel->getOrigin();
    const int lastCol = static_cast<int>(cmodel->getNumColumns()) - 1;
    const int lastRow = static_cast<int>(cmodel->getNumRows()) - 1;
    // Clamping makes a point beyond the field read the nearest edge samples, and keeps c0 and r0
    // non-negative for the truncating casts below.
    const double col = std::clamp((x - o.x()) / cmodel->getXInterval(), 0.0, static_cast<double>(lastCol));
    const double row = std::clamp((y - o.y()) / cmodel->getYInterval(), 0.0, static_cast<double>(lastRow));
    const int c0 = static_cast<int>(col), r0 = static_cast<int>(row);
    const double fc = col - c0, fr = row - r0;
    const struct {
        int c, r;
        double weight;
    } corners[] = {{c0, r0, (1 - fc) * (1 - fr)},
                   {std::min(c0 + 1, lastCol), r0, fc * (1 - fr)},
                   {c0, std::min(r0 + 1, lastRow), (1 - fc) * fr},
                   {std::min(c0 + 1, lastCol), std::min(r0 + 1, lastRow), fc * fr}};
    // Example: col 2.25, row 0.5 weigh the corners 0.375, 0.125, 0.375, 0.125; if one stays NaN,
    // dividing by the weights left rescales the rest. At the last column fc is 0, so the clamped
    // duplicate weighs nothing.
    double sum = 0, weights = 0;
    for (const auto& corner : corners) {
        const float z = coarseVertex(cmodel, corner.c, corner.r).z();
        if (std::isnan(z)) continue;
        sum += corner.weight * z;
        weights += corner.weight;
    }
    return weights > 0 ? static_cast<float>(sum / weights) : 0.0f;
}

osg::Vec2 coarseHeightRange(const osg::HeightField* cmodel, double x0, double y0, double x1, double y1) {
    const osg::Vec3& o = cmodel->getOrigin();
    const int lastCol = static_cast<int>(cmodel->getNumColumns()) - 1;
    const int lastRow = static_cast<int>(cmodel->getNumRows()) - 1;
    const auto index = [](double t, double origin, double interval, int last) {
        return static_cast<int>(std::clamp(std::floor((t - origin) / interval), 0.0, static_cast<double>(last)));
    };
    // Also turns away a box with a NaN corner, as every comparison with NaN is false.
    if (!(x0 <= x1 && y0 <= y1)) return osg::Vec2();
    const int c0 = index(x0, o.x(), cmodel->getXInterval(), lastCol);
    // One past the sample below x1, so the sample at or beyond the box's far side is looked at.
    const int c1 = std::min(index(x1, o.x(), cmodel->getXInterval(), lastCol) + 1, lastCol);
    const int r0 = index(y0, o.y(), cmodel->getYInterval(), lastRow);
    const int r1 = std::min(index(y1, o.y(), cmodel->getYInterval(), lastRow) + 1, lastRow);
    // Example: a span of 1000 columns steps by 3; a span under 512 steps by 1.
    const int colStep = std::max(1, (c1 - c0) / maxRangeSamples), rowStep = std::max(1, (r1 - r0) / maxRangeSamples);
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (int c = c0; c <= c1; c += colStep)
        for (int r = r0; r <= r1; r += rowStep) {
            // Raw samples, without hole filling, so holes add nothing to the range.
            const float z = o.z() + heightAt(cmodel, c, r);
            if (std::isnan(z)) continue;
            lo = std::min(lo, z);
            hi = std::max(hi, z);
        }
    return lo <= hi ? osg::Vec2(lo, hi) : osg::Vec2();
}

// Central differences of the filled vertices; at an edge the sample itself stands in for the
// missing neighbour. Example: a flat field with spacings of 10 gives (20, 0, 0) ^ (0, 20, 0) = (0,
// 0, 400), pointing up.
osg::Vec3 coarseNormal(const osg::HeightField* cmodel, int col, int row) {
    const int lastCol = static_cast<int>(cmodel->getNumColumns()) - 1;
    const int lastRow = static_cast<int>(cmodel->getNumRows()) - 1;
    const osg::Vec3 east = coarseVertex(cmodel, std::min(col + 1, lastCol), row);
    const osg::Vec3 west = coarseVertex(cmodel, std::max(col - 1, 0), row);
    const osg::Vec3 north = coarseVertex(cmodel, col, std::min(row + 1, lastRow));
    const osg::Vec3 south = coarseVertex(cmodel, col, std::max(row - 1, 0));
    return (east - west) ^ (north - south);
}

osg::Vec4 coarseColor(const osg::Image* ctexture, const osg::HeightField* cmodel, int col, int row) {
    // Texel (s = row, t = col), as the qcol layout stores it; needs four bytes per pixel.
    if (ctexture != nullptr && ctexture->data() != nullptr && ctexture->getPixelSizeInBits() >= 32 && row >= 0 &&
        col >= 0 && row < ctexture->s() && col < ctexture->t() && ctexture->r() > 0) {
        // The fourth byte is read as alpha; a zero alpha falls through to the elevation colour.
        const unsigned char* texel = ctexture->data(row, col);
        if (texel[3] != 0) return osg::Vec4(texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f, 1.0f);
    }
    // The raw sample, without the origin's height or hole filling, so a hole or an index outside
    // the field passes NaN.
    return elev2color(heightAt(cmodel, col, row));
}
