#include <gtest/gtest.h>

#include <cmath>
#include <osg/Geometry>

#include "loaders/zdl/layer-water-surface.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "support/fake_storage.h"
#include "support/log_lines.h"
#include "support/terrainfixtures.h"
#include "support/zdl_documents.h"

namespace {

std::string field(const char* name, const std::string& value) {
    return std::string(" <") + name + ">" + value + "</" + name + ">\n";
}

// The small surfaces below lie beside the test world's tiles, where the terrain height is 0: a grid of
// 11 columns and 6 rows from (-200, -100) in steps of 10 m.
constexpr float gridX = -200, gridY = -100;
const std::string ll = field("ll", "-200,-100");
const std::string ur = field("ur", "-100,-50");
const std::string grid = field("step", "10,10") + ll + ur;

// A "point" at (x, y) relative to the grid's lower-left point.
std::string point(float x, float y, const std::string& h) {
    char text[64];
    snprintf(text, sizeof text, "%g,%g,", gridX + x, gridY + y);
    return field("point", text + h);
}

std::string surface(const std::string& fields) { return "<surface>\n" + fields + "</surface>\n"; }

// A 100 x 50 m surface of level water at 301 m, a point every 10 m, from (500, 500).
std::string levelWaterSurface() {
    std::string water;
    for (int x = 0; x <= 100; x += 10)
        for (int y = 0; y <= 50; y += 10)
            water += field("point", std::to_string(500 + x) + "," + std::to_string(500 + y) + ",301");
    return surface(field("step", "10,10") + field("ll", "500,500") + field("ur", "600,550") + water);
}

const osg::Geometry* geometryOf(const osg::Group* layer) {
    return layer->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
}

const osg::Vec3Array& verticesOf(const osg::Geometry* g) {
    return *static_cast<const osg::Vec3Array*>(g->getVertexArray());
}

float alphaAt(const osg::Geometry* g, unsigned i) {
    return (*static_cast<const osg::Vec4Array*>(g->getColorArray()))[i].a();
}

constexpr unsigned rows = 6;
unsigned at(unsigned col, unsigned row) { return col * rows + row; }

}  // namespace

