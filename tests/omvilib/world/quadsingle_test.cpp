/*
 * Tests for QuadSingle, which turns a height field into one terrain geometry inside its first
 * child geode. The coarse constructor cuts the tile's part out of a larger field; the fine
 * constructor takes a field that must cover the tile at the given resolution. Vertices run column
 * by column over the grid, followed by four curtains (south, north, west, east) of top and bottom
 * pairs hanging to 0 m, and everything is drawn as indexed triangle strips. Normals come from
 * neighbour differences. Colours come from the image's texels, or from elev2color where there is
 * no texel, or are replaced by a clamped texture on fine models. fitsTile and compileTerrain
 * reject fields that do not fit.
 */
#include "omvilib/world/quadsingle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>

#include "support/terrainfixtures.h"

namespace {

// The south-west corner of the 1000 m tile used by every test in this file.
const Coords::GaussKr corner(5000, 7000);

// Returns null when the geode has no drawable, which is what compileTerrain leaves for a field
// that does not fit.
osg::Geometry* geometryOf(QuadSingle* q) {
    osg::Geode* geode = q->getChild(0)->asGeode();
    return geode->getNumDrawables() ? geode->getDrawable(0)->asGeometry() : nullptr;
}

// Expects a geometry to be present; use it only on tiles that were built.
osg::Vec3Array* verticesOf(QuadSingle* q) { return static_cast<osg::Vec3Array*>(geometryOf(q)->getVertexArray()); }

// Each tile has one strip per grid column plus one per curtain, and every strip has the same
// number of unsigned int indices.
void expectStrips(osg::Geometry* g, unsigned terrainStrips, unsigned indicesEach) {
    ASSERT_EQ(g->getNumPrimitiveSets(), terrainStrips + 4);
    for (unsigned i = 0; i < g->getNumPrimitiveSets(); ++i) {
        const osg::PrimitiveSet* p = g->getPrimitiveSet(i);
        EXPECT_EQ(p->getMode(), static_cast<GLenum>(GL_TRIANGLE_STRIP));
        EXPECT_EQ(p->getType(), osg::PrimitiveSet::DrawElementsUIntPrimitiveType);
        EXPECT_EQ(p->getNumIndices(), indicesEach);
    }
}

// The coarse world: 3000 x 3000 m at 100 m spacing from (4000, 6000), heights from a plane.
osg::ref_ptr<osg::HeightField> coarseField(const std::function<float(int, int)>& h) {
    return makeHeightField(31, 31, 4000, 6000, 100, h);
}

}  // namespace

