/*
 * Tests for RelativeAltitudeGeometry and RelativeAltitudeGroup, which drape content over a World's
 * terrain. saveOriginalState records each vertex's z as a height relative to the terrain, and
 * recalculateHeights sets each vertex to terrain plus that height plus terrainClearance. Edges
 * that span terrain samples are cut so the shape follows the ground, and every per-vertex array is
 * blended into the vertices added. A setFine or clearFine on a tile below re-places the geometry
 * within the same call, and neither the geometry nor the group keeps the world alive. Randomised
 * tests print their seed and check placement by sampling along lines and across triangles.
 */
#include "omvilib/world/relativealtitudegeometry.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/TemplatePrimitiveIndexFunctor>
#include <osg/observer_ptr>
#include <random>

#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/relativealtitudegroup.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

const osg::Vec3f centre(2500, 2500, 400);

// saveOriginalState comes first, while z still holds the relative heights; recalculateHeights then
// overwrites z with placed heights.
osg::ref_ptr<RelativeAltitudeGeometry> draped(World* w, const std::vector<osg::Vec3>& points) {
    osg::ref_ptr<RelativeAltitudeGeometry> g = new RelativeAltitudeGeometry;
    g->setVertexArray(new osg::Vec3Array(points.begin(), points.end()));
    g->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, points.size()));  // the bound comes from primitives
    g->saveOriginalState(w);
    g->recalculateHeights();
    return g;
}

// Reads the placed heights of the vertices, in vertex order.
std::vector<float> heightsOf(RelativeAltitudeGeometry* g) {
    std::vector<float> z;
    for (const osg::Vec3& p : *static_cast<osg::Vec3Array*>(g->getVertexArray())) z.push_back(p.z());
    return z;
}

// A bumpy terrain: every coarse sample 300 m plus a random 0..60 m from the seed, and fine models of a tile that
// follow a wave (40 m high unless told).
class BumpyTerrain {
public:
    // Seeded from the printed seed, so a failing terrain can be rebuilt from the test output.
    explicit BumpyTerrain(unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> bump(0, 60);
        for (float& h : coarse) h = 300 + bump(random);
    }
    osg::ref_ptr<World> world(RecordingLoader* loader) {
        // Coarse samples are stored column-major, column × 51 + row.
        return makeTestWorld(loader, centre, 0, [this](int c, int r) { return coarse[c * 51 + r]; });
    }
    static float wave(double x, double y, double amplitude = 40) {
        // The wave swings amplitude metres about 320 m and repeats every 2π·37 ≈ 232 m in x and
        // every 2π·23 ≈ 145 m in y.
        return static_cast<float>(320 + amplitude * std::sin(x / 37) * std::cos(y / 23));
    }
    static osg::ref_ptr<QuadSingle> fineModel(double x0, double y0, int resolution, double amplitude = 40) {
        // For example, resolution 80 gives 12.5 m spacing on an 81 × 81 field from (x0, y0).
        const float step = 1000.0f / resolution;
        return new QuadSingle(
            Coords::GaussKr(x0, y0), 1000, resolution, 0,
            makeHeightField(resolution + 1, resolution + 1, x0, y0, step,
                            [&](int c, int r) { return wave(x0 + c * step, y0 + r * step, amplitude); })
                .get(),
            nullptr);
    }

private:
    float coarse[51 * 51];
};

// The lines and triangles a geometry draws.
struct DrawnElements {
    // The index functor calls the arity that matches each primitive. Points are dropped, and each
    // quad a b c d becomes the triangles a b c and a c d.
    std::vector<unsigned> lines, triangles;
    void operator()(unsigned) {}
    void operator()(unsigned a, unsigned b) { lines.insert(lines.end(), {a, b}); }
    void operator()(unsigned a, unsigned b, unsigned c) { triangles.insert(triangles.end(), {a, b, c}); }
    void operator()(unsigned a, unsigned b, unsigned c, unsigned d) {
        triangles.insert(triangles.end(), {a, b, c, a, c, d});
    }
};