TEST(WaterSurfacePlugin, GridOfQuadStripsOverTheTerrain) {
    ZDLDocuments docs(0);
    std::string log;
    osg::ref_ptr<osg::Group> layer = docs.load(surface(grid), &log);
    EXPECT_EQ(log, "");
    ASSERT_EQ(layer->getNumChildren(), 1u);
    const osg::Geometry* g = geometryOf(layer.get());
    ASSERT_EQ(verticesOf(g).size(), 66u);
    EXPECT_EQ(verticesOf(g)[at(3, 2)], osg::Vec3(gridX + 30, gridY + 20, 0));
    ASSERT_EQ(g->getNumPrimitiveSets(), 10u);
    for (unsigned c = 1; c <= 10; ++c) {
        const osg::PrimitiveSet* strip = g->getPrimitiveSet(c - 1);
        EXPECT_EQ(strip->getMode(), GL_QUAD_STRIP);
        ASSERT_EQ(strip->getNumIndices(), 12u);
        EXPECT_EQ(strip->index(0), at(c - 1, 0));
        EXPECT_EQ(strip->index(11), at(c, 5));
    }
    // Flat water level with the terrain: half transparent everywhere, normals straight up.
    for (unsigned i = 0; i < 66; ++i) EXPECT_FLOAT_EQ(alphaAt(g, i), 0.5f) << i;
    const auto& normals = *static_cast<const osg::Vec3Array*>(g->getNormalArray());
    EXPECT_EQ(normals.getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(normals[at(5, 3)], osg::Vec3(0, 0, 400));
    const osg::StateSet* state = g->getStateSet();
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(state->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
}

TEST(WaterSurfacePlugin, PointsCountOnceTheGridExists) {
    ZDLDocuments docs(0);
    osg::ref_ptr<osg::Group> layer = docs.load(
        surface(point(20, 20, "7") + field("step", "10,10") + ur + point(30, 30, "8") + ll + point(20, 20, "1.5") +
                point(-5, 40, "0.75") + point(110, 10, "9") + point(50, -10, "9") + field("point", "50,10") +
                field("point", "nan,-90,9") + point(40, 10, "-0.5") + point(40, 10, "-2")));
    ASSERT_EQ(layer->getNumChildren(), 1u);
    const osg::Geometry* g = geometryOf(layer.get());
    const auto& v = verticesOf(g);
    unsigned raised = 0;
    for (const auto& p : v) raised += p.z() != 0;
    EXPECT_EQ(raised, 3u);
    EXPECT_FLOAT_EQ(v[at(2, 2)].z(), 1.5f);   // given after the grid
    EXPECT_FLOAT_EQ(v[at(3, 3)].z(), 0);      // given before it
    EXPECT_FLOAT_EQ(v[at(0, 4)].z(), 0.75f);  // half a step below ll.x: column 0
    EXPECT_FLOAT_EQ(v[at(4, 1)].z(), -2);     // the later point wins
    EXPECT_FLOAT_EQ(alphaAt(g, at(2, 2)), 1);
    EXPECT_FLOAT_EQ(alphaAt(g, at(0, 4)), 0.875f);
    EXPECT_FLOAT_EQ(alphaAt(g, at(4, 1)), 0);
}

TEST(WaterSurfacePlugin, HolesAreFilledFromTheirNeighbours) {
    ZDLDocuments docs(0);
    osg::ref_ptr<osg::Group> layer =
        docs.load(surface(grid + point(50, 20, "2e10") + point(60, 20, "4") + point(50, 30, "2") +
                          // A corner whose two neighbours are holes too.
                          point(0, 0, "-3e10") + point(10, 0, "2e10") + point(0, 10, "2e10")));
    const osg::Geometry* g = geometryOf(layer.get());
    const auto& v = verticesOf(g);
    EXPECT_FLOAT_EQ(v[at(5, 2)].z(), 1.5f);  // (0 + 4 + 0 + 2) / 4
    EXPECT_TRUE(std::isnan(v[at(0, 0)].z()));
    EXPECT_FLOAT_EQ(alphaAt(g, at(0, 0)), 1);
    EXPECT_FLOAT_EQ(v[at(1, 0)].z(), 0);  // (0 + 0) / 2 of the neighbours that hold water
}

TEST(WaterSurfacePlugin, GridsOfNoUsableSizeAreRefused) {
    const struct {
        const char* what;
        std::string fields;
        int warnings;
    } cases[] = {
        {"no step", ll + ur, 0},
        {"no ur", field("step", "10,10") + ll, 0},
        {"unreadable step", field("step", "ten") + ll + ur, 1},
        {"zero step", field("step", "0,10") + ll + ur, 1},
        {"negative step", field("step", "-10,-10") + ll + ur, 1},
        {"ur below ll", field("step", "10,10") + ll + field("ur", "-100,-150"), 1},
        {"NaN ll", field("step", "10,10") + field("ll", "nan,0") + ur, 1},
        {"huge grid", field("step", "0.001,0.001") + ll + field("ur", "1000,1000"), 1},
        {"infinite ur", field("step", "10,10") + ll + field("ur", "1e400,50"), 1},
    };
    ZDLDocuments docs(0);
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(surface(c.fields + point(10, 10, "1") + point(20, 10, "1")), &log);
        ASSERT_TRUE(layer.valid()) << c.what;
        EXPECT_EQ(layer->getNumChildren(), 0u) << c.what;
        EXPECT_EQ(countLinesStartingWith(log, "Warning : "), c.warnings) << c.what << log;
    }
}

// The bound on grid points holds for the document's grids together: of three grids of the largest size, the
// first is built and the others are refused with one warning; a grid far outside the world is refused alone.
TEST(WaterSurfacePlugin, WaterPointsAreBoundedPerDocument) {
    const std::string largest = surface(field("step", "1,1") + field("ll", "0,0") + field("ur", "2047,2047"));
    ZDLDocuments docs(0);
    std::string log;
    osg::ref_ptr<osg::Group> layer = docs.load(largest + largest + largest, &log);
    ASSERT_EQ(layer->getNumChildren(), 1u);
    EXPECT_EQ(verticesOf(geometryOf(layer.get())).size(), 2048u * 2048u);
    EXPECT_EQ(log, "Warning : Water surface skipped: the document's water grids exceed 4.1943e+06 points.\n");

    layer = docs.load(
        surface(field("step", "1e37,1e37") + field("ll", "-3e38,-3e38") + field("ur", "3e38,3e38")) + surface(grid),
        &log);
    ASSERT_EQ(layer->getNumChildren(), 1u);
    EXPECT_EQ(verticesOf(geometryOf(layer.get())).size(), 11u * rows);
    EXPECT_EQ(countLinesStartingWith(log, "Warning : Water surface skipped: its grid"), 1) << log;
}

// Where the storage has no heights for a tile, water loaded over its coarse model is shaded again when the tile
// gets its fine model, so that it looks as if it had loaded over the fine one.
TEST(WaterSurfacePlugin, DepthFollowsTheTerrainWhenATileRefines) {
    ZDLDocuments docs(300);
    osg::ref_ptr<osg::Group> layer = docs.load(levelWaterSurface());
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->getNumChildren(), 1u);
    const osg::Geometry* g = geometryOf(layer.get());
    EXPECT_FLOAT_EQ(alphaAt(g, at(3, 2)), 1.0f);  // 1 m of water over the coarse terrain at 300 m

    Quad* tile = docs.getWorld()->getQuad(500.0, 500.0);
    ASSERT_NE(tile, nullptr);
    tile->setFine(flatFineModel(0, 0, 40, 64, 301.5f).get());
    for (unsigned i = 0; i < 66; ++i) EXPECT_FLOAT_EQ(alphaAt(g, i), 0.25f) << i;  // 0.5 m below the fine terrain
}

