#include "omvilib/world/drapemanager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <osg/NodeVisitor>
#include <osgUtil/UpdateVisitor>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/drapedsource.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"
#include "support/draped_pieces.h"
#include "support/flat_world.h"
#include "support/log_lines.h"
#include "support/recordingloader.h"
#include "support/scoped_env.h"
#include "support/terrainfixtures.h"

namespace {

// A world of 20 x 20 tiles of 1000 m (3 x 3 blocks) over gentle hills of 100 m samples.
osg::ref_ptr<World> wideWorld(DataLoader* loader) {
    auto coarse = makeHeightField(201, 201, 0, 0, 100, [](int c, int r) {
        return static_cast<float>(300 + 20 * std::sin(c * 0.3) * std::cos(r * 0.2));
    });
    osg::ref_ptr<World> world = new World("wide", 1000, loader);
    world->setup(osg::Vec3f(10000, 10000, 3000), nullptr, coarse.get(), nullptr);
    return world;
}

std::vector<osg::Vec2d> square(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

osg::ref_ptr<DrapedLayer> squareLayer(World* w, double x0, double y0, double side, const std::string& name) {
    DrapedFixture fixture;
    fixture.polygons = {square(x0, y0, side)};
    fixture.name = name;
    return makeDrapedLayer(w, fixture);
}

// The densest geometry for every block, as a cull without a view asks for.
void cullWithoutView(World* w) {
    osg::NodeVisitor cull(osg::NodeVisitor::CULL_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    w->accept(cull);
}

osg::ref_ptr<QuadSingle> fineModel(int u, int v, int resolution, int textureResolution = 32) {
    return new QuadSingle(Coords::GaussKr(u * 1000.0, v * 1000.0), 1000, resolution, textureResolution,
                          makeHeightField(resolution + 1, resolution + 1, u * 1000.0, v * 1000.0, 1000.0f / resolution,
                                          [](int c, int r) { return static_cast<float>(330 + 0.5 * c - 0.25 * r); })
                              .get(),
                          nullptr);
}

}  // namespace

// A change of one tile cuts again only what lies on it, and only for the units that changed: the tile, and its
// block when the tile goes on or off its own model; a block drawn at another density cuts again what lies on it.
TEST(DrapeManager, ATilesChangeCutsAgainOnlyWhatLiesOnIt) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = wideWorld(&loader);
    osg::ref_ptr<DrapedLayer> near = squareLayer(w.get(), 2300, 2300, 400, "near.kml");
    osg::ref_ptr<DrapedLayer> far = squareLayer(w.get(), 17300, 17300, 400, "far.kml");
    osg::ref_ptr<osg::Group> both = new osg::Group;
    both->addChild(near.get());
    both->addChild(far.get());
    settleDraping(w.get(), both.get());
    DrapeManager* draping = w->getDrapeManager();
    const struct {
        const char* what;
        std::function<void()> change;
        uint64_t cuts;
    } cases[] = {
        {"the tile under one node gets a fine model", [&] { w->getQuad(QuadC(2, 2))->setFine(fineModel(2, 2, 10)); },
         2},
        {"it gets a finer one", [&] { w->getQuad(QuadC(2, 2))->setFine(fineModel(2, 2, 20)); }, 1},
        {"the same heights with another texture", [&] { w->getQuad(QuadC(2, 2))->setFine(fineModel(2, 2, 20, 64)); },
         0},
        {"a tile of the same block without draped data gets one",
         [&] { w->getQuad(QuadC(4, 4))->setFine(fineModel(4, 4, 10)); }, 0},
        {"the tile under the node goes back to coarse", [&] { w->getQuad(QuadC(2, 2))->clearFine(); }, 1},
        {"every block is drawn at another density", [&] { cullWithoutView(w.get()); }, 2},
    };
    for (const auto& c : cases) {
        const uint64_t before = draping->getCutCount();
        c.change();
        settleDraping(w.get());
        EXPECT_EQ(draping->getCutCount() - before, c.cuts) << c.what;
        expectDrapedOnTerrain(w.get(), near.get(), 0, c.what);
        expectDrapedOnTerrain(w.get(), far.get(), 0, c.what);
        EXPECT_FALSE(drapedDrawing(near.get()).triangles.empty()) << c.what;
        EXPECT_FALSE(drapedDrawing(far.get()).triangles.empty()) << c.what;
    }
}

// Whole-world polygons in one file that take the pieces past the total bound: one Warning names the file, which is
// drawn at its own vertices from then on, on the terrain and following it; the pieces never pass the bound, and a
// small file beside it is still cut.
TEST(DrapeManager, PastTheBoundAFileIsDrawnAtItsOwnVertices) {
    ScopedEnv bound("OMVI_DRAPED_MAX_MB", "1");
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
    DrapeManager* draping = w->getDrapeManager();
    ASSERT_EQ(draping->getBoundBytes(), size_t(1) << 20);
    cullWithoutView(w.get());  // every coarse sample: 10 x 10 cells a tile
    osg::ref_ptr<DrapedLayer> small = squareLayer(w.get(), 2310, 2420, 130, "small.kml");
    settleDraping(w.get(), small.get());
    constexpr int polygons = 100;
    DrapedFixture fields;
    fields.name = "fields.kml";
    for (int k = 0; k < polygons; ++k) fields.polygons.push_back(square(10 + k * 0.1, 10 + k * 0.1, 4970));
    osg::ref_ptr<DrapedLayer> big = makeDrapedLayer(w.get(), fields);
    testing::internal::CaptureStderr();
    osgUtil::UpdateVisitor update;
    big->accept(update);
    for (int frame = 0; frame < 100000; ++frame) {
        draping->update(w->getDetailRefPoint());
        EXPECT_LE(draping->getUsedBytes(), draping->getBoundBytes());
        if (!draping->isBusy()) break;
        ASSERT_TRUE(draping->waitForResults(300));
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "Warning : "), 1) << log;
    EXPECT_EQ(countLinesStartingWith(log,
                                     "Warning : Draped data fields.kml takes draped geometry past "
                                     "OMVI_DRAPED_MAX_MB (1 MiB): the rest of it is drawn at its own vertices"),
              1)
        << log;
    const DrapedDrawing drawn = drapedDrawing(big.get());
    ASSERT_EQ(big->getNumChildren(), 1u);
    EXPECT_EQ(drawn.triangles.size(), 2u * 3 * polygons);
    for (const osg::Vec3& p : drawn.triangles) EXPECT_FLOAT_EQ(p.z(), 300.5f);
    expectDrapedOnTerrain(w.get(), small.get(), 0, "the small file");
    // It follows the terrain at its own vertices.
    testing::internal::CaptureStderr();
    for (int u = 0; u < 5; ++u) w->getQuad(QuadC(u, 0))->setFine(flatFineModel(u * 1000, 0, 10, 32, 320));
    settleDraping(w.get());
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "Warning : "), 0) << log;
    std::set<std::pair<float, float>> lifted;
    for (const osg::Vec3& p : drapedDrawing(big.get()).triangles)
        if (p.z() == 320.5f) lifted.emplace(p.x(), p.y());
    EXPECT_EQ(lifted.size(), 2u * polygons);  // the corners on the first row of tiles
    EXPECT_LE(draping->getUsedBytes(), draping->getBoundBytes());
    big = small = nullptr;
    settleDraping(w.get());
    EXPECT_EQ(draping->getUsedBytes(), 0u);
}

