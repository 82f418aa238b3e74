// Height-field samplers and the translucent surfaces built from grids (omvilib/scene/osgutils).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osgUtil/UpdateVisitor>
#include <vector>

#include "omvilib/scene/drapedgridsurface.h"
#include "omvilib/scene/osgutils.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

// NaN marks a grid point without data, and the absolute form also passes it as the fourth argument
// of the surface builder.
const float noData = std::numeric_limits<float>::quiet_NaN();
// Default colour, expected back unchanged as the single overall colour of an absolute surface.
const osg::Vec4 blue(0, 0, 0.75f, 0.3f);

// A grid of heights given row by row (the first row is row 0), origin (0, 0, 0), spacing 1.
osg::ref_ptr<osg::HeightField> grid(int cols, const std::vector<float>& rowMajor) {
    // Integer division, so a trailing partial row is dropped.
    const int rows = static_cast<int>(rowMajor.size()) / cols;
    // The value at column c and row r is read from index c + r · cols.
    return makeHeightField(cols, rows, 0, 0, 1, [&](int c, int r) { return rowMajor[c + r * cols]; });
}

// A grid of two columns with the same height in both columns of a row.
osg::ref_ptr<osg::HeightField> twoColumns(const std::vector<float>& rowHeights) {
    // Each row repeats its height in both columns, so heights change only along the rows, the
    // direction in which strips run.
    std::vector<float> values;
    for (float h : rowHeights) values.insert(values.end(), {h, h});
    return grid(2, values);
}

osg::ref_ptr<osg::Geode> surface(const osg::HeightField* hf, bool relative = false, World* world = nullptr,
                                 const osg::Vec4& colour = blue) {
    // In the relative form the fourth argument, 5, is the depth at which water becomes fully
    // opaque (see the depth test). Both forms are read back as a Geode.
    osg::ref_ptr<osg::Node> node = osgCreateTransparentSurface(hf, relative, colour, relative ? 5.0f : noData, world);
    return node->asGeode();
}

std::vector<osg::Vec3> vec3s(const osg::Array* array) {
    const auto* a = static_cast<const osg::Vec3Array*>(array);
    return std::vector<osg::Vec3>(a->begin(), a->end());
}

// One drawable holds one quad strip, so the drawable index selects the strip.
std::vector<osg::Vec3> verticesOf(const osg::Geode* geode, unsigned strip) {
    return vec3s(geode->getDrawable(strip)->asGeometry()->getVertexArray());
}

// The rows of a strip's left-hand vertices.
std::vector<int> rowsOf(const osg::Geode* geode, unsigned strip) {
    std::vector<int> rows;
    const std::vector<osg::Vec3> v = verticesOf(geode, strip);
    // A quad strip alternates left and right vertices, so even indices give one vertex per row.
    // Its y equals the row because spacing is 1 and the origin is 0.
    for (size_t i = 0; i < v.size(); i += 2) rows.push_back(static_cast<int>(v[i].y()));
    return rows;
}

}  // namespace

TEST(HeightFieldVertex, FillsSinglePointHolesAndKeepsTheNoDataLimit) {
    // A no-data point with data on all four sides takes their mean. A point with data comes back
    // as (column, row, height).
    osg::ref_ptr<osg::HeightField> hole = grid(3, {0, 2, 0, 4, noData, 6, 0, 8, 0});
    EXPECT_EQ(osgGetVec3FromHeightField(hole.get(), 1, 1), osg::Vec3(1, 1, 5));  // (4 + 6 + 2 + 8) / 4
    EXPECT_EQ(osgGetVec3FromHeightField(hole.get(), 2, 1), osg::Vec3(2, 1, 6));

    const struct {
        float height;
        bool data;
    } cases[] = {{100000.0f, true}, {100000.1f, false}, {noData, false}, {-5.0f, true}};
    for (const auto& c : cases) {
        osg::ref_ptr<osg::HeightField> single = grid(1, {c.height});
        EXPECT_EQ(std::isnan(osgGetVec3FromHeightField(single.get(), 0, 0).z()), !c.data) << c.height;
    }
    // Two steps inside an area without data nothing is left to fill from.
    osg::ref_ptr<osg::HeightField> wide = grid(5, {1, noData, noData, noData, 1});
    // In 1, −, −, −, 1 the second point fills from the one neighbour that has data, giving 1; the
    // third has none and stays NaN.
    EXPECT_EQ(osgGetVec3FromHeightField(wide.get(), 1, 0).z(), 1.0f);
    EXPECT_TRUE(std::isnan(osgGetVec3FromHeightField(wide.get(), 2, 0).z()));
}