// Samples the geometry along its lines and over its triangles and compares each sample with the terrain under it
// plus its relative height and the clearance: equal, and never below within `seam` of a tile whose model differs
// from its neighbour's (where the terrain steps). Returns how many samples were compared.
size_t expectOnTerrain(World* w, RelativeAltitudeGeometry* g, const std::string& what, const osg::Vec4& seam = {}) {
    // The indices come out of every primitive set, so strips and quads reach the sampler as plain
    // lines and triangles.
    osg::TemplatePrimitiveIndexFunctor<DrawnElements> drawn;
    g->accept(drawn);
    const auto& v = *static_cast<const osg::Vec3Array*>(g->getVertexArray());
    // Indexed like the vertex array; cutting must keep the two arrays the same length.
    const std::vector<float>& rel = g->getOriginalHeights();
    // True inside a band m wide on both sides of the tile border: inside the square grown by m but
    // not inside the square shrunk by m. For a tile at (2000, 2000, 1000) with m = 40, the point
    // (1980, 2500) is in the band and (2500, 2500) is not. An m of 0 turns the band off.
    const auto nearSeam = [&](const osg::Vec3& p) {
        const float m = seam.w();
        return m > 0 && p.x() > seam.x() - m && p.x() < seam.x() + seam.z() + m && p.y() > seam.y() - m &&
               p.y() < seam.y() + seam.z() + m &&
               !(p.x() > seam.x() + m && p.x() < seam.x() + seam.z() - m && p.y() > seam.y() + m &&
                 p.y() < seam.y() + seam.z() - m);
    };
    size_t samples = 0, wrong = 0;
    const auto check = [&](const osg::Vec3& p, float relative) {
        const double want = w->getTerrainHeight(p.x(), p.y()) + relative + RelativeAltitudeGeometry::terrainClearance;
        ++samples;
        // Placement may bend away from the terrain by up to bendTolerance; the extra 0.02 m
        // absorbs float rounding.
        const double tolerance = RelativeAltitudeGeometry::bendTolerance + 0.02;
        // Near a seam the terrain steps between two models, so the sample need only stay above it.
        const bool ok = nearSeam(p) ? p.z() > want - tolerance : std::fabs(p.z() - want) < tolerance;
        // Only the first three misses are reported, to keep the output readable.
        if (!ok && ++wrong <= 3)
            ADD_FAILURE() << what << ": at " << p.x() << " " << p.y() << " the geometry is at " << p.z()
                          << ", the terrain plus its height at " << want;
    };
    constexpr int steps = 6;
    // Seven samples per segment, both ends included.
    for (size_t i = 0; i + 1 < drawn.lines.size(); i += 2) {
        const unsigned a = drawn.lines[i], b = drawn.lines[i + 1];
        for (int k = 0; k <= steps; ++k) {
            const float t = static_cast<float>(k) / steps;
            check(v[a] * (1 - t) + v[b] * t, rel[a] * (1 - t) + rel[b] * t);
        }
    }
    // Each triangle gets 28 barycentric samples from weights in sixths, including its corners and
    // edges.
    for (size_t i = 0; i + 2 < drawn.triangles.size(); i += 3) {
        const unsigned a = drawn.triangles[i], b = drawn.triangles[i + 1], c = drawn.triangles[i + 2];
        for (int j = 0; j <= steps; ++j)
            for (int k = 0; j + k <= steps; ++k) {
                const float wb = static_cast<float>(j) / steps, wc = static_cast<float>(k) / steps, wa = 1 - wb - wc;
                // The relative height is blended with the same weights as the position, so the
                // check follows the geometry's own interpolation.
                check(v[a] * wa + v[b] * wb + v[c] * wc, rel[a] * wa + rel[b] * wb + rel[c] * wc);
            }
    }
    return samples;
}

// A clamped or relative polygon of two triangles (a quadrilateral) and a line through its corners.
osg::ref_ptr<RelativeAltitudeGeometry> shapeOf(World* w, const std::vector<osg::Vec2>& corners, float height,
                                               bool line) {
    // Every corner starts at the same relative height.
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (const osg::Vec2& c : corners) v->push_back(osg::Vec3(c, height));
    osg::ref_ptr<RelativeAltitudeGeometry> g = new RelativeAltitudeGeometry;
    g->setVertexArray(v.get());
    if (line) {
        // The line strip is not closed, so it runs along three sides and leaves the closing side
        // undrawn.
        g->addPrimitiveSet(new osg::DrawArrays(GL_LINE_STRIP, 0, v->size()));
    } else {
        // Two triangles sharing the diagonal 0–2.
        const unsigned quad[] = {0, 1, 2, 0, 2, 3};
        g->addPrimitiveSet(new osg::DrawElementsUInt(GL_TRIANGLES, 6, quad));
    }
    g->saveOriginalState(w);
    g->recalculateHeights();
    return g;
}

