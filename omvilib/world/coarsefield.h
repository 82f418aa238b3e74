#pragma once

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
// The (unnormalised) normal of a sample from its neighbours, clamped at the field's edges.
osg::Vec3 coarseNormal(const osg::HeightField* cmodel, int col, int row);
// A sample's opaque texel of the coarse texture, else the colour of its elevation.
osg::Vec4 coarseColor(const osg::Image* ctexture, const osg::HeightField* cmodel, int col, int row);
