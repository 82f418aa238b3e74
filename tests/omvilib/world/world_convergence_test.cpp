// A world around a still reference point, paged by the real loader and update callback from a generated storage
// whose textures tell their level: after the loader goes idle every tile has the level its distance asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <osg/NodeVisitor>
#include <osg/Timer>
#include <string>
#include <thread>
#include <vector>

#include "omvilib/base/omviconfig.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldloader.h"
#include "omvilib/world/worldupdatecallback.h"
#include "support/demo_worlds.h"
#include "support/level_colour_world.h"
#include "support/loopback_http_server.h"
#include "support/memo_storage.h"
#include "support/recordingloader.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace {

constexpr int tiles = 5;
constexpr double idleTimeoutS = 120;
// Frames of the second idle period, in which nothing may be queued.
constexpr int restFrames = 50;
constexpr float eyeAboveGround = 200;
constexpr float shortMove = 150;
const char* const layer = "places";

// The real loader, with every task pushed counted.
class CountingLoader : public DataLoader {
public:
    explicit CountingLoader(WorldStorage* storage) : loader(storage) { loader.start(); }
    void pushTask(LoaderTask* task) override {
        ++pushed;
        loader.pushTask(task);
    }
    LoaderTask* popTask() override { return loader.popTask(); }
    void start() override { loader.start(); }
    void stop() override { loader.stop(); }
    void purge() override { loader.purge(); }
    int getTaskCount() override { return loader.getTaskCount(); }

    SerDataLoader loader;
    int pushed = 0;
};

template <typename Fn>
void forEachTile(World* w, Fn fn) {
    for (int u = w->getLLQuadC().u; u <= w->getURQuadC().u; ++u)
        for (int v = w->getLLQuadC().v; v <= w->getURQuadC().v; ++v)
            if (Quad* q = w->getQuad(QuadC(u, v))) fn(q);
}

bool anyTask(World* w) {
    bool any = false;
    forEachTile(w, [&](Quad* q) { any = any || q->hasLoaderTask("LoadDetails") || q->hasLoaderTask("LoadLayers"); });
    return any;
}

void frame(World* w) {
    osg::NodeVisitor nv(osg::NodeVisitor::UPDATE_VISITOR);
    (*w->getUpdateCallback())(w, &nv);
}

// Update traversals, as the viewer runs them, until no tile waits for a task; false on timeout.
bool runUntilIdle(World* w) {
    const osg::Timer_t start = osg::Timer::instance()->tick();
    do {
        frame(w);
        if (osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) > idleTimeoutS) return false;
        std::this_thread::yield();
    } while (anyTask(w));
    return true;
}

// What a tile lacks of the texture and heights of the level its distance from the reference point asks for, and of
// the visible layer where that level has layers; empty when it has all.
std::string missingOfItsLevel(World* w, Quad* q) {
    const DetailLevel* level = w->getDetailLevel(q);
    osg::ref_ptr<QuadSingle> fine = q->getFine();
    if (isTerminatorLevel(level)) return fine.valid() ? "a fine model beyond the last level" : "";
    if (!fine.valid()) return "no fine model";
    if (fine->getTextureResolution() != level->txtResolution)
        return "texture " + std::to_string(fine->getTextureResolution());
    if (fine->getQuadResolution() != level->hfResolution) return "heights " + std::to_string(fine->getQuadResolution());
    if (q->hasLayer(layer) != level->layers) return "layers";
    return "";
}

std::string where(Quad* q) { return std::to_string(q->getBase().x) + "," + std::to_string(q->getBase().y); }

// Every tile has its level.
void expectConverged(World* w) {
    forEachTile(w, [&](Quad* q) { EXPECT_EQ(missingOfItsLevel(w, q), "") << where(q); });
}

// The sweep over the demo world: eyes this far apart, at these heights.
constexpr int sweepStep = 250;
constexpr float sweepAltitudes[] = {300, 500, 800, 1200, 2000, 3000};
// A tile without a fine model gets the coarsest first and its own level next, so the third pass rests.
constexpr int passesToRest = 3;

// Applies what the loader finished, as the update callback does between passes.
void applyFinished(RecordingLoader& loader) {
    while (LoaderTask* task = loader.popTask()) {
        task->updateWorld();
        delete task;
    }
}