std::vector<osg::Vec2> randomQuadrilateral(std::mt19937& random) {
    // Four turns of at most 1.5 rad add up to at most 6 rad, less than 2π, so the corners go round
    // the centre in order without wrapping.
    std::uniform_real_distribution<float> centreOf(1300, 3700), radius(40, 600), turn(0.3f, 1.5f);
    const osg::Vec2 c(centreOf(random), centreOf(random));
    std::vector<osg::Vec2> corners;
    float angle = turn(random);
    for (int k = 0; k < 4; ++k, angle += turn(random)) {
        const float r = radius(random);
        corners.push_back(c + osg::Vec2(r * std::cos(angle), r * std::sin(angle)));
    }
    return corners;
}

}  // namespace

// Polygons and lines lie on a bumpy coarse model between their vertices too, wherever they lie.
TEST(RelativeAltitudeGeometry, LiesOnABumpyTerrainBetweenItsVertices) {
    // A new seed every run, printed so that a failure can be replayed.
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    RecordingLoader loader;
    BumpyTerrain terrain(seed);
    osg::ref_ptr<World> w = terrain.world(&loader);
    // 12 shapes at two heights, each as a polygon and as a line: 48 geometries.
    for (int shape = 0; shape < 12; ++shape) {
        const std::vector<osg::Vec2> corners = randomQuadrilateral(random);
        for (const float height : {0.0f, 7.0f})
            for (const bool line : {false, true}) {
                auto g = shapeOf(w.get(), corners, height, line);
                const std::string what = "seed " + std::to_string(seed) + " shape " + std::to_string(shape) +
                                         (line ? " line" : " polygon") + " at " + std::to_string(height);
                // A zero count would mean the functor found no primitive, and the test would pass
                // without checking anything.
                EXPECT_GT(expectOnTerrain(w.get(), g.get(), what), 0u) << what;
            }
    }
}

// When a tile under it changes its model, geometry is cut again along the new model's samples: onto fine models of
// several resolutions and back onto the coarse model.
TEST(RelativeAltitudeGeometry, IsCutAgainWhenATileChangesItsModel) {
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    RecordingLoader loader;
    BumpyTerrain terrain(seed);
    osg::ref_ptr<World> w = terrain.world(&loader);
    for (int shape = 0; shape < 4; ++shape) {
        const std::vector<osg::Vec2> corners = randomQuadrilateral(random);
        const osg::Vec3 inside(corners[0], 0);
        // The tile holding the first corner; QuadC u and v times 1000 give its south-west corner.
        const QuadC q = w->getQuadFromPoint(inside.x(), inside.y());
        const osg::Vec2d base(q.u * 1000.0, q.v * 1000.0);
        const osg::Vec4 tile(base.x(), base.y(), 1000, 0);
        for (const bool line : {false, true}) {
            auto g = shapeOf(w.get(), corners, 2, line);
            const std::string what =
                "seed " + std::to_string(seed) + " shape " + std::to_string(shape) + (line ? " line" : " polygon");
            for (const int resolution : {10, 25, 40, 80}) {
                // The same geometry is checked after each model change, so each check tests
                // re-cutting rather than a fresh placement.
                w->getQuad(q)->setFine(BumpyTerrain::fineModel(base.x(), base.y(), resolution).get());
                osg::Vec4 seam = tile;
                // The seam band is one sample step wide: 100 m at resolution 10, 12.5 m at
                // resolution 80.
                seam.w() = 1000.0f / resolution;
                expectOnTerrain(w.get(), g.get(), what + " resolution " + std::to_string(resolution), seam);
            }
            w->getQuad(q)->clearFine();
            // With no fine model left there is no seam, so every sample must match closely again.
            expectOnTerrain(w.get(), g.get(), what + " coarse again");
        }
    }
}

