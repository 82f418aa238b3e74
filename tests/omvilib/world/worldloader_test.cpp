/*
 * Tests for the LoadDetails and LoadLayers tasks on a small test world built around a fixed eye
 * position. Each test builds a Fixture and runs tasks synchronously through setStorage, load and
 * optionally updateWorld, as the loader would. The storage is scripted with lambdas that build
 * textures and height fields and count calls. The checks cover the tile's fine model, its layers
 * and task registration, the storage call counters and the captured warning text.
 */
#include "omvilib/world/worldloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <osg/observer_ptr>

#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"
#include "support/tile_storage.h"

namespace {

// The eye sits over tile (2,2), whose fine model has its base at 2000,2000 in the tests below.
const osg::Vec3f centre(2500, 2500, 400);

// Members initialise in declaration order: the loader needs the storage and the world needs the
// loader, so this order must be kept.
struct Fixture {
    osg::ref_ptr<TileStorage> storage = new TileStorage;
    RecordingLoader loader{storage.get()};
    osg::ref_ptr<World> world = makeTestWorld(&loader, centre);
    Fixture() {
        // Discards the tasks makeTestWorld queued, so a test sees only what it pushes itself.
        loader.dropPushed();
        // The default texture is a square resol by resol image of one colour; release hands the
        // only reference to the caller.
        storage->texture = [](int resol, int, const Coords::GaussKr&) {
            return makeRgbaImage(resol, resol, 1, 2, 3, 255).release();
        };
        // The default height field is flat at 320, lies at the requested tile base and has the
        // requested resolution.
        storage->quad = [](int resol, int, const Coords::GaussKr& base) {
            return flatTileField(base.x, base.y, resol, 320).release();
        };
    }
    // Runs a task as the loader would: pushed, loaded, applied, deleted.
    template <typename T>
    void run(T* task, bool apply = true) {
        // Owning the task here deletes it when run returns, whether or not it was applied.
        std::unique_ptr<T> owned(task);
        owned->setStorage(storage.get());
        owned->load();
        // Passing apply as false lets a test look at a task that has loaded but not touched the
        // world.
        if (apply) owned->updateWorld();
    }
    Quad* tile(int u, int v) { return world->getQuad(QuadC(u, v)); }
};

osg::ref_ptr<Layer> namedLayer(const std::string& name) {
    osg::ref_ptr<Layer> layer = new Layer;
    layer->setName(name);
    return layer;
}

}  // namespace

TEST(LoadDetails, TerminatorDropsTheFineModelAndItsLayers) {
    Fixture f;
    Quad* q = f.tile(2, 2);
    const DetailLevel* terminator = &detailLevelsXDSL[5];
    // With no fine model there is nothing to drop, and the run must not fail.
    f.run(new LoadDetails(q, f.world.get(), terminator, 1, -1));  // no fine model: nothing
    EXPECT_FALSE(q->hasFine());
    q->setFine(flatFineModel(2000, 2000, 10, 32, 300).get());
    q->addLayer(namedLayer("buildings").get());
    // With a fine model and a layer present, the terminator run removes both without fetching any
    // texture.
    f.run(new LoadDetails(q, f.world.get(), terminator, 1, -1));
    EXPECT_FALSE(q->hasFine());
    EXPECT_FALSE(q->hasLayers());
    EXPECT_EQ(f.storage->textureCalls, 0);
}

TEST(LoadDetails, LevelTheTileHasMakesNoStorageCall) {
    Fixture f;
    Quad* q = f.tile(2, 2);
    // The model is built at the resolutions the test expects level 0 to have, so the task finds
    // nothing to fetch.
    q->setFine(flatFineModel(2000, 2000, 80, 256, 300).get());
    f.run(new LoadDetails(q, f.world.get(), &detailLevelsXDSL[0], 3, 0));
    EXPECT_EQ(f.storage->textureCalls, 0);
    EXPECT_EQ(f.storage->quadCalls, 0);
}

TEST(LoadDetails, WithoutLevelLoadsTheLevelOfTheTilesDistance) {
    Fixture f;
    Quad* q = f.tile(0, 2);  // 1500 m from the eye: the 2000 m row
    // With a null level, the task picks the level from the tile's distance. The constructor
    // already registers the task on the tile, as the next check shows.
    auto* task = new LoadDetails(q, f.world.get(), nullptr, 3, 0);
    EXPECT_TRUE(q->hasLoaderTask("LoadDetails"));
    f.run(task);
    EXPECT_TRUE(q->hasFine(20, 64, 1));
    EXPECT_FALSE(q->hasLoaderTask("LoadDetails"));
    // 320 is the height the Fixture's default height-field generator writes.
    EXPECT_FLOAT_EQ(q->getTerrainHeight(500, 2500), 320);
}