// Loads and applies what was queued, then runs detail passes the same way until one asks no tile for another
// level; false when none did within passesToRest.
bool comesToRest(World* w, RecordingLoader& loader) {
    for (int pass = 0; pass <= passesToRest; ++pass) {
        if (pass > 0) {
            w->updateDetailLevel();
            if (loader.pushedOf<LoadDetails>().empty()) return true;
        }
        loader.loadAll();
        applyFinished(loader);
    }
    return false;
}

// Every tile shows the terrain of the level its distance asks for.
void expectTerrainLevels(World* w, const std::string& where) {
    forEachTile(w, [&](Quad* q) {
        const DetailLevel* level = w->getDetailLevel(q);
        osg::ref_ptr<QuadSingle> fine = q->getFine();
        const std::string tile =
            where + " tile " + std::to_string(q->getBase().x) + "," + std::to_string(q->getBase().y);
        ASSERT_EQ(fine.valid(), !isTerminatorLevel(level)) << tile;
        if (!fine.valid()) return;
        EXPECT_EQ(fine->getQuadResolution(), level->hfResolution) << tile;
        EXPECT_EQ(fine->getTextureResolution(), level->txtResolution) << tile;
    });
}

class WorldConvergence : public testing::Test {
protected:
    void SetUp() override {
        registerTileReaderWriters();
        ASSERT_TRUE(LevelColourWorld::write(dir.path(), tiles));
        OmviConfig::getInstance()->addLayer(layer);
    }
    void TearDown() override { OmviConfig::getInstance()->removeLayer(layer); }

    TempDir dir;
};

}  // namespace

TEST_F(WorldConvergence, StillCameraGetsEveryLevelAndThenQueuesNothing) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage(LevelColourWorld::name, dir.path());
    CountingLoader loader(storage.get());
    osg::ref_ptr<World> w = new World(LevelColourWorld::name, LevelColourWorld::tileSize, &loader);
    const float middle = 2.5f * LevelColourWorld::tileSize;
    const osg::Vec3f eye(LevelColourWorld::x0 + middle, LevelColourWorld::y0 + middle,
                         LevelColourWorld::terrainHeight + eyeAboveGround);
    ASSERT_TRUE(w->setup(eye, nullptr, storage->getCoarseHeights(), storage->getCoarseTexture()));

    for (const osg::Vec3f& at : {eye, eye + osg::Vec3f(shortMove, 0, 0)}) {
        w->setDetailRefPoint(at);
        ASSERT_TRUE(runUntilIdle(w.get()));
        expectConverged(w.get());
        // The tile under the camera has the finest texture of the set.
        EXPECT_EQ(w->getQuad(at.x(), at.y())->getFine()->getTextureResolution(),
                  w->getCurrentDetailLevelSet()->levels[0].txtResolution);

        const int pushed = loader.pushed;
        for (int i = 0; i < restFrames; ++i) frame(w.get());
        EXPECT_EQ(loader.pushed, pushed) << "tasks queued at rest";
        EXPECT_EQ(loader.getTaskCount(), 0);
    }
}