// Geometry whose edges are shorter than the samples of a terrain that bends gently keeps its own vertices, and only
// those; a large one gets a few per sample cell that it covers.
TEST(RelativeAltitudeGeometry, AddsVerticesOnlyWhereItsEdgesSpanTerrainSamples) {
    RecordingLoader loader;
    BumpyTerrain terrain(1);
    osg::ref_ptr<World> w = terrain.world(&loader);
    // An amplitude of 4 m over 12.5 m samples keeps the bends small enough that 5 m edges need no
    // new vertices.
    w->getQuad(QuadC(2, 2))->setFine(BumpyTerrain::fineModel(2000, 2000, 80, 4).get());
    // A mesh of 5 m cells over 200 m, on 12.5 m samples.
    constexpr int cells = 40;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (int i = 0; i <= cells; ++i)
        for (int j = 0; j <= cells; ++j) v->push_back(osg::Vec3(2300 + 5 * i, 2300 + 5 * j, 0));
    osg::ref_ptr<RelativeAltitudeGeometry> mesh = new RelativeAltitudeGeometry;
    mesh->setVertexArray(v.get());
    for (int i = 0; i < cells; ++i) {
        // One quad strip per column of cells, pairing column i with column i + 1.
        osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_QUAD_STRIP);
        for (int j = 0; j <= cells; ++j) {
            strip->push_back(i * (cells + 1u) + j);
            strip->push_back((i + 1) * (cells + 1u) + j);
        }
        mesh->addPrimitiveSet(strip.get());
    }
    mesh->saveOriginalState(w.get());
    mesh->recalculateHeights();
    expectOnTerrain(w.get(), mesh.get(), "mesh");
    // 1681 vertices before and after, so no vertex was added.
    EXPECT_EQ(mesh->getVertexArray()->getNumElements(), (cells + 1u) * (cells + 1u));
    EXPECT_EQ(mesh->getOriginalHeights().size(), (cells + 1u) * (cells + 1u));
    // A 200 m square on the 12.5 m samples covers 256 cells.
    auto square = shapeOf(w.get(), {{2400, 2400}, {2600, 2400}, {2600, 2600}, {2400, 2600}}, 0, false);
    // 200 m at 12.5 m spacing covers 16 × 16 cells bounded by 17 × 17 sample lines; the square may
    // add at most twice that many vertices.
    EXPECT_LE(square->getVertexArray()->getNumElements(), 2u * 17 * 17);
    expectOnTerrain(w.get(), square.get(), "square");
}

// The vertices cutting adds take every per-vertex array blended from the corners of what they cut: colours of bytes
// and texture coordinates of floats alike.
TEST(RelativeAltitudeGeometry, BlendsEveryPerVertexArrayIntoTheVerticesItAdds) {
    RecordingLoader loader;
    BumpyTerrain terrain(2);
    osg::ref_ptr<World> w = terrain.world(&loader);
    osg::ref_ptr<RelativeAltitudeGeometry> g = new RelativeAltitudeGeometry;
    // A right triangle with 800 m legs, so every point of it has barycentric weights s and t
    // measured along the legs.
    const osg::Vec3 corners[] = {{2100, 2100, 0}, {2900, 2100, 0}, {2100, 2900, 0}};
    const osg::Vec4ub rgb[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    const osg::Vec2 st[] = {{0, 0}, {1, 0}, {0, 1}};
    g->setVertexArray(new osg::Vec3Array(std::begin(corners), std::end(corners)));
    osg::ref_ptr<osg::Vec4ubArray> colours = new osg::Vec4ubArray(std::begin(rgb), std::end(rgb));
    g->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec2Array> tc = new osg::Vec2Array(std::begin(st), std::end(st));
    g->setTexCoordArray(0, tc.get(), osg::Array::BIND_PER_VERTEX);
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    g->saveOriginalState(w.get());
    g->recalculateHeights();
    const auto& v = *static_cast<const osg::Vec3Array*>(g->getVertexArray());
    // Edges of 800 m span many coarse samples, so cutting must add vertices.
    ASSERT_GT(v.size(), 3u);
    // The colour and texture coordinate arrays are the very objects the test holds, extended in
    // place alongside the vertices.
    ASSERT_EQ(colours->size(), v.size());
    ASSERT_EQ(tc->size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // Blending the corners linearly gives texture coordinates (s, t) and red, green and blue
        // in the proportions 1 − s − t, s and t; a tolerance of 1 allows for byte rounding.
        const float s = (v[i].x() - 2100) / 800, t = (v[i].y() - 2100) / 800;
        EXPECT_NEAR((*tc)[i].x(), s, 1e-4) << i;
        EXPECT_NEAR((*tc)[i].y(), t, 1e-4) << i;
        EXPECT_NEAR((*colours)[i].r(), 255 * (1 - s - t), 1) << i;
        EXPECT_NEAR((*colours)[i].g(), 255 * s, 1) << i;
        EXPECT_NEAR((*colours)[i].b(), 255 * t, 1) << i;
    }
}

TEST(RelativeAltitudeGeometry, LiesHalfAMetreAboveTheTerrain) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    auto g = draped(w.get(), {{2100, 2100, 0}, {2200, 2100, 2}, {2300, 2100, 5}});
    EXPECT_EQ(g->getOriginalHeights(), (std::vector<float>{0, 2, 5}));
    // The world here is flat at 300 m, so each vertex lands at 300 + its relative height + 0.5.
    EXPECT_EQ(heightsOf(g.get()), (std::vector<float>{300.5f, 302.5f, 305.5f}));
    auto outside = draped(w.get(), {{-500, -500, 3}});
    // Outside every tile the point sits at its relative height plus the clearance only: 3 + 0.5.
    EXPECT_EQ(heightsOf(outside.get()), std::vector<float>{3.5f});
}