TEST(LoadDetails, MissingOrUnfitTilesBuildNothing) {
    const struct {
        const char* what;
        bool texture;
        TileStorage::TileFn quad;
        const char* log;
        int wantQuadCalls;
    } cases[] = {
        {"no texture", false, nullptr, "Warning : Failed loading texture.\n\n", 0},
        {"no height field", true, nullptr, "Warning : Failed loading height field.\n", 1},
        {"origin 0.2 m off", true,
         [](int resol, int, const Coords::GaussKr& b) { return flatTileField(b.x + 0.2, b.y, resol, 1).release(); },
         "Warning : Failed loading height field.\n", 1},
        {"41 columns at 80", true,
         [](int, int, const Coords::GaussKr& b) { return flatTileField(b.x, b.y, 40, 1).release(); },
         "Warning : Failed loading height field.\n", 1},
        {"81 columns, 40 rows", true,
         [](int, int, const Coords::GaussKr& b) {
             return makeHeightField(81, 40, b.x, b.y, 12.5f, [](int, int) { return 1.0f; }).release();
         },
         "Warning : Failed loading height field.\n", 1},
    };
    // Each case gets a fresh Fixture, so the storage counters start at zero.
    for (const auto& c : cases) {
        Fixture f;
        osg::observer_ptr<osg::Image> texture;
        // The image is kept in an observer_ptr, which goes invalid once the last reference is
        // dropped. This shows that a failed tile frees its texture.
        f.storage->texture = [&](int resol, int, const Coords::GaussKr&) -> osg::Object* {
            if (!c.texture) return nullptr;
            osg::Image* image = makeRgbaImage(resol, resol, 1, 2, 3, 255).release();
            texture = image;
            return image;
        };
        f.storage->quad = c.quad;
        Quad* q = f.tile(2, 2);
        testing::internal::CaptureStderr();
        f.run(new LoadDetails(q, f.world.get(), &detailLevelsXDSL[0], 3, 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
        // In the no-texture case, a count of 0 shows the height field is never requested once the
        // texture fails.
        EXPECT_EQ(f.storage->quadCalls, c.wantQuadCalls) << c.what;
        EXPECT_FALSE(q->hasFine()) << c.what;
        EXPECT_FALSE(texture.valid()) << c.what;  // released
    }
}

// A storage that fails every tile (a server gone) is reported once, not once per tile and pass; after a tile
// loads, the next failure is reported again.
TEST(LoadDetails, RepeatedFailuresAreLoggedOnceUntilATileLoads) {
    Fixture f;
    bool textures = false;
    f.storage->texture = [&](int resol, int, const Coords::GaussKr&) -> osg::Object* {
        return textures ? makeRgbaImage(resol, resol, 1, 2, 3, 255).release() : nullptr;
    };
    // One pass runs LoadDetails on the five tiles of row 2 and returns whatever they wrote to
    // stderr.
    const auto pass = [&f] {
        testing::internal::CaptureStderr();
        for (int u = 0; u < 5; ++u) f.run(new LoadDetails(f.tile(u, 2), f.world.get(), &detailLevelsXDSL[0], 3, 0));
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(pass(), "Warning : Failed loading texture.\n\n");
    EXPECT_EQ(pass(), "");
    textures = true;
    EXPECT_EQ(pass(), "");
    // Clearing the fine models makes the next pass load every tile again, instead of finding them
    // already done.
    for (int u = 0; u < 5; ++u) f.tile(u, 2)->clearFine();
    textures = false;
    EXPECT_EQ(pass(), "Warning : Failed loading texture.\n\n");
}

TEST(LoadLayers, PriorityIsAlwaysLayers) {
    Fixture f;
    std::unique_ptr<LoadLayers> task(new LoadLayers(f.tile(2, 2), f.world.get(), 10, {"buildings"}));
    // The static priority is fixed by the task type, while the dynamic one is the value given to
    // the constructor.
    EXPECT_EQ(task->staticPriority(), PRIORITY_LAYERS);
    EXPECT_EQ(task->dynamicPriority(), 10);
}

TEST(LoadLayers, BuildsOnlyMissingLayersAndAddsThemToFineTiles) {
    Fixture f;
    Quad* q = f.tile(2, 2);
    q->setFine(flatFineModel(2000, 2000, 10, 32, 300).get());
    q->addLayer(namedLayer("places").get());
    // "places" is already on the tile, so only "buildings" should reach storage.
    f.run(new LoadLayers(q, f.world.get(), 0, {"buildings", "places"}));
    EXPECT_EQ(f.storage->layerCalls, std::vector<std::string>{"buildings"});
    EXPECT_TRUE(q->hasLayer("buildings"));  // an empty layer of the requested name
    EXPECT_FALSE(q->hasLoaderTask("LoadLayers"));

    // The tile loses its fine model before the update: nothing is added.
    Quad* other = f.tile(2, 3);
    other->setFine(flatFineModel(2000, 3000, 10, 32, 300).get());
    // The steps are run by hand so the fine model can be cleared between load and updateWorld.
    std::unique_ptr<LoadLayers> task(new LoadLayers(other, f.world.get(), 0, {"buildings"}));
    task->setStorage(f.storage.get());
    task->load();
    other->clearFine();
    task->updateWorld();
    EXPECT_FALSE(other->hasLayers());
}

TEST(LoadLayers, LevelWithoutLayersBuildsNothing) {
    Fixture f;
    Quad* corner = f.tile(0, 0);  // 2121 m: the 4000 m row shows no layers
    corner->setFine(flatFineModel(0, 0, 10, 32, 300).get());
    f.run(new LoadLayers(corner, f.world.get(), 0, {"buildings"}));
    EXPECT_TRUE(f.storage->layerCalls.empty());
    EXPECT_FALSE(corner->hasLayers());
}