// A server that holds back the textures of some tiles (their head sent, then nothing) for far longer than the test
// may take: the other tiles still reach their levels, so that the time they take does not depend on the stall time.
TEST_F(WorldConvergence, ServedWorldConvergesAroundTexturesTheServerHoldsBack) {
    ScopedEnv stall("OMVI_HTTP_STALL", "3600");
    ScopedEnv deadline("OMVI_HTTP_DEADLINE", "3600");
    TempDir cache;
    ScopedEnv cacheUnder("TEMP", cache.path());
    // Tiles apart from the middle one, under the reference point.
    const std::vector<std::string> heldCorners = {"-520000-81000.jpg", "-522000-83000.jpg"};
    const auto held = [&heldCorners](const std::string& path) {
        return std::any_of(heldCorners.begin(), heldCorners.end(), [&path](const std::string& corner) {
            return path.size() >= corner.size() &&
                   path.compare(path.size() - corner.size(), corner.size(), corner) == 0;
        });
    };
    osg::ref_ptr<WorldStorage> storage;
    std::unique_ptr<SerDataLoader> loader;
    osg::ref_ptr<World> w;
    auto server = std::make_unique<LoopbackHttpServer>([this, &held](const std::string& request) {
        const std::string path = LoopbackHttpServer::requestPath(request);
        const std::string body = readFile(dir.path() + path);
        if (body.empty()) return LoopbackHttpServer::Reply{{LoopbackHttpServer::response(404, "")}};
        if (!held(path)) return LoopbackHttpServer::Reply{{LoopbackHttpServer::response(200, body)}};
        return LoopbackHttpServer::Reply{
            {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body},
            false,
            false,
            std::chrono::hours(1)};
    });
    storage = WorldStorage::createFromURL(LevelColourWorld::name, "http://127.0.0.1:" + std::to_string(server->port()));
    loader = std::make_unique<SerDataLoader>(storage.get());
    loader->start();
    w = new World(LevelColourWorld::name, LevelColourWorld::tileSize, loader.get());
    const float middle = 2.5f * LevelColourWorld::tileSize;
    const osg::Vec3f eye(LevelColourWorld::x0 + middle, LevelColourWorld::y0 + middle,
                         LevelColourWorld::terrainHeight + eyeAboveGround);
    ASSERT_TRUE(w->setup(eye, nullptr, storage->getCoarseHeights(), storage->getCoarseTexture()));
    w->setDetailRefPoint(eye);

    const auto others = [&] {
        std::string missing;
        forEachTile(w.get(), [&](Quad* q) {
            const std::string corner = "-" + std::to_string(static_cast<int>(q->getBase().x)) + "-" +
                                       std::to_string(static_cast<int>(q->getBase().y)) + ".jpg";
            const std::string lacks = held(corner) ? "" : missingOfItsLevel(w.get(), q);
            if (!lacks.empty()) missing += where(q) + ": " + lacks + "\n";
        });
        return missing;
    };
    const osg::Timer_t start = osg::Timer::instance()->tick();
    std::string missing;
    do {
        frame(w.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        missing = others();
    } while (!missing.empty() && osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) < idleTimeoutS);
    EXPECT_EQ(missing, "");
    // The held tiles still wait for their textures.
    int waiting = 0;
    forEachTile(w.get(), [&](Quad* q) { waiting += q->hasLoaderTask("LoadDetails") ? 1 : 0; });
    EXPECT_EQ(waiting, static_cast<int>(heldCorners.size()));
    // Gone, the server ends the held replies, and the loader's workers can end.
    testing::internal::CaptureStderr();
    server.reset();
    EXPECT_TRUE(runUntilIdle(w.get()));
    testing::internal::GetCapturedStderr();
}

// Eyes every 250 m over the whole demo world at one height (the detail pass takes only the eye, so a level view
// and one straight down ask for the same): wherever the camera stops, the tiles settle within a few passes on the
// level their distance asks for, and stay there.
class WorldRest : public testing::TestWithParam<float> {};

TEST_P(WorldRest, EveryEyeOverTheDemoWorldComesToRest) {
    registerTileReaderWriters();
    const DemoWorld demo = demoWorld();
    osg::ref_ptr<WorldStorage> storage = new MemoStorage(new LocalStorage(demoWorldName, demo.path));
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    osg::ref_ptr<osg::Image> coarseTexture = storage->getCoarseTexture();
    ASSERT_TRUE(coarse.valid()) << demo.path;
    RecordingLoader loader(storage.get());
    osg::ref_ptr<World> w = new World(demoWorldName, 1000, &loader);
    const int steps = demo.tiles * 1000 / sweepStep;
    const auto eyeAt = [&](int i, int j) {
        // To and fro, so that each eye starts from the tiles that its neighbour left.
        const int row = i % 2 == 0 ? j : steps - j;
        return osg::Vec3f(demo.x0 + i * sweepStep, demo.y0 + row * sweepStep, GetParam());
    };
    ASSERT_TRUE(w->setup(eyeAt(0, 0), nullptr, coarse.get(), coarseTexture.get()));
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j) {
            const osg::Vec3f eye = eyeAt(i, j);
            const std::string where = "eye (" + std::to_string(eye.x()) + ", " + std::to_string(eye.y()) + ", " +
                                      std::to_string(eye.z()) + ")";
            w->setDetailRefPoint(eye);
            ASSERT_TRUE(comesToRest(w.get(), loader)) << where;
            ASSERT_NO_FATAL_FAILURE(expectTerrainLevels(w.get(), where));
        }
}

INSTANTIATE_TEST_SUITE_P(Heights, WorldRest, testing::ValuesIn(sweepAltitudes),
                         [](const testing::TestParamInfo<float>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "m";
                         });