// The normal is the unnormalised cross of the x and y height differences across neighbours, with
// spans clamped at the edges. On a flat grid z counts the span: (2,0,0)×(0,2,0) gives 4 inside, 2
// on an edge and 1 in a corner. On the slope the x span is (2,0,2), giving (−4, 0, 4).
TEST(HeightFieldNormal, CrossOfNeighbourDifferencesClampedAtTheEdges) {
    osg::ref_ptr<osg::HeightField> flat = grid(3, std::vector<float>(9, 7.0f));
    EXPECT_EQ(osgGetNormalFromHeightField(flat.get(), 1, 1), osg::Vec3(0, 0, 4));
    EXPECT_EQ(osgGetNormalFromHeightField(flat.get(), 1, 0), osg::Vec3(0, 0, 2));
    EXPECT_EQ(osgGetNormalFromHeightField(flat.get(), 0, 0), osg::Vec3(0, 0, 1));
    osg::ref_ptr<osg::HeightField> slope = grid(3, {0, 1, 2, 0, 1, 2, 0, 1, 2});
    EXPECT_EQ(osgGetNormalFromHeightField(slope.get(), 1, 1), osg::Vec3(-4, 0, 4));
}

// Absolute form: heights are raised by 1, with per-vertex normals, one overall colour and one quad
// strip. At 2 × 2 every point is a corner, so each normal is (0, 0, 1).
TEST(TransparentSurface, FlatSquareInTheAbsoluteForm) {
    osg::ref_ptr<osg::HeightField> hf = grid(2, {0, 0, 0, 0});
    osg::ref_ptr<osg::Geode> geode = surface(hf.get());
    ASSERT_EQ(geode->getNumDrawables(), 1u);
    const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
    EXPECT_EQ(std::string(g->className()), "Geometry");
    EXPECT_EQ(verticesOf(geode.get(), 0), (std::vector<osg::Vec3>{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}));
    EXPECT_EQ(vec3s(g->getNormalArray()), std::vector<osg::Vec3>(4, osg::Vec3(0, 0, 1)));
    EXPECT_EQ(g->getNormalArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
    const auto* colours = static_cast<const osg::Vec4Array*>(g->getColorArray());
    ASSERT_EQ(colours->size(), 1u);
    EXPECT_EQ((*colours)[0], blue);
    EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
    ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
    const auto* strip = dynamic_cast<const osg::DrawArrays*>(g->getPrimitiveSet(0));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->getMode(), GLenum(GL_QUAD_STRIP));
    EXPECT_EQ(strip->getFirst(), 0);
    EXPECT_EQ(strip->getCount(), 4);
}