// A file too large even at its own vertices is left out, with one ERROR naming it.
TEST(DrapeManager, AFileTooLargeEvenAtItsOwnVerticesIsLeftOut) {
    ScopedEnv bound("OMVI_DRAPED_MAX_MB", "1");
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
    // 100,000 vertices zigzagging across the world: 1.6 MB at its own vertices.
    DrapedFixture zigzag;
    zigzag.name = "zigzag.kml";
    zigzag.lines.emplace_back();
    for (int k = 0; k < 100000; ++k) zigzag.lines.back().emplace_back(k % 2 ? 4990 : 10, 10 + k * 0.0498);
    osg::ref_ptr<DrapedLayer> layer = makeDrapedLayer(w.get(), zigzag);
    testing::internal::CaptureStderr();
    settleDraping(w.get(), layer.get());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "ERROR : "), 1) << log;
    EXPECT_EQ(countLinesStartingWith(log,
                                     "ERROR : Draped data zigzag.kml is left out: even at its own vertices it "
                                     "takes draped geometry past OMVI_DRAPED_MAX_MB (1 MiB)"),
              1)
        << log;
    EXPECT_EQ(layer->getNumChildren(), 0u);
    EXPECT_EQ(w->getDrapeManager()->getUsedBytes(), 0u);
    // A tile's change cuts nothing of it again.
    const uint64_t before = w->getDrapeManager()->getCutCount();
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 320));
    settleDraping(w.get());
    EXPECT_EQ(w->getDrapeManager()->getCutCount(), before);
}

