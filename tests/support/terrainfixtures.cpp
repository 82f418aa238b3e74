/*
 * Builds OpenSceneGraph height fields, solid RGBA images and terrain objects (Quad, QuadSingle,
 * World) over flat or given heights, and counts the cells a geometry draws. Every height field has
 * square cells and its origin at the given corner.
 */
#include "support/terrainfixtures.h"

#include <cstring>
#include <osg/Geometry>

#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"

osg::ref_ptr<osg::HeightField> makeHeightField(int cols, int rows, double x0, double y0, float interval,
                                               const std::function<float(int, int)>& height, float z0) {
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(cols, rows);
    hf->setOrigin(osg::Vec3(x0, y0, z0));
    hf->setXInterval(interval);
    hf->setYInterval(interval);
    // Index c is the column and r the row, matching height(col, row).
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) hf->setHeight(c, r, height(c, r));
    return hf;
}

osg::ref_ptr<osg::HeightField> flatTileField(double x0, double y0, int resol, float z) {
    // resol + 1 samples a side spaced 1000 / resol apart: resol 4 gives 5 x 5 samples 250 m apart,
    // spanning the 1000 m tile.
    return makeHeightField(resol + 1, resol + 1, x0, y0, 1000.0f / resol, [z](int, int) { return z; });
}

osg::ref_ptr<osg::Image> makeRgbaImage(int s, int t, unsigned char r, unsigned char g, unsigned char b,
                                       unsigned char a) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    unsigned char* p = image->data();
    // Four bytes per texel, in GL_RGBA order.
    for (int i = 0; i < s * t; ++i, p += 4) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
    return image;
}

osg::ref_ptr<Quad> makeTestQuad() {
    // 31 samples of 100 m from (4000, 6000) reach (7000, 9000), so the tile from (5000, 7000) to
    // (6000, 8000) lies inside the coarse model.
    auto coarse = makeHeightField(31, 31, 4000, 6000, 100, [](int, int) { return 100.0f; });
    return new Quad(Coords::GaussKr(5000, 7000), 1000, coarse.get(), nullptr);
}

osg::ref_ptr<QuadSingle> flatFineModel(double x0, double y0, int hfResolution, int txtResolution, float z) {
    auto field = flatTileField(x0, y0, hfResolution, z);
    return new QuadSingle(Coords::GaussKr(x0, y0), 1000, hfResolution, txtResolution, field.get(), nullptr);
}

osg::ref_ptr<World> makeTestWorld(DataLoader* loader, const osg::Vec3f& start, float z,
                                  const std::function<float(int, int)>& height, const osg::Vec2d& origin) {
    auto coarse = makeHeightField(
        51, 51, origin.x(), origin.y(), 100, height ? height : [z](int, int) { return z; });
    osg::ref_ptr<World> world = new World("test-world", 1000, loader);
    world->setup(start, nullptr, coarse.get(), nullptr);
    return world;
}

unsigned cellsDrawn(const osg::Geometry* geometry) {
    unsigned indices = 0;
    for (unsigned i = 0; i < geometry->getNumPrimitiveSets(); ++i)
        indices += geometry->getPrimitiveSet(i)->getNumIndices();
    // Each drawn cell takes four indices, so 40 indices over all primitive sets give 10 cells.
    return indices / 4;
}
