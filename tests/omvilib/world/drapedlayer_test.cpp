#include "omvilib/world/drapedlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <osg/ComputeBoundsVisitor>
#include <osg/observer_ptr>
#include <osgUtil/UpdateVisitor>
#include <random>
#include <set>

#include "omvilib/world/drapecutter.h"
#include "omvilib/world/drapedsource.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/world.h"
#include "support/draped_pieces.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

const osg::Vec3f centre(2500, 2500, 400);

// A bumpy terrain: every coarse sample 300 m plus a random 0..60 m from the seed, and fine models of a tile that
// follow a wave (40 m high unless told).
class BumpyTerrain {
public:
    explicit BumpyTerrain(unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> bump(0, 60);
        for (float& h : coarse) h = 300 + bump(random);
    }
    osg::ref_ptr<World> world(RecordingLoader* loader) {
        return makeTestWorld(loader, centre, 0, [this](int c, int r) { return coarse[c * 51 + r]; });
    }
    static float wave(double x, double y, double amplitude = 40) {
        return static_cast<float>(320 + amplitude * std::sin(x / 37) * std::cos(y / 23));
    }
    static osg::ref_ptr<QuadSingle> fineModel(double x0, double y0, int resolution, double amplitude = 40,
                                              const std::function<bool(int, int)>& hole = {}) {
        const float step = 1000.0f / resolution;
        return new QuadSingle(Coords::GaussKr(x0, y0), 1000, resolution, 0,
                              makeHeightField(resolution + 1, resolution + 1, x0, y0, step,
                                              [&](int c, int r) {
                                                  if (hole && hole(c, r)) return NAN;
                                                  return wave(x0 + c * step, y0 + r * step, amplitude);
                                              })
                                  .get(),
                              nullptr);
    }

private:
    float coarse[51 * 51];
};

std::vector<osg::Vec2d> randomQuadrilateral(std::mt19937& random) {
    std::uniform_real_distribution<double> centreOf(1300, 3700), radius(40, 600), turn(0.3, 1.5);
    const osg::Vec2d c(centreOf(random), centreOf(random));
    std::vector<osg::Vec2d> corners;
    double angle = turn(random);
    for (int k = 0; k < 4; ++k, angle += turn(random)) {
        const double r = radius(random);
        corners.push_back(c + osg::Vec2d(r * std::cos(angle), r * std::sin(angle)));
    }
    return corners;
}

osg::ref_ptr<DrapedLayer> shapeOf(World* w, const std::vector<osg::Vec2d>& corners, float height, bool line) {
    DrapedFixture fixture;
    fixture.height = height;
    if (line)
        fixture.lines = {corners};
    else
        fixture.polygons = {corners};
    osg::ref_ptr<DrapedLayer> layer = makeDrapedLayer(w, fixture);
    settleDraping(w, layer.get());
    return layer;
}

double cross(const osg::Vec2d& a, const osg::Vec2d& b) { return a.x() * b.y() - a.y() * b.x(); }

unsigned seedOf() {
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    return seed;
}

}  // namespace

// Polygons and lines lie on a bumpy coarse model between their vertices too, wherever they lie, whatever density
// the block draws it at.
TEST(DrapedLayer, LiesOnABumpyTerrainBetweenItsVertices) {
    const unsigned seed = seedOf();
    std::mt19937 random(seed);
    RecordingLoader loader;
    BumpyTerrain terrain(seed);
    osg::ref_ptr<World> w = terrain.world(&loader);
    TileBlock* block = w->getQuad(QuadC(2, 2))->getBlock();
    ASSERT_NE(block, nullptr);
    // Each density a view may ask for: the sparsest one before any view, then those that views from above ask for,
    // from far and near, in windows of several sizes.
    std::set<int> steps;
    std::vector<std::pair<double, int>> views = {{0, 0}};
    for (const int pixels : {1, 10, 100, 700})
        for (double altitude = 1e6; altitude > 500; altitude /= 1.5) views.emplace_back(altitude, pixels);
    for (const auto& [altitude, pixels] : views) {
        if (altitude > 0)
            cullWorldFrom(w.get(), osg::Vec3d(2500, 2500, altitude), osg::Vec3d(2500, 2500, 0), pixels, pixels);
        if (!steps.insert(block->getDrawnStep()).second) continue;
        for (int shape = 0; shape < 6; ++shape) {
            const std::vector<osg::Vec2d> corners = randomQuadrilateral(random);
            for (const float height : {0.0f, 7.0f})
                for (const bool line : {false, true}) {
                    auto layer = shapeOf(w.get(), corners, height, line);
                    const std::string what = "seed " + std::to_string(seed) + " step " +
                                             std::to_string(block->getDrawnStep()) + " shape " + std::to_string(shape) +
                                             (line ? " line" : " polygon") + " at " + std::to_string(height);
                    EXPECT_GT(expectDrapedOnTerrain(w.get(), layer.get(), height, what), 0u) << what;
                }
        }
    }
    EXPECT_EQ(steps, (std::set<int>{1, 2, 5})) << "the densities the blocks drew";
}