TEST(QuadSingleCoarse, GridCurtainsAndStrips) {
    auto hf = coarseField([](int c, int r) { return 200.0f + c + r; });
    osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, hf.get(), nullptr);
    osg::Geometry* g = geometryOf(q.get());
    EXPECT_EQ(q->getChild(0)->getDescription(0), "OMVI::Terrain");
    EXPECT_FLOAT_EQ(q->getDx(), 100);
    osg::Vec3Array* v = verticesOf(q.get());
    // 1000 m at 100 m spacing gives 11 × 11 = 121 grid vertices. Each curtain has 11
    // top-and-bottom pairs, 22 vertices, so 4 × 22 = 88, and 121 + 88 = 209.
    ASSERT_EQ(v->size(), 209u);
    // Column after column from the west, each from the south; the tile starts at column 10, row 10.
    EXPECT_EQ((*v)[0], osg::Vec3(5000, 7000, 220));
    // Index 1 is one row north, at 7100; its height is 200 + column 10 + row 11 = 221.
    EXPECT_EQ((*v)[1], osg::Vec3(5000, 7100, 221));
    // Columns are 11 vertices apart, so index 11 is column 11, row 10 of the field, at (5100,
    // 7000).
    EXPECT_EQ((*v)[11], osg::Vec3(5100, 7000, 221));
    // Curtains south, north, west, east: top then bottom at 0.
    EXPECT_EQ((*v)[121], osg::Vec3(5000, 7000, 220));
    // Every top vertex is followed by its bottom vertex, at the same x and y but at 0 m.
    EXPECT_EQ((*v)[122], osg::Vec3(5000, 7000, 0));
    // The south curtain takes 22 vertices, so the north curtain starts at 143. Its first top is at
    // (5000, 8000) with height 200 + 10 + 20 = 230.
    EXPECT_EQ((*v)[121 + 22], osg::Vec3(5000, 8000, 230));
    // The east curtain starts after three curtains, at 121 + 66. Its eleventh top, at offset 20,
    // is the north-east corner: 200 + 20 + 20 = 240.
    EXPECT_EQ((*v)[121 + 66 + 20], osg::Vec3(6000, 8000, 240));
    for (unsigned i = 122; i < v->size(); i += 2) EXPECT_EQ((*v)[i].z(), 0) << i;
    EXPECT_EQ(g->getNormalArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(g->getColorArray()->getNumElements(), 209u);
    // 10 column strips of 2 × 11 indices each, and each curtain strip also has 22.
    expectStrips(g, 10, 22);
    const osg::DrawElementsUInt* first = static_cast<const osg::DrawElementsUInt*>(g->getPrimitiveSet(0));
    EXPECT_EQ((*first)[0], 0u);
    // The first strip alternates column 0 and column 1, so it opens with vertex 0 and then vertex
    // 11.
    EXPECT_EQ((*first)[1], 11u);
    // Strip 10, the first curtain strip, begins at the first curtain vertex.
    EXPECT_EQ((*static_cast<const osg::DrawElementsUInt*>(g->getPrimitiveSet(10)))[0], 121u);
}

TEST(QuadSingleCoarse, NormalsAndHolesBesideTheTile) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // z = 0.5 x/100 + 0.25 y/100 per sample; a hole just west of the tile.
    auto hf = coarseField([&](int c, int r) { return (c == 9 && r == 12) ? nan : 100 + 0.5f * c + 0.25f * r; });
    // The hole at column 9, row 12 lies outside the tile, yet normals at the tile's west edge
    // still read it as a neighbour.
    osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, hf.get(), nullptr);
    const osg::Vec3Array* n = static_cast<const osg::Vec3Array*>(geometryOf(q.get())->getNormalArray());
    // Interior vertex (1, 1): (E - W) x (N - S) = (200, 0, 1) x (0, 200, 0.5).
    EXPECT_EQ((*n)[12], osg::Vec3(-200, -100, 40000));
    // Vertex (0, 2) has the hole as its west neighbour: filled with the mean of its neighbours.
    const osg::Vec3 west = osg::Vec3(4900, 7200, 100 + 0.5f * 9 + 0.25f * 12);
    // The east neighbour of vertex (0, 2) is field column 11, row 12, at (5100, 7200).
    const osg::Vec3 e(5100, 7200, 100 + 0.5f * 11 + 0.25f * 12);
    // Because the heights form a plane, the mean of the hole's neighbours equals the plane's value
    // at (4900, 7200). The filled normal therefore equals this cross product to within 0.01.
    EXPECT_NEAR(((*n)[2] - ((e - west) ^ osg::Vec3(0, 200, 0.5f))).length(), 0, 1e-2);
    // The curtain tops face up, the south curtain bottom faces south.
    EXPECT_EQ((*n)[121], osg::Vec3(0, 0, 1));
    // Curtain bottoms face outward from the tile: the south curtain faces −y.
    EXPECT_EQ((*n)[122], osg::Vec3(0, -1, 0));
}