// Rows are dropped from a strip where the heights allow it, and the strip's ends are always kept.
// Ten flat rows keep 0 and 9, a steady slope keeps every second row plus the last, and 0 0 0 1 1 1
// keeps both ends of each flat run.
TEST(TransparentSurface, FlatRunsCollapseToTheirEnds) {
    const struct {
        std::vector<float> heights;
        std::vector<int> keptRows;
    } cases[] = {
        {std::vector<float>(10, 3.0f), {0, 9}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 2, 4, 6, 8, 9}},
        {{0, 0, 0, 1, 1, 1}, {0, 2, 3, 5}},
        {{0, 0.02f, 0.05f}, {0, 2}},  // within the tolerance of the straight line
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::HeightField> hf = twoColumns(c.heights);
        osg::ref_ptr<osg::Geode> geode = surface(hf.get());
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        EXPECT_EQ(rowsOf(geode.get(), 0), c.keptRows) << c.heights.size();
        const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
        // Normals and the draw count follow the kept rows, at two per row.
        EXPECT_EQ(g->getNormalArray()->getNumElements(), c.keptRows.size() * 2);
        EXPECT_EQ(static_cast<const osg::DrawArrays*>(g->getPrimitiveSet(0))->getCount(), int(c.keptRows.size() * 2));
    }
}