// When a tile under it changes its model, what lies there is cut again along the new model's samples: onto fine
// models of several resolutions and back onto the coarse model.
TEST(DrapedLayer, IsCutAgainWhenATileChangesItsModel) {
    const unsigned seed = seedOf();
    std::mt19937 random(seed);
    RecordingLoader loader;
    BumpyTerrain terrain(seed);
    osg::ref_ptr<World> w = terrain.world(&loader);
    for (int shape = 0; shape < 4; ++shape) {
        const std::vector<osg::Vec2d> corners = randomQuadrilateral(random);
        const QuadC q = w->getQuadFromPoint(corners[0].x(), corners[0].y());
        const osg::Vec2d base(q.u * 1000.0, q.v * 1000.0);
        for (const bool line : {false, true}) {
            auto layer = shapeOf(w.get(), corners, 2, line);
            const std::string what =
                "seed " + std::to_string(seed) + " shape " + std::to_string(shape) + (line ? " line" : " polygon");
            for (const int resolution : {10, 25, 40, 80}) {
                w->getQuad(q)->setFine(BumpyTerrain::fineModel(base.x(), base.y(), resolution).get());
                settleDraping(w.get());
                expectDrapedOnTerrain(w.get(), layer.get(), 2, what + " resolution " + std::to_string(resolution));
            }
            w->getQuad(q)->clearFine();
            settleDraping(w.get());
            expectDrapedOnTerrain(w.get(), layer.get(), 2, what + " coarse again");
        }
    }
}

// Geometry whose edges are shorter than the samples of a terrain that bends gently keeps its own vertices, and only
// those; a large one gets a few per sample cell that it covers.
TEST(DrapedLayer, AddsVerticesOnlyWhereItsEdgesSpanTerrainSamples) {
    RecordingLoader loader;
    BumpyTerrain terrain(1);
    osg::ref_ptr<World> w = terrain.world(&loader);
    w->getQuad(QuadC(2, 2))->setFine(BumpyTerrain::fineModel(2000, 2000, 80, 4).get());
    // A mesh of 5 m cells over 200 m, on 12.5 m samples.
    constexpr int cells = 40;
    DrapedFixture mesh;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            const osg::Vec2d c(2300 + 5 * i, 2300 + 5 * j);
            mesh.polygons.push_back({c, c + osg::Vec2d(5, 0), c + osg::Vec2d(5, 5), c + osg::Vec2d(0, 5)});
        }
    const auto distinctPlaces = [](osg::Node* node) {
        std::set<std::pair<float, float>> places;
        for (const osg::Vec3& p : drapedDrawing(node).triangles) places.emplace(p.x(), p.y());
        return places.size();
    };
    osg::ref_ptr<DrapedLayer> meshLayer = makeDrapedLayer(w.get(), mesh);
    settleDraping(w.get(), meshLayer.get());
    expectDrapedOnTerrain(w.get(), meshLayer.get(), 0, "mesh");
    EXPECT_EQ(distinctPlaces(meshLayer.get()), (cells + 1u) * (cells + 1u));
    // A 200 m square on the 12.5 m samples covers 256 cells.
    auto square = shapeOf(w.get(), {{2400, 2400}, {2600, 2400}, {2600, 2600}, {2400, 2600}}, 0, false);
    EXPECT_LE(distinctPlaces(square.get()), 2u * 17 * 17);
    expectDrapedOnTerrain(w.get(), square.get(), 0, "square");
}