TEST(QuadSingleCoarse, TexelOrElevationColour) {
    auto hf = coarseField([](int, int) { return 0.0f; });  // elevation colour of 0 m: water blue, no jitter
    // The expected texel colour is 51/255 = 0.2 in blue, and its alpha comes out as 1 even from an
    // alpha byte of 1.
    const osg::Vec4 blue(0, 0.2f, 1, 1);
    const struct {
        osg::ref_ptr<osg::Image> image;
        osg::Vec4 want;
    } cases[] = {
        {makeRgbaImage(31, 31, 255, 0, 51, 0), blue},                      // alpha 0
        {makeRgbaImage(31, 31, 255, 0, 51, 1), osg::Vec4(1, 0, 0.2f, 1)},  // alpha 1 takes the texel
        {makeRgbaImage(5, 5, 255, 0, 51, 255), blue},                      // too small: outside its texels
        {nullptr, blue},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, hf.get(), c.image.get());
        const osg::Vec4Array* colors = static_cast<const osg::Vec4Array*>(geometryOf(q.get())->getColorArray());
        // Index 0 is the first grid vertex and 208 is the last curtain bottom, so the grid and the
        // curtains follow the same rule.
        EXPECT_EQ((*colors)[0], c.want);
        EXPECT_EQ((*colors)[208], c.want);
    }
}

TEST(QuadSingleCoarse, TexelAddressIsRowThenColumn) {
    auto hf = coarseField([](int, int) { return 0.0f; });
    auto image = makeRgbaImage(31, 31, 0, 0, 0, 0);
    // Texel (s = row 10, t = col 11) colours vertex (col 11, row 10): grid index 1 * 11 + 0.
    unsigned char* texel = image->data(10, 11);
    // An opaque red texel; every other texel has alpha 0 and falls back to the elevation colour.
    texel[0] = 255;
    texel[3] = 255;
    osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, hf.get(), image.get());
    const osg::Vec4Array* colors = static_cast<const osg::Vec4Array*>(geometryOf(q.get())->getColorArray());
    // Vertex 11 is tile column 1, row 0, which is field column 11, row 10, the texel set above.
    EXPECT_EQ((*colors)[11], osg::Vec4(1, 0, 0, 1));
    // Vertex 1 is field column 10, row 11, whose texel is transparent; this shows that the column
    // and row are not swapped.
    EXPECT_NE((*colors)[1], osg::Vec4(1, 0, 0, 1));
}

TEST(QuadSingleCoarse, FlatWithoutCoarseField) {
    // Without a field the tile is a flat square at 0 m with one overall colour and no curtains.
    osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, nullptr, nullptr);
    osg::Geometry* g = geometryOf(q.get());
    osg::Vec3Array* v = verticesOf(q.get());
    ASSERT_EQ(v->size(), 4u);
    EXPECT_EQ((*v)[0], osg::Vec3(5000, 7000, 0));
    // Vertex 2 is the corner opposite vertex 0, so the four vertices go round the square.
    EXPECT_EQ((*v)[2], osg::Vec3(6000, 8000, 0));
    EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
    EXPECT_EQ((*static_cast<const osg::Vec4Array*>(g->getColorArray()))[0], osg::Vec4(0.2f, 0.3f, 0.1f, 1));
    ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
    EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), static_cast<GLenum>(GL_QUADS));
    EXPECT_EQ(q->getChild(0)->getDescription(0), "OMVI::Terrain");
}