// The camera moving away gives the tile a coarser model, whose heights may cut through shallow water; the water
// keeps the depth it had over the finest model so far and only a model at least as fine reads it again.
TEST(WaterSurfacePlugin, DepthKeepsTheFinestTerrainWhenATileGoesCoarser) {
    ZDLDocuments docs(300);
    osg::ref_ptr<osg::Group> layer = docs.load(levelWaterSurface());
    ASSERT_NE(layer, nullptr);
    const osg::Geometry* g = geometryOf(layer.get());
    Quad* tile = docs.getWorld()->getQuad(500.0, 500.0);
    ASSERT_NE(tile, nullptr);
    // Resolution and terrain height of each model the tile gets in turn, and the opacity the water then has.
    const struct {
        int resolution;
        float terrain, alpha;
    } steps[] = {
        {40, 300.5f, 0.75f},  // 0.5 m of water over the first fine model
        {20, 302.0f, 0.75f},  // a coarser model above the water leaves it as it was
        {10, 299.0f, 0.75f},  // so does a still coarser one below it
        {20, 301.5f, 0.75f},  // a finer one than the last is not enough
        {40, 301.5f, 0.25f},  // one as fine as the finest so far reads the depth again
        {80, 300.0f, 1.0f},   // and a finer one
    };
    for (const auto& s : steps) {
        tile->setFine(flatFineModel(0, 0, s.resolution, 64, s.terrain).get());
        for (unsigned i = 0; i < 66; ++i)
            ASSERT_FLOAT_EQ(alphaAt(g, i), s.alpha) << "resolution " << s.resolution << ", vertex " << i;
    }
}

// The storage's heights at the set's finest resolution give the depth, read when the water loads: whichever models
// the tile shows then or later, coarser or finer, above or below the water, the water looks the same; where a model
// lies above the water, the water is drawn just above it so that the model does not hide it.
TEST(WaterSurfacePlugin, DepthIsReadOverTheStoredTerrainWhateverModelTheTileShows) {
    FakeStorage storage;
    ZDLDocuments docs(300, &storage);
    int finest = 0;
    for (const DetailLevel* l = docs.getWorld()->getCurrentDetailLevelSet()->levels; !isTerminatorLevel(l); ++l)
        finest = std::max(finest, l->hfResolution);
    storage.setTileHeights(finest, 300.5f);
    osg::ref_ptr<osg::Group> layer = docs.load(levelWaterSurface());
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->getNumChildren(), 1u);
    const osg::Geometry* g = geometryOf(layer.get());
    Quad* tile = docs.getWorld()->getQuad(500.0, 500.0);
    ASSERT_NE(tile, nullptr);
    // 0.5 m of water over the stored terrain, though the coarse model it loaded over lies at 300 m.
    for (unsigned i = 0; i < 66; ++i) ASSERT_FLOAT_EQ(alphaAt(g, i), 0.75f) << "vertex " << i;
    // Resolution and terrain height of each model the tile gets in turn, and the height the water is drawn at.
    const struct {
        int resolution;
        float terrain, drawn;
    } models[] = {{10, 302.0f, 302.5f},
                  {20, 299.0f, 301.0f},
                  {finest, 301.5f, 302.0f},
                  {40, 300.0f, 301.0f},
                  {finest, 290.0f, 301.0f}};
    for (const auto& m : models) {
        tile->setFine(flatFineModel(0, 0, m.resolution, 64, m.terrain).get());
        for (unsigned i = 0; i < 66; ++i) {
            ASSERT_FLOAT_EQ(alphaAt(g, i), 0.75f) << "resolution " << m.resolution << ", vertex " << i;
            ASSERT_FLOAT_EQ(verticesOf(g)[i].z(), m.drawn) << "resolution " << m.resolution << ", vertex " << i;
        }
    }
}