// The vertices cutting adds take their colours blended from the corners of what they cut.
TEST(DrapedLayer, BlendsColoursIntoTheVerticesItAdds) {
    RecordingLoader loader;
    BumpyTerrain terrain(2);
    osg::ref_ptr<World> w = terrain.world(&loader);
    DrapedSourceBuilder builder("colours.kml");
    const osg::Vec2 corners[] = {{2100, 2100}, {2900, 2100}, {2100, 2900}};
    const osg::Vec4ub rgb[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(builder.vertex(osg::Vec3(corners[k], 0), rgb[k], v[k]));
    builder.triangle(builder.batch(DrapeStyle{}), v[0], v[1], v[2]);
    osg::ref_ptr<DrapedLayer> layer = new DrapedLayer(builder.finish(), w.get());
    settleDraping(w.get(), layer.get());
    const DrapedDrawing drawn = drapedDrawing(layer.get());
    ASSERT_GT(drawn.triangles.size(), 3u);
    for (size_t i = 0; i < drawn.triangles.size(); ++i) {
        const float s = (drawn.triangles[i].x() - 2100) / 800, t = (drawn.triangles[i].y() - 2100) / 800;
        EXPECT_NEAR(drawn.triangleColours[i].r(), 255 * (1 - s - t), 1) << i;
        EXPECT_NEAR(drawn.triangleColours[i].g(), 255 * s, 1) << i;
        EXPECT_NEAR(drawn.triangleColours[i].b(), 255 * t, 1) << i;
    }
}

// Half a metre above the terrain plus each vertex's own height; nothing beyond the tiles, where no terrain is drawn.
TEST(DrapedLayer, LiesHalfAMetreAboveTheTerrain) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    DrapedSourceBuilder builder("points.kml");
    const uint16_t dots = builder.batch(DrapeStyle{DrapeStyle::Point, true, false, 1});
    for (const osg::Vec3& p : {osg::Vec3(2100, 2100, 0), {2200, 2100, 2}, {2300, 2100, 5}, {-500, -500, 3}}) {
        uint32_t i;
        ASSERT_TRUE(builder.vertex(p, osg::Vec4ub(255, 255, 255, 255), i));
        builder.point(dots, i);
    }
    osg::ref_ptr<DrapedLayer> layer = new DrapedLayer(builder.finish(), w.get());
    settleDraping(w.get(), layer.get());
    std::vector<float> heights;
    for (const osg::Vec3& p : drapedDrawing(layer.get()).points) heights.push_back(p.z());
    std::sort(heights.begin(), heights.end());
    EXPECT_EQ(heights, (std::vector<float>{300.5f, 302.5f, 305.5f}));
}

// Up onto a fine model and back down onto the coarse one when the tile loses it.
TEST(DrapedLayer, FollowsAFineModelAndTheCoarseOneAgain) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    DrapedFixture fixture;
    fixture.points = {{2100, 2100}, {2900, 2900}};
    fixture.height = 1;
    osg::ref_ptr<DrapedLayer> layer = makeDrapedLayer(w.get(), fixture);
    const auto heights = [&] {
        std::vector<float> z;
        for (const osg::Vec3& p : drapedDrawing(layer.get()).points) z.push_back(p.z());
        return z;
    };
    settleDraping(w.get(), layer.get());
    EXPECT_EQ(heights(), (std::vector<float>{301.5f, 301.5f}));
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 320).get());
    settleDraping(w.get());
    EXPECT_EQ(heights(), (std::vector<float>{321.5f, 321.5f}));
    w->getQuad(QuadC(2, 2))->clearFine();
    settleDraping(w.get());
    EXPECT_EQ(heights(), (std::vector<float>{301.5f, 301.5f}));
}