TEST(QuadSingleFine, Resolution80WithTexture) {
    auto hf = flatTileField(5000, 7000, 80, 300);
    auto image = makeRgbaImage(256, 256, 10, 20, 30, 255);
    osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, 80, 256, hf.get(), image.get());
    EXPECT_EQ(q->getQuadResolution(), 80);
    EXPECT_EQ(q->getTextureResolution(), 256);
    // 1000 m / 80 = 12.5 m per sample.
    EXPECT_FLOAT_EQ(q->getDx(), 12.5f);
    osg::Geometry* g = geometryOf(q.get());
    // 81 × 81 = 6561 grid vertices, plus four curtains of 81 pairs, 4 × 162 = 648.
    ASSERT_EQ(verticesOf(q.get())->size(), 6561u + 648u);
    expectStrips(g, 80, 162);
    // Strip 80 is the first curtain strip, and its first vertex is the first one after the grid.
    EXPECT_EQ((*static_cast<const osg::DrawElementsUInt*>(g->getPrimitiveSet(80)))[0], 6561u);
    const osg::Vec2Array* tc = static_cast<const osg::Vec2Array*>(g->getTexCoordArray(0));
    ASSERT_EQ(tc->size(), 7209u);
    // s runs from 1/256 at the west column to 255/256 at the east column, in 80 steps of
    // (254/256)/80 = 0.01240234375; t does the same from south to north.
    EXPECT_FLOAT_EQ((*tc)[0].x(), 0.00390625f);
    EXPECT_FLOAT_EQ((*tc)[81].x(), 0.00390625f + 0.01240234375f);
    EXPECT_FLOAT_EQ((*tc)[80 * 81].x(), 0.99609375f);
    EXPECT_FLOAT_EQ((*tc)[80].y(), 0.99609375f);
    // East curtain sample j = 5 takes the coordinates of grid vertex (80, 5), top and bottom alike.
    const unsigned east = 6561 + 3 * 162 + 2 * 5;
    EXPECT_EQ((*tc)[east], (*tc)[80 * 81 + 5]);
    EXPECT_EQ((*tc)[east + 1], (*tc)[80 * 81 + 5]);
    // With a texture the colour is a single overall value rather than one per vertex.
    EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
    const osg::StateSet* state = g->getStateSet();
    ASSERT_NE(state, nullptr);
    const auto* tex = dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->getImage(), image.get());
    // The texture lets go of the image's pixel data once they have been applied.
    EXPECT_TRUE(tex->getUnRefImageDataAfterApply());
    EXPECT_EQ(tex->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(tex->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(state->getTextureMode(0, GL_TEXTURE_2D), osg::StateAttribute::ON);
}

TEST(QuadSingleFine, NormalsOnSlopedPlane) {
    // z = 0.1 x + 0.2 y over a 1000 m tile at resolution 10 (100 m spacing).
    auto hf = makeHeightField(
        11, 11, 5000, 7000, 100, [](int c, int r) { return 10.0f * c + 20.0f * r; }, 50);
    // The texture resolution of 32 has no image behind it, so no texture coordinates are built.
    osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, 10, 32, hf.get(), nullptr);
    const osg::Vec3Array* n = static_cast<const osg::Vec3Array*>(geometryOf(q.get())->getNormalArray());
    const osg::Vec3Array* v = verticesOf(q.get());
    // Index 5 × 11 + 3 is column 5, row 3; its height is 10·5 + 20·3 plus the field's offset of
    // 50.
    EXPECT_EQ((*v)[5 * 11 + 3], osg::Vec3(5500, 7300, 50 + 50 + 60));
    // Inside: (200, 0, 20) x (0, 200, 40); at the corner one-sided: (100, 0, 10) x (0, 100, 20).
    EXPECT_EQ((*n)[5 * 11 + 3], osg::Vec3(-4000, -8000, 40000));
    // At the corner the differences are one-sided over one step: (100, 0, 10) × (0, 100, 20) =
    // (−1000, −2000, 10000).
    EXPECT_EQ((*n)[0], osg::Vec3(-1000, -2000, 10000));
    EXPECT_EQ((*n)[121 + 22], osg::Vec3(0, 0, 1));      // north curtain top
    EXPECT_EQ((*n)[121 + 23], osg::Vec3(0, 1, 0));      // north curtain bottom
    EXPECT_EQ((*n)[121 + 66 + 1], osg::Vec3(1, 0, 0));  // east curtain bottom
}

