// A world over the tiny demo world, paged by a real loader thread from a local directory and over HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <osg/NodeVisitor>
#include <osg/Timer>
#include <thread>

#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldupdatecallback.h"
#include "support/demo_worlds.h"
#include "support/scoped_env.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"

namespace {

constexpr double IDLE_TIMEOUT_S = 120;

bool anyPending(World* w, bool detailsOnly = false) {
    for (int u = w->getLLQuadC().u; u <= w->getURQuadC().u; ++u)
        for (int v = w->getLLQuadC().v; v <= w->getURQuadC().v; ++v)
            if (Quad* q = w->getQuad(QuadC(u, v)))
                if (q->hasLoaderTask("LoadDetails") || (!detailsOnly && q->hasLoaderTask("LoadLayers"))) return true;
    return false;
}

// Runs update traversals until every task is loaded, applied and deleted; false on timeout.
bool pumpUntilIdle(World* w) {
    const osg::Timer_t start = osg::Timer::instance()->tick();
    osg::NodeVisitor nv(osg::NodeVisitor::UPDATE_VISITOR);
    while (anyPending(w)) {
        (*w->getUpdateCallback())(w, &nv);
        if (osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) > IDLE_TIMEOUT_S) return false;
        std::this_thread::yield();
    }
    return true;
}

// Lets the world refine pass after pass, as the viewer's periodic update does, until it asks for nothing more.
bool refine(World* w) {
    for (int pass = 0; pass < 10; ++pass) {
        if (!pumpUntilIdle(w)) return false;
        w->updateDetailLevel();
        // Tiles without visible layers ask for them again in every pass; only the terrain settles.
        if (!anyPending(w, true)) return pumpUntilIdle(w);
    }
    return false;
}

struct Resolutions {
    int hf, txt;
};

Resolutions fineOf(World* w, int u, int v) {
    osg::ref_ptr<QuadSingle> fine = w->getQuad(QuadC(u, v))->getFine();
    return fine.valid() ? Resolutions{fine->getQuadResolution(), fine->getTextureResolution()} : Resolutions{0, 0};
}

// Centre of tile (du, dv) of the tiny world, 50 m above its terrain.
osg::Vec3f above(World* w, const DemoWorld& tiny, int du, int dv) {
    const float x = tiny.x0 + 1000 * du + 500, y = tiny.y0 + 1000 * dv + 500;
    return osg::Vec3f(x, y, static_cast<float>(w->getTerrainHeight(x, y)) + 50);
}

void expectFine(World* w, const DemoWorld& tiny, int eyeU, int eyeV) {
    for (int du = 0; du < tiny.tiles; ++du)
        for (int dv = 0; dv < tiny.tiles; ++dv) {
            const QuadC q = w->getQuadFromPoint(tiny.x0 + 1000.0 * du + 1, tiny.y0 + 1000.0 * dv + 1);
            const Resolutions r = fineOf(w, q.u, q.v);
            // The eye's tile takes the 500 m row of set 0, its neighbours the 1000 m row.
            const bool eye = du == eyeU && dv == eyeV;
            EXPECT_EQ(r.hf, eye ? 80 : 40) << du << "," << dv;
            EXPECT_EQ(r.txt, eye ? 256 : 128) << du << "," << dv;
        }
}

void pageAcross(WorldStorage* storage) {
    registerTileReaderWriters();
    const DemoWorld tiny = tinyWorld();
    SerDataLoader loader(storage);
    loader.start();
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    osg::ref_ptr<osg::Image> coarseTexture = storage->getCoarseTexture();
    ASSERT_TRUE(coarse.valid());
    osg::ref_ptr<World> w = new World(demoWorldName, 1000, &loader);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(w->setup(osg::Vec3f(tiny.x0 + 500, tiny.y0 + 500, nan), nullptr, coarse.get(), coarseTexture.get()));
    ASSERT_TRUE(refine(w.get()));
    expectFine(w.get(), tiny, 0, 0);

    w->setDetailRefPoint(above(w.get(), tiny, 1, 1));
    ASSERT_TRUE(refine(w.get()));
    expectFine(w.get(), tiny, 1, 1);
    EXPECT_EQ(loader.getTaskCount(), 0);
}

}  // namespace

TEST(WorldPaging, LocalStorage) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage(demoWorldName, tinyWorld().path);
    pageAcross(storage.get());
}

TEST(WorldPaging, HttpThroughTheCache) {
    TempDir temp;
    ScopedEnv cacheUnder("TEMP", temp.path());
    StaticHttpServer server(tinyWorld().path);
    ASSERT_NE(server.port(), 0);
    osg::ref_ptr<WorldStorage> storage =
        WorldStorage::createFromURL(demoWorldName, "http://127.0.0.1:" + std::to_string(server.port()));
    pageAcross(storage.get());
    EXPECT_FALSE(std::filesystem::is_empty(temp.file("omvi-cache")));
}