// Neighbouring triangles share their cut points: the pieces draw one surface without a crack, each point of an edge
// at the same height in every piece that has it, within a tile and across the edges of tiles on the same model, and
// they cover the polygon once.
TEST(DrapedLayer, LeavesNoCracksBetweenNeighbouringTriangles) {
    const unsigned seed = seedOf();
    std::mt19937 random(seed);
    RecordingLoader loader;
    BumpyTerrain terrain(seed);
    osg::ref_ptr<World> w = terrain.world(&loader);
    w->getQuad(QuadC(2, 2))->setFine(BumpyTerrain::fineModel(2000, 2000, 40).get());
    for (int round = 0; round < 6; ++round) {
        // A fan of triangles round a middle point: a polygon of many corners, as a tessellator gives it; sometimes
        // small, so that short edges stay uncut beside cut ones.
        std::uniform_real_distribution<double> centreOf(1800, 3200);
        std::uniform_real_distribution<double> radius(round % 2 ? 8 : 200, round % 2 ? 60 : 900);
        const osg::Vec2d middle(centreOf(random), centreOf(random));
        std::vector<osg::Vec2d> ring;
        constexpr int corners = 11;
        for (int k = 0; k < corners; ++k) {
            const double angle = 2 * M_PI * k / corners, r = radius(random);
            ring.push_back(middle + osg::Vec2d(r * std::cos(angle), r * std::sin(angle)));
        }
        DrapedFixture fixture;
        double area = 0;
        for (int k = 0; k < corners; ++k) {
            const osg::Vec2d &a = ring[k], &b = ring[(k + 1) % corners];
            fixture.polygons.push_back({middle, a, b});
            area += cross(a - middle, b - middle) / 2;
        }
        osg::ref_ptr<DrapedLayer> layer = makeDrapedLayer(w.get(), fixture);
        settleDraping(w.get(), layer.get());
        const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round);
        const std::vector<osg::Vec3>& t = drapedDrawing(layer.get()).triangles;
        // The triangles by the 10 m cells their boxes meet.
        constexpr double cell = 10;
        std::map<std::pair<int, int>, std::vector<size_t>> cells;
        double covered = 0;
        for (size_t i = 0; i + 2 < t.size(); i += 3) {
            covered += ((t[i + 1] - t[i]) ^ (t[i + 2] - t[i])).z() / 2;
            const auto range = [&](int axis, int& lo, int& hi) {
                lo = static_cast<int>(std::floor(std::min({t[i][axis], t[i + 1][axis], t[i + 2][axis]}) / cell));
                hi = static_cast<int>(std::floor(std::max({t[i][axis], t[i + 1][axis], t[i + 2][axis]}) / cell));
            };
            int x0, x1, y0, y1;
            range(0, x0, x1);
            range(1, y0, y1);
            for (int cx = x0; cx <= x1; ++cx)
                for (int cy = y0; cy <= y1; ++cy) cells[{cx, cy}].push_back(i);
        }
        EXPECT_NEAR(covered, area, area * 1e-4) << what;
        // The heights the pieces that reach a point draw there.
        constexpr double sliver = 0.02;
        const auto heightsAt = [&](const osg::Vec3& at) {
            std::vector<double> heights;
            const auto found =
                cells.find({static_cast<int>(std::floor(at.x() / cell)), static_cast<int>(std::floor(at.y() / cell))});
            if (found == cells.end()) return heights;
            for (const size_t i : found->second) {
                // In double: the weights of a thin triangle are lost in single precision.
                const osg::Vec3d a = t[i], b = t[i + 1], c = t[i + 2], p = at;
                const double twice = ((b - a) ^ (c - a)).z();
                // A sliver where an edge passes a sample within millimetres hides no crack, and its weights are
                // unsteady.
                if (std::fabs(twice) < sliver) continue;
                const double wa = ((b - p) ^ (c - p)).z() / twice, wb = ((c - p) ^ (a - p)).z() / twice;
                const double wc = 1 - wa - wb;
                constexpr double slack = -1e-5;
                if (wa < slack || wb < slack || wc < slack) continue;
                heights.push_back(wa * a.z() + wb * b.z() + wc * c.z());
            }
            return heights;
        };
        // The edge of the fine tile, where the terrain steps from its model to the coarse one; elsewhere the coarse
        // model's tiles meet without a step.
        const auto onFineEdge = [](const osg::Vec3& p) {
            const bool alongX = p.x() > 1999.99 && p.x()<3000.01, alongY = p.y()> 1999.99 && p.y() < 3000.01;
            const bool atX = std::fabs(p.x() - 2000) < 0.01 || std::fabs(p.x() - 3000) < 0.01;
            const bool atY = std::fabs(p.y() - 2000) < 0.01 || std::fabs(p.y() - 3000) < 0.01;
            return (atX && alongY) || (atY && alongX);
        };
        int cracks = 0;
        for (size_t i = 0; i + 2 < t.size(); i += 3)
            for (int k = 0; k < 3; ++k)
                for (const float along : {0.0f, 0.25f, 0.5f, 0.75f}) {
                    const osg::Vec3 p = t[i + k] * (1 - along) + t[i + (k + 1) % 3] * along;
                    if (onFineEdge(p)) continue;
                    const std::vector<double> heights = heightsAt(p);
                    const auto [low, high] = std::minmax_element(heights.begin(), heights.end());
                    if (heights.empty() || *high - *low < 1e-3) continue;
                    if (++cracks <= 3)
                        ADD_FAILURE() << what << ": at " << p.x() << " " << p.y() << " the pieces draw heights from "
                                      << *low << " to " << *high;
                }
        expectDrapedOnTerrain(w.get(), layer.get(), 0, what);
    }
}