TEST(QuadSingleFine, ElevationColoursWithoutTexture) {
    auto hf = flatTileField(5000, 7000, 10, 3000);
    osg::ref_ptr<QuadSingle> q = new QuadSingle(corner, 1000, 10, 32, hf.get(), nullptr);
    const osg::Geometry* g = geometryOf(q.get());
    // A fine tile without an image gets no texture coordinates and is coloured by elevation per
    // vertex: 121 grid and 88 curtain colours.
    EXPECT_EQ(g->getTexCoordArray(0), nullptr);
    const osg::Vec4Array* colors = static_cast<const osg::Vec4Array*>(g->getColorArray());
    ASSERT_EQ(colors->size(), 121u + 88u);
    EXPECT_EQ((*colors)[0], osg::Vec4(1, 1, 1, 1));
    // Curtain tops take the colour of their grid height, 3000 m, while the bottoms take the colour
    // of 0 m.
    EXPECT_EQ((*colors)[121], osg::Vec4(1, 1, 1, 1));     // curtain top
    EXPECT_EQ((*colors)[122], osg::Vec4(0, 0.2f, 1, 1));  // curtain bottom at 0 m
}

TEST(QuadSingleFine, HeightFieldMustFitTheTile) {
    const struct {
        const char* what;
        osg::ref_ptr<osg::HeightField> hf;
        bool fits;
    } cases[] = {
        {"fits", flatTileField(5000, 7000, 80, 1), true},
        {"origin 0.09 m off", flatTileField(5000.09, 7000, 80, 1), true},
        {"origin 0.2 m off", flatTileField(5000.2, 7000, 80, 1), false},
        {"41 columns at 80", flatTileField(5000, 7000, 40, 1), false},
        {"fewer rows", makeHeightField(81, 40, 5000, 7000, 12.5f, [](int, int) { return 1.0f; }), false},
        {"no samples", new osg::HeightField, false},
        {"NaN origin", flatTileField(std::nan(""), 7000, 80, 1), false},
    };
    for (const auto& c : cases) {
        // An origin may be off by 0.09 m but not by 0.2 m. Resolution 80 needs 81 samples both
        // across and up; an empty field and a NaN origin never fit.
        EXPECT_EQ(QuadSingle::fitsTile(c.hf.get(), corner, 1000, 80), c.fits) << c.what;
        osg::ref_ptr<osg::Geode> geode = QuadSingle::compileTerrain(c.hf.get(), nullptr, 1000, 80, 256, corner);
        // compileTerrain still returns a geode when the field does not fit, but one with no
        // drawable.
        EXPECT_EQ(geode->getNumDrawables(), c.fits ? 1u : 0u) << c.what;
    }
}

TEST(ElevationColour, StopsAndJitter) {
    // At or below 0 m, and for NaN, the colour is the water blue; 3000 m gives white.
    EXPECT_EQ(elev2color(-5), osg::Vec4(0, 0.2f, 1, 1));
    EXPECT_EQ(elev2color(0), osg::Vec4(0, 0.2f, 1, 1));
    EXPECT_EQ(elev2color(3000), osg::Vec4(1, 1, 1, 1));
    EXPECT_EQ(elev2color(std::nan("")), osg::Vec4(0, 0.2f, 1, 1));
    // Reseeding with 7 before each draw makes elev2color see the same first rand() value that u
    // records, so its jittered elevation g can be recomputed here.
    srand(7);
    const double u = rand() / 2147483647.0;
    srand(7);
    const osg::Vec4 c = elev2color(300);
    const float g = static_cast<float>(299.5 + u * 599.5 / 500);
    EXPECT_GE(g, 299.5f);
    EXPECT_LE(g, 300.7f);
    const osg::Vec4 lo(0.05f, 0.3f, 0, 1), hi(0.15f, 0.6f, 0.2f, 1);
    // Each channel is expected to lie linearly between lo and hi in proportion g/599.5.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c[i], lo[i] + (hi[i] - lo[i]) * g / 599.5f) << i;
}