TEST(TransparentSurface, RowsWithoutDataSplitStrips) {
    // Rows 3 and 5 are filled from their neighbours; row 4 stays without data.
    osg::ref_ptr<osg::HeightField> hf = twoColumns({0, 1, 0, noData, noData, noData, 1, 0});
    // The empty row ends one strip, and the next strip starts after it.
    osg::ref_ptr<osg::Geode> geode = surface(hf.get());
    ASSERT_EQ(geode->getNumDrawables(), 2u);
    EXPECT_EQ(rowsOf(geode.get(), 0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(rowsOf(geode.get(), 1), (std::vector<int>{5, 6, 7}));
}

// One strip runs between each pair of neighbouring columns, three rows long. The filled centre
// hole breaks neither of them.
TEST(TransparentSurface, AHoleOfOnePointKeepsTheStrips) {
    osg::ref_ptr<osg::HeightField> hf = grid(3, {0, 0, 0, 1, noData, 1, 4, 4, 4});
    osg::ref_ptr<osg::Geode> geode = surface(hf.get());
    ASSERT_EQ(geode->getNumDrawables(), 2u);
    EXPECT_EQ(verticesOf(geode.get(), 0).size(), 6u);
    EXPECT_EQ(verticesOf(geode.get(), 1).size(), 6u);
    EXPECT_EQ(verticesOf(geode.get(), 0)[3], osg::Vec3(1, 1, 2.5f));  // mean (1 + 1 + 0 + 4) / 4, raised 1
}

// Fewer than two columns or rows, or no data at all, yield no drawables. The geode still gets its
// blended, transparent-bin state.
TEST(TransparentSurface, GridsWithoutAQuadGiveAnEmptyBlendedGeode) {
    const struct {
        int cols;
        std::vector<float> values;
    } cases[] = {{1, {0, 0, 0}}, {2, {0, 0}}, {3, {noData, noData, noData, noData, noData, noData}}};
    for (const auto& c : cases) {
        osg::ref_ptr<osg::HeightField> hf = grid(c.cols, c.values);
        osg::ref_ptr<osg::Geode> geode = surface(hf.get());
        EXPECT_EQ(geode->getNumDrawables(), 0u) << c.cols;
        const osg::StateSet* state = geode->getStateSet();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
        EXPECT_EQ(state->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    }
}

TEST(TransparentSurface, RelativeDepthsAreDrapedWithDepthOpacity) {
    // Depths are draped over a test world whose terrain stands at 300, as the vertex heights show.
    // Alpha is base + (1 − base) · depth / 5, clamped to 0..1: 2.5 gives 0.2 + 0.8 · 0.5 = 0.6, −1
    // gives 0.04, and −2 falls below zero and is clamped to 0.
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400), 300);
    const osg::Vec4 water(0.1f, 0.2f, 0.9f, 0.2f);
    const struct {
        float depth;
        float alpha;
    } cases[] = {{0, 0.2f}, {2.5f, 0.6f}, {5.0f, 1.0f}, {7.0f, 1.0f}, {-1.0f, 0.04f}, {-2.0f, 0.0f}};
    for (const auto& c : cases) {
        // A 2 × 2 grid at 2100 with spacing 100, every point at the same depth.
        osg::ref_ptr<osg::HeightField> hf = makeHeightField(2, 2, 2100, 2100, 100, [&](int, int) { return c.depth; });
        osg::ref_ptr<osg::Geode> geode = surface(hf.get(), true, w.get(), water);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        auto* draped = dynamic_cast<DrapedGridSurface*>(geode.get());
        ASSERT_NE(draped, nullptr);
        // The draped geode keeps each grid point's depth for reading back by column and row.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(draped->depth(i % 2, i / 2), c.depth);
        // Each vertex lies at terrain plus depth plus 0.5.
        EXPECT_FLOAT_EQ(verticesOf(geode.get(), 0)[3].z(), 300 + c.depth + 0.5f);
        const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
        const auto* colours = dynamic_cast<const osg::Vec4ubArray*>(g->getColorArray());
        ASSERT_NE(colours, nullptr);
        // Colours are per vertex, because alpha varies with depth, and each check allows one byte
        // step.
        EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
        ASSERT_EQ(colours->size(), 4u);
        // Colours of a byte per channel.
        constexpr float step = 1 / 255.0f;
        for (const osg::Vec4ub& colour : *colours) {
            EXPECT_NEAR(colour.r() * step, 0.1f, step) << c.depth;
            EXPECT_NEAR(colour.g() * step, 0.2f, step) << c.depth;
            EXPECT_NEAR(colour.b() * step, 0.9f, step) << c.depth;
            EXPECT_NEAR(colour.a() * step, c.alpha, step) << c.depth;
        }
    }
}

// Depths that run straight along a strip keep every grid point, and the water is cut where a tile's model bends
// between them (here a ridge across the strip), so that it lies above the model everywhere, whatever its detail.
TEST(TransparentSurface, RelativeDepthsLieAboveABendingModelAtEveryGridPoint) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400), 300);
    // The ridge peaks at 350 at y = 2500 and falls 0.1 per metre to 300 at 2000 and at 3000.
    const auto ridge = [](double y) { return static_cast<float>(300 + 0.1 * (500 - std::fabs(y - 2500))); };
    for (const int resolution : {10, 20, 40}) {
        const float step = 1000.0f / resolution;
        // The fine model of the tile at (2, 2) is replaced by a grid sampling the ridge every 100,
        // 50 or 25 units, so the model bends at different spacings.
        w->getQuad(QuadC(2, 2))
            ->setFine(new QuadSingle(Coords::GaussKr(2000, 2000), 1000, resolution, 0,
                                     makeHeightField(resolution + 1, resolution + 1, 2000, 2000, step,
                                                     [&](int, int r) { return ridge(2000 + r * step); })
                                         .get(),
                                     nullptr));
        for (const bool linear : {false, true}) {
            osg::ref_ptr<osg::HeightField> hf =
                makeHeightField(2, 9, 2100, 2100, 100, [&](int, int r) { return linear ? 1.0f + r : 1.0f; });
            osg::ref_ptr<osg::Geode> geode = surface(hf.get(), true, w.get());
            ASSERT_EQ(geode->getNumDrawables(), 1u);
            const std::vector<osg::Vec3> v = verticesOf(geode.get(), 0);
            // At least two vertices for each of the nine grid rows; more appear where the strip is
            // cut at the model's bends.
            ASSERT_GE(v.size(), 18u) << resolution;
            for (size_t i = 0; i < v.size(); ++i) {
                // The expected depth at any vertex, including inserted ones, is interpolated from
                // its y.
                const float depth = linear ? 1.0f + (v[i].y() - 2100) / 100 : 1.0f;
                EXPECT_NEAR(v[i].z(), ridge(v[i].y()) + depth + 0.5f, 1e-3) << resolution << " " << i;
            }
        }
    }
}