// Nodes that go while their cuts are queued or running, on the main thread or another, are never touched again;
// the others get their pieces, and all the bytes come back once every node has gone.
TEST(DrapeManager, NodesThatGoWhileTheirCutsRunAreNeverTouched) {
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> corner(100, 4500), side(50, 400);
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
    cullWithoutView(w.get());
    std::vector<osg::ref_ptr<DrapedLayer>> layers;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int k = 0; k < 60; ++k) {
        layers.push_back(squareLayer(w.get(), corner(random), corner(random), side(random), "n.kml"));
        root->addChild(layers.back().get());
    }
    osgUtil::UpdateVisitor update;
    root->accept(update);
    DrapeManager* draping = w->getDrapeManager();
    draping->update(w->getDetailRefPoint());
    // A third goes here, a third on another thread; the rest stays.
    std::vector<osg::ref_ptr<DrapedLayer>> elsewhere, kept;
    for (size_t k = 0; k < layers.size(); ++k) {
        root->removeChild(layers[k].get());
        if (k % 3 == 1) elsewhere.push_back(layers[k]);
        if (k % 3 == 2) kept.push_back(layers[k]);
    }
    layers.clear();
    std::thread going([&elsewhere] { elsewhere.clear(); });
    draping->update(w->getDetailRefPoint());
    going.join();
    settleDraping(w.get());
    for (const auto& layer : kept) EXPECT_FALSE(drapedDrawing(layer.get()).triangles.empty()) << "seed " << seed;
    EXPECT_GT(draping->getUsedBytes(), 0u);
    kept.clear();
    settleDraping(w.get());
    EXPECT_EQ(draping->getUsedBytes(), 0u);
}

// The world goes while its draping cuts: its workers stop, and what was draped stays as it was, away from any world.
TEST(DrapeManager, AWorldThatGoesStopsItsCuts) {
    osg::ref_ptr<DrapedLayer> layer;
    {
        RecordingLoader loader;
        osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
        loader.purge();  // the queued tasks hold the world
        cullWithoutView(w.get());
        DrapedFixture fields;
        for (int k = 0; k < 400; ++k) fields.polygons.push_back(square(-10 + k * 0.1, -10 + k * 0.1, 5020));
        layer = makeDrapedLayer(w.get(), fields);
        w->addLocalNode(layer.get());
        osgUtil::UpdateVisitor update;
        layer->accept(update);
        w->getDrapeManager()->update(w->getDetailRefPoint());
        EXPECT_TRUE(w->getDrapeManager()->isBusy());
    }
    osgUtil::UpdateVisitor update;
    layer->accept(update);
    drapedDrawing(layer.get());
}

// The world reports that it has converged only once its draped data lies on the terrain, and again after draping
// that came later.
TEST(DrapeManager, TheWorldConvergesOnceItsDrapingIsDone) {
    FlatWorld flat(300);
    World* w = flat.world.get();
    osgUtil::UpdateVisitor update;
    const auto frame = [&] {
        testing::internal::CaptureStderr();
        w->accept(update);
        return countLinesStartingWith(testing::internal::GetCapturedStderr(), "Info : The world has converged");
    };
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(frame(), 0);
    DrapedFixture fixture;
    fixture.polygons = {square(100, 100, 1800)};
    osg::ref_ptr<DrapedLayer> layer = makeDrapedLayer(w, fixture);
    w->addLocalNode(layer.get());
    int reports = 0;
    for (int k = 0; k < 10000 && reports == 0; ++k) {
        reports = frame();
        if (reports == 0) {
            EXPECT_TRUE(drapedDrawing(layer.get()).triangles.empty() || w->getDrapeManager()->isBusy());
            w->getDrapeManager()->waitForResults(60);
        }
    }
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(drapedDrawing(layer.get()).triangles.empty());
    EXPECT_FALSE(w->getDrapeManager()->isBusy());
    EXPECT_EQ(frame(), 0);
}
