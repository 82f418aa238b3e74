#pragma once

#include <osg/Vec2d>
#include <osg/Vec3d>
#include <vector>

// Where a terrain model's heights are samples: at origin + (i, j) * spacing, each cell split along its diagonal
// from (i + 1, j) to (i, j + 1), as the terrain draws it. Between them the terrain is flat, so geometry cut along
// these lines can lie on it. A spacing of 0 means one flat model without inner samples.
struct SampleGrid {
    osg::Vec2d origin;
    double spacing = 0;
};

// A corner of a cut piece: its plan position and its weights on the corners of what was cut.
struct CutPoint {
    osg::Vec2d at;
    osg::Vec3d weights;
};
// A convex piece, its corners in the order of the corners it was cut from.
using CutPiece = std::vector<CutPoint>;

// Cuts the part of the triangle (a, b, c) that lies in the rectangle [lo, hi] into pieces that each lie in one
// triangle of the grid, and appends them. Points on a line of the grid are placed on it exactly, and a point where
// an edge crosses a line does not depend on the edge's direction, so triangles that share an edge share its points.
void cutTriangle(const osg::Vec2d (&corners)[3], const osg::Vec2d& lo, const osg::Vec2d& hi, const SampleGrid& grid,
                 std::vector<CutPiece>& pieces);

// The parameters (0 at a, 1 at b, ascending) where the part of the segment a-b inside [lo, hi] begins, crosses a line
// of the grid, and ends; empty when no part of it lies inside.
std::vector<double> cutSegment(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& lo, const osg::Vec2d& hi,
                               const SampleGrid& grid);