// Where a fine model has no samples, its terrain draws nothing and neither does what is draped there; the rest of a
// polygon lies on the model.
TEST(DrapedLayer, LeavesHolesOfTheTerrainOpen) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    // Samples 30 to 50 of 80 are missing both ways: no triangle of 2375 to 2625 m is drawn.
    const auto hole = [](int c, int r) { return c >= 30 && c <= 50 && r >= 30 && r <= 50; };
    w->getQuad(QuadC(2, 2))->setFine(BumpyTerrain::fineModel(2000, 2000, 80, 40, hole).get());
    auto layer = shapeOf(w.get(), {{2100, 2100}, {2900, 2100}, {2900, 2900}, {2100, 2900}}, 0, false);
    const DrapedDrawing drawn = drapedDrawing(layer.get());
    ASSERT_FALSE(drawn.triangles.empty());
    for (size_t i = 0; i + 2 < drawn.triangles.size(); i += 3) {
        const osg::Vec3 middle = (drawn.triangles[i] + drawn.triangles[i + 1] + drawn.triangles[i + 2]) / 3;
        EXPECT_FALSE(middle.x() > 2362.5 && middle.x() < 2637.5 && middle.y() > 2362.5 && middle.y() < 2637.5)
            << middle.x() << " " << middle.y();
        EXPECT_TRUE(std::isfinite(middle.z()));
    }
    // The scene library's rays miss the model's triangles right beside the hole.
    expectDrapedOnTerrain(w.get(), layer.get(), 0, "around the hole", [](const osg::Vec3& p) {
        return p.x() > 2360 && p.x() < 2640 && p.y() > 2360 && p.y() < 2640;
    });
}

// Before any piece is cut, the node's bound is its plan extent over the terrain's heights there, so that an import
// can be told to lie in the world and be flown to.
TEST(DrapedLayer, BoundIsTheExtentOverTheTerrainBeforeAnyPiece) {
    RecordingLoader loader;
    BumpyTerrain terrain(3);
    osg::ref_ptr<World> w = terrain.world(&loader);
    DrapedFixture fixture;
    fixture.polygons = {{{1200, 1300}, {3400, 1300}, {3400, 2900}}};
    fixture.height = 20;
    osg::ref_ptr<DrapedLayer> layer = makeDrapedLayer(w.get(), fixture);
    EXPECT_EQ(layer->getNumChildren(), 0u);
    osg::ComputeBoundsVisitor bounds;
    layer->accept(bounds);
    const osg::BoundingBox& box = bounds.getBoundingBox();
    EXPECT_FLOAT_EQ(box.xMin(), 1200);
    EXPECT_FLOAT_EQ(box.xMax(), 3400);
    EXPECT_FLOAT_EQ(box.yMin(), 1300);
    EXPECT_FLOAT_EQ(box.yMax(), 2900);
    EXPECT_GE(box.zMin(), 300);
    EXPECT_LE(box.zMax(), 360 + 20 + DrapeCutter::terrainClearance);
    settleDraping(w.get(), layer.get());
    for (const osg::Vec3& p : drapedVertices(layer.get())) {
        EXPECT_GE(p.z(), box.zMin()) << p.x() << " " << p.y();
        EXPECT_LE(p.z(), box.zMax()) << p.x() << " " << p.y();
    }
    EXPECT_TRUE(layer->getBound().contains(box.center()));
}

TEST(DrapedLayer, KeepsNoWorldAlive) {
    RecordingLoader loader;
    osg::observer_ptr<World> watched;
    osg::ref_ptr<DrapedLayer> layer;
    {
        osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
        loader.purge();  // the queued tasks hold the world
        watched = w.get();
        DrapedFixture fixture;
        fixture.lines = {{{2100, 2100}, {2900, 2500}}};
        layer = makeDrapedLayer(w.get(), fixture);
        w->addLocalNode(layer.get());  // the world holds what refers to it
        settleDraping(w.get(), layer.get());
        EXPECT_FALSE(drapedDrawing(layer.get()).lines.empty());
    }
    EXPECT_FALSE(watched.valid());
    // The world is gone: its pieces stay, and nothing happens to it.
    osgUtil::UpdateVisitor update;
    layer->accept(update);
    EXPECT_FALSE(drapedDrawing(layer.get()).lines.empty());
}
