#pragma once

#include <osg/Vec2>
#include <osg/Vec3>
#include <osg/Vec4>

#include "omvilib/base/coords.h"

namespace osg {
class HeightField;
class Image;
}  // namespace osg

// The samples of the world's coarse model that one square of terrain covers: its first column and row, and the
// cells per side. Rows are found with the column spacing, as the coarse model has square cells.
struct CoarseCells {
    int col = 0;
    int row = 0;
    int cells = 0;
};
CoarseCells coarseCellsOf(const osg::HeightField* cmodel, const Coords::GaussKr& base, int size);

// A sample as a terrain vertex; a hole (NaN) takes the mean of its valid neighbours.
osg::Vec3 coarseVertex(const osg::HeightField* cmodel, int col, int row);
// The model's height at a point, bilinear between the four samples around it (holes filled as for the vertices,
// the edge samples beyond the field); 0 where no sample near it has a height, NaN for a point that is not finite.
float coarseHeightAt(const osg::HeightField* cmodel, double x, double y);
// The least and greatest heights of the samples over a plan box (x0, y0) to (x1, y1), looking at every sample of a
// small box and at an even lattice of at most maxRangeSamples x maxRangeSamples of a large one; (0, 0) where no sample
// there has a height.
constexpr int maxRangeSamples = 256;
osg::Vec2 coarseHeightRange(const osg::HeightField* cmodel, double x0, double y0, double x1, double y1);
// The (unnormalised) normal of a sample from its neighbours, clamped at the field's edges.
osg::Vec3 coarseNormal(const osg::HeightField* cmodel, int col, int row);
// A sample's opaque texel of the coarse texture, else the colour of its elevation.
osg::Vec4 coarseColor(const osg::Image* ctexture, const osg::HeightField* cmodel, int col, int row);
