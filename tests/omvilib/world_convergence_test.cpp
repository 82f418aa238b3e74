// A world around a still reference point, paged by the real loader and update callback from a generated storage
// whose textures tell their level: after the loader goes idle every tile has the level its distance asks for.
#include <gtest/gtest.h>

#include <osg/NodeVisitor>
#include <osg/Timer>
#include <thread>

#include "omvilib/dataloader.h"
#include "omvilib/detaillevel.h"
#include "omvilib/omviconfig.h"
#include "omvilib/quad.h"
#include "omvilib/quadsingle.h"
#include "omvilib/readerwritersupport.h"
#include "omvilib/storage.h"
#include "omvilib/world.h"
#include "omvilib/worldupdatecallback.h"
#include "support/level_colour_world.h"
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

// Every tile shows the texture and heights of the level its distance from the reference point asks for, and
// the visible layer where that level has layers.
void expectConverged(World* w) {
    forEachTile(w, [&](Quad* q) {
        const DetailLevel* level = w->getDetailLevel(q);
        osg::ref_ptr<QuadSingle> fine = q->getFine();
        const std::string where = std::to_string(q->getBase().x) + "," + std::to_string(q->getBase().y);
        if (isTerminatorLevel(level)) {
            EXPECT_FALSE(fine.valid()) << where;
            return;
        }
        ASSERT_TRUE(fine.valid()) << where;
        EXPECT_EQ(fine->getTextureResolution(), level->txtResolution) << where;
        EXPECT_EQ(fine->getQuadResolution(), level->hfResolution) << where;
        EXPECT_EQ(q->hasLayer(layer), level->layers) << where;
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