// Up onto a fine model and back down onto the coarse one when the tile loses it.
TEST(RelativeAltitudeGeometry, FollowsANewFineModelInTheSameCall) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    auto g = draped(w.get(), {{2100, 2100, 0}, {2900, 2900, 1}});
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 320).get());
    // setFine re-places the geometry before it returns: 320 + relative height + 0.5.
    EXPECT_EQ(heightsOf(g.get()), (std::vector<float>{320.5f, 321.5f}));
    w->getQuad(QuadC(2, 2))->clearFine();
    // clearFine brings it straight back onto the 300 m coarse model.
    EXPECT_EQ(heightsOf(g.get()), (std::vector<float>{300.5f, 301.5f}));
}

TEST(RelativeAltitudeGeometry, BoundIsTheSquareAroundItsSphere) {
    // The square has side 2r about the centre: 1500 − 100, 2500 − 100, 200, 200. The sphere's z
    // plays no part.
    EXPECT_EQ(planBoundOf(osg::BoundingSphere(osg::Vec3(1500, 2500, 7), 100)), osg::Vec4(1400, 2400, 200, 200));
}

TEST(RelativeAltitudeGeometry, WithoutVerticesItNeverFollows) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    osg::ref_ptr<RelativeAltitudeGeometry> g = new RelativeAltitudeGeometry;
    // A two-component vertex array with no primitives gives no relative heights to save, and
    // recalculateHeights then does nothing.
    g->setVertexArray(new osg::Vec2Array(1));
    g->saveOriginalState(w.get());
    g->recalculateHeights();
    EXPECT_TRUE(g->getOriginalHeights().empty());
}

TEST(RelativeAltitudeGroup, StandsOnTheTerrainAtItsReferencePoint) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre, 250);
    osg::ref_ptr<RelativeAltitudeGroup> group = new RelativeAltitudeGroup(osg::Vec2f(2500, 2500), 10, w.get());
    // Only z is set, to terrain 250 m + 10; x and y stay at 0.
    EXPECT_EQ(group->getPosition(), osg::Vec3d(0, 0, 260));
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 270).get());
    // The group follows the new fine model too: 270 + 10.
    EXPECT_EQ(group->getPosition(), osg::Vec3d(0, 0, 280));
}

TEST(RelativeAltitudeGeometry, KeepsNoWorldAlive) {
    RecordingLoader loader;
    osg::observer_ptr<World> watched;
    osg::ref_ptr<RelativeAltitudeGeometry> g;
    osg::ref_ptr<RelativeAltitudeGroup> group;
    {
        osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
        loader.purge();  // the queued tasks hold the world
        watched = w.get();
        g = draped(w.get(), {{2100, 2100, 0}});
        group = new RelativeAltitudeGroup(osg::Vec2f(2500, 2500), 10, w.get());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(g.get());
        w->addLocalNode(geode.get());
        w->addLocalNode(group.get());  // the world holds what refers to it
    }
    // The world is freed even though the geometry and the group outlive the scope, so neither of
    // them holds a strong reference to it.
    EXPECT_FALSE(watched.valid());
    g->recalculateHeights();  // the world is gone: nothing happens
}