// Without a world there is no terrain to drape over, so no drawable is built.
TEST(TransparentSurface, RelativeFormWithoutAWorldBuildsNothing) {
    osg::ref_ptr<osg::HeightField> hf = grid(2, {0, 0, 0, 0});
    EXPECT_EQ(surface(hf.get(), true, nullptr)->getNumDrawables(), 0u);
}

// The rectangles read as x, y, width and height. (0, −2, 1, 1) spans y −2 to −1 and misses, while
// sharing only the corner (1, 1) counts as intersecting.
TEST(RectIntersection, TouchingRectanglesIntersect) {
    const struct {
        osg::Vec4 a, b;
        bool want;
    } cases[] = {{{0, 0, 1, 1}, {1, 1, 1, 1}, true},
                 {{0, 0, 1, 1}, {1.5f, 0, 1, 1}, false},
                 {{0, 0, 1, 1}, {0, -2, 1, 1}, false},
                 {{0, 0, 4, 4}, {1, 1, 1, 1}, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(osgTestRectIntersection(c.a, c.b), c.want);
        // Each pair is tried both ways round, so the test is symmetric.
        EXPECT_EQ(osgTestRectIntersection(c.b, c.a), c.want);
    }
}

// The search is depth first in child order and case-sensitive. A match inside the first child
// group wins over a shallower one added later, and a null root gives null.
TEST(FindNamedDrawable, DepthFirstFirstHit) {
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Group> inner = new osg::Group;
    osg::ref_ptr<osg::Geode> deep = new osg::Geode, shallow = new osg::Geode;
    osg::ref_ptr<osg::Geometry> first = new osg::Geometry, second = new osg::Geometry, other = new osg::Geometry;
    first->setName("water");
    second->setName("water");
    other->setName("Water");
    deep->addDrawable(other);
    deep->addDrawable(first);
    shallow->addDrawable(second);
    inner->addChild(deep);
    root->addChild(inner);
    root->addChild(shallow);
    EXPECT_EQ(osgFindNamedDrawable("water", root.get()), first.get());
    EXPECT_EQ(osgFindNamedDrawable("Water", root.get()), other.get());
    EXPECT_EQ(osgFindNamedDrawable("land", root.get()), nullptr);
    EXPECT_EQ(osgFindNamedDrawable("water", nullptr), nullptr);
}

// Orbit runs as the update callback of a transform whose parent is shifted 100 in x. After two
// updates the matrix is translate(0, −40, 4) followed by −10° about y, −20° about x and 90 + 2°
// about z, so it turns one degree per update. getWCMatrix holds the world matrix including the
// parent, and is the identity before any update.
TEST(Orbit, CirclesOneDegreePerUpdateAndRecordsTheWorldMatrix) {
    osg::ref_ptr<osg::MatrixTransform> parent = new osg::MatrixTransform(osg::Matrix::translate(100, 0, 0));
    osg::ref_ptr<osg::MatrixTransform> moving = new osg::MatrixTransform;
    osg::ref_ptr<Orbit> orbit = new Orbit;
    moving->setUpdateCallback(orbit);
    moving->addChild(new osg::Geode);
    parent->addChild(moving);
    EXPECT_TRUE(orbit->getWCMatrix().isIdentity());
    for (int i = 0; i < 2; ++i) {
        osgUtil::UpdateVisitor update;
        parent->accept(update);
    }
    const double deg = osg::PI / 180.0;
    const osg::Matrix want =
        osg::Matrix::translate(0, -40, 4) *
        osg::Matrix::rotate(-10 * deg, osg::Y_AXIS, -20 * deg, osg::X_AXIS, float(osg::PI_2f + 2 * deg), osg::Z_AXIS);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(moving->getMatrix().ptr()[i], want.ptr()[i], 1e-4) << i;
        EXPECT_NEAR(orbit->getWCMatrix().ptr()[i], (want * parent->getMatrix()).ptr()[i], 1e-4) << i;
    }
}
