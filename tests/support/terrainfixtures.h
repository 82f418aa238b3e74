#pragma once

#include <functional>
#include <osg/Image>
#include <osg/Shape>
#include <osg/Vec2d>
#include <osg/Vec3f>
#include <osg/ref_ptr>

// A height field of cols x rows samples with its origin at (x0, y0, z0) and square cells of `interval`;
// height(col, row) gives each sample.
osg::ref_ptr<osg::HeightField> makeHeightField(int cols, int rows, double x0, double y0, float interval,
                                               const std::function<float(int col, int row)>& height, float z0 = 0);

// A fine height field that fits the 1000 m tile at (x0, y0) at `resol` samples per 1000 m, flat at z.
osg::ref_ptr<osg::HeightField> flatTileField(double x0, double y0, int resol, float z);

// An RGBA image of s x t texels, every texel (r, g, b, a).
osg::ref_ptr<osg::Image> makeRgbaImage(int s, int t, unsigned char r, unsigned char g, unsigned char b,
                                       unsigned char a);

class Quad;
class QuadSingle;

// The 1000 m tile at (5000, 7000) over a coarse world flat at 100 m (31 x 31 samples of 100 m from (4000, 6000)).
osg::ref_ptr<Quad> makeTestQuad();
// A fine model of the 1000 m tile at (x0, y0), flat at z, without texture.
osg::ref_ptr<QuadSingle> flatFineModel(double x0, double y0, int hfResolution, int txtResolution, float z);

class World;
class DataLoader;

// A world of 1000 m tiles over a coarse model of 51 x 51 samples of 100 m from `origin` (a tile corner), flat at
// z: the five by five tiles from there are laid out, the row and column beyond the samples stay empty. Set up at
// `start`.
osg::ref_ptr<World> makeTestWorld(DataLoader* loader, const osg::Vec3f& start, float z = 300,
                                  const std::function<float(int col, int row)>& height = {},
                                  const osg::Vec2d& origin = osg::Vec2d());

namespace osg {
class Geometry;
}

// The cells a block's geometry (its sparsest or its full one) draws.
unsigned cellsDrawn(const osg::Geometry* geometry);
