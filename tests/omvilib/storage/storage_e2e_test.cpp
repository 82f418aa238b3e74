// A storage served by a real static HTTP server, read through the cache, then from the cache alone.
#include <gtest/gtest.h>

#include <cstring>
#include <osg/Texture>

#include "omvilib/base/xputils.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/storage.h"
#include "support/demo_worlds.h"
#include "support/scoped_env.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"

namespace {

// Corner of the one height and texture tile read in both passes; 520000 in the last check is the
// next tile east at size 1000, so it is never fetched and never cached.
const Coords::GaussKr tile{519000, 80000};

void expectSameImage(osg::Image* got, osg::Image* want, const char* what) {
    ASSERT_NE(got, nullptr) << what;
    ASSERT_NE(want, nullptr) << what;
    EXPECT_EQ(got->s(), want->s()) << what;
    EXPECT_EQ(got->t(), want->t()) << what;
    // Checked as an assertion so that the memcmp below never reads past the shorter buffer when
    // the sizes differ.
    ASSERT_EQ(got->getTotalSizeInBytes(), want->getTotalSizeInBytes()) << what;
    EXPECT_EQ(std::memcmp(got->data(), want->data(), got->getTotalSizeInBytes()), 0) << what;
}

void expectSameHeights(osg::HeightField* got, osg::HeightField* want, const char* what) {
    ASSERT_NE(got, nullptr) << what;
    ASSERT_NE(want, nullptr) << what;
    ASSERT_EQ(got->getNumColumns(), want->getNumColumns()) << what;
    EXPECT_EQ(got->getOrigin(), want->getOrigin()) << what;
    // The height vectors are compared whole, so a difference in rows shows up here even though
    // only the column count is asserted.
    EXPECT_EQ(got->getFloatArray()->asVector(), want->getFloatArray()->asVector()) << what;
}

// Reads tiles, textures, the coarse model, a layer document, an image and a textured model through the storage
// and compares them with the same items read from the directory the server serves.
void expectLikeTheDirectory(WorldStorage& storage, WorldStorage& local) {
    osg::ref_ptr<osg::HeightField> quad = storage.getQuad(80, 1000, tile), localQuad = local.getQuad(80, 1000, tile);
    expectSameHeights(quad, localQuad, "height tile");
    osg::ref_ptr<osg::Image> texture = storage.getTexture(32, 1000, tile),
                             localTexture = local.getTexture(32, 1000, tile);
    expectSameImage(texture, localTexture, "texture tile");
    osg::ref_ptr<osg::HeightField> coarse = storage.getCoarseHeights(), localCoarse = local.getCoarseHeights();
    expectSameHeights(coarse, localCoarse, "coarse model");
    osg::ref_ptr<osg::Image> coarseTexture = storage.getCoarseTexture(), localCoarseTexture = local.getCoarseTexture();
    expectSameImage(coarseTexture, localCoarseTexture, "coarse texture");
    const std::string layer = storage.getLayer("buildings", 1000, tile);
    ASSERT_FALSE(layer.empty());
    // A layer comes back as a file name, not as contents, so both files are read and compared byte
    // for byte.
    EXPECT_EQ(readFile(layer), readFile(local.getLayer("buildings", 1000, tile)));
    osg::ref_ptr<osg::Image> smoke = storage.getImage("smoke.rgb"), localSmoke = local.getImage("smoke.rgb");
    expectSameImage(smoke, localSmoke, "image");

    // The texture is fetched before the model that names it; the check at the end fails if the
    // model's texture was not found in the cache.
    storage.getModelTexture("church.jpg");
    osg::ref_ptr<osg::Node> church = storage.getModel("church.osg");
    ASSERT_NE(church, nullptr);
    osg::StateSet* state = church->getStateSet();
    ASSERT_NE(state, nullptr);
    // The cast yields null if unit 0 holds no texture, and the assertion below then stops the
    // test.
    const osg::Texture* churchTexture =
        dynamic_cast<const osg::Texture*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(churchTexture, nullptr);
    EXPECT_NE(churchTexture->getImage(0), nullptr) << "the model's texture was not found in the cache";
}

}  // namespace

TEST(StorageEndToEnd, ServedStorageThenCacheAlone) {
    registerTileReaderWriters();
    const DemoWorld world = tinyWorld();
    ASSERT_TRUE(xpIsDirectory(world.path)) << "the build generates the tiny world: " << world.path;
    TempDir temp;
    // Pointing TEMP at the temporary directory puts the cache there, so it starts empty and is
    // removed with the directory.
    ScopedEnv cacheUnder("TEMP", temp.path());
    osg::ref_ptr<WorldStorage> local = new LocalStorage(demoWorldName, world.path);

    StaticHttpServer server(std::string(OMVI_BINARY_DIR));
    // A port of zero means the server process did not start.
    ASSERT_NE(server.port(), 0) << "python3 -m http.server did not start";
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/tiny-world";
    {
        // The served storage goes out of scope before the server stops, so the next storage cannot
        // reuse any state it held in memory.
        osg::ref_ptr<WorldStorage> served = WorldStorage::createFromURL(demoWorldName, url);
        expectLikeTheDirectory(*served, *local);
    }

    server.stop();
    // The same URL maps to the same cache folder, so every item fetched in the first pass must now
    // come from disk alone.
    osg::ref_ptr<WorldStorage> cached = WorldStorage::createFromURL(demoWorldName, url);
    expectLikeTheDirectory(*cached, *local);
    // Nothing else can be had now.
    testing::internal::CaptureStderr();
    // With no server and no cached file, the read returns null and a fetch warning appears on
    // stderr.
    EXPECT_EQ(cached->getQuad(80, 1000, Coords::GaussKr(520000, 80000)), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning : Error occurred while fetching"),
              std::string::npos);
}
