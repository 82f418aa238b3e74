// The real viewer on storages whose images and models crash, hang or exhaust the scene library's decoders once they
// are past the cheap checks: its decoding helpers take the blow. The viewer stays up and small, converges, and
// logs an ERROR naming each file that its helper could not decode; what a helper did decode (without the sanitizers
// a decoder that reads past its data may do so without harm) is used; a file fetched over HTTP that no helper can
// decode leaves the cache, so that the next start, with the server gone, starts and converges too.
#include <gtest/gtest.h>

#include <filesystem>

#include "omvilib/storage/storage.h"
#include "support/decoder_inputs.h"
#include "support/demo_worlds.h"
#include "support/hostile_model.h"
#include "support/log_lines.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/viewer_window_test.h"

namespace {

constexpr double convergeTimeout = 300;
// The viewer takes about 0.2 GB on the tiny world; in its own process each of these files took gigabytes or ended
// it.
constexpr long peakMemoryLimitKb = 1536L * 1024;

// What each of the tiny world's models becomes: a text model that names one hostile model (by its index in
// hostileModels()), or with noHostileModel one that names a hostile image as its texture.
constexpr int noHostileModel = -1;
struct ModelRound {
    int skyDome, church, info;
};

// The texture that TGA reader reads past its short runs: a sanitizer ends the helper, a plain build may decode it
// without harm.
constexpr const char* shortRunsTexture = "short.tga";

const struct ModelSlot {
    const char* name;
    int ModelRound::*hostile;
    const char* texture;
} modelSlots[] = {{"skydome2.osg", &ModelRound::skyDome, shortRunsTexture},
                  {"church.osg", &ModelRound::church, "church.jpg"},
                  {"info.osg", &ModelRound::info, shortRunsTexture}};

// A linked copy of the tiny world with the start tile's textures, the smoke image and the church's texture made
// hostile images, a TGA with short runs beside the models, and the models as the round says.
bool writeStorage(const std::string& root, const ModelRound& round) {
    if (!linkStorageCopy(tinyWorld().path, root)) return false;
    for (const std::string& path : startTileTextures(root)) {
        if (!replaceFile(path, jpegHidingItsFrame(30000))) return false;
    }
    const std::string models = root + "/models/";
    if (!replaceFile(root + "/images/smoke.rgb", rgbWithOverflowingRuns()) ||
        !replaceFile(models + "church.jpg", jpegHidingItsFrame(30000)) ||
        !writeFile(models + shortRunsTexture, tgaWithShortRuns()))
        return false;
    const std::vector<HostileModelCase> hostile = hostileModels();
    for (const ModelSlot& slot : modelSlots) {
        if (round.*slot.hostile == noHostileModel) {
            if (!replaceFile(models + slot.name, osgTextModel({slot.texture}))) return false;
            continue;
        }
        const HostileModelCase& c = hostile[round.*slot.hostile];
        for (const auto& [name, bytes] : c.files) {
            if (!writeFile(models + name, bytes)) return false;
        }
        if (!replaceFile(models + slot.name, osgTextModel({}, {c.model}))) return false;
    }
    return true;
}

void expectAliveSmallAndConverged(ViewerRun& run) {
    ASSERT_TRUE(run.waitForConverged(1, convergeTimeout)) << run.stderrText();
    EXPECT_TRUE(run.process.running());
    const long peakKb = run.process.peakMemoryKb();
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, peakMemoryLimitKb);
}

}  // namespace

class DecodeHelpersEndToEnd : public ViewerWindowTest, public testing::WithParamInterface<ModelRound> {};

TEST_P(DecodeHelpersEndToEnd, HostileFilesCostOnlyThemselves) {
    const std::string root = temp.file("storage");
    ASSERT_TRUE(writeStorage(root, GetParam()));
    ASSERT_NO_FATAL_FAILURE(launch(root, {"--layers", "buildings,models,weather,places,restaurants"}));
    ASSERT_NO_FATAL_FAILURE(expectAliveSmallAndConverged(*run));
    const std::string err = closeWindow();
    int textures = 0;
    for (const std::string& path : startTileTextures(root)) textures += countOccurrences(err, "'" + path + "'");
    EXPECT_GE(textures, 1) << err;
    // Each building asks for the smoke image: it is decoded once.
    EXPECT_EQ(countOccurrences(err, "smoke.rgb'"), 1) << err;
    // A model fails whole when one of its files fails: the ERROR names the model, or the nested model that a
    // bound refused. One whose decoder reads past its data may decode without harm and is then used: the sky dome
    // gets it (and says that it holds no geometry).
    const ModelRound& round = GetParam();
    const std::vector<HostileModelCase> hostile = hostileModels();
    for (const ModelSlot& slot : modelSlots) {
        const int index = round.*slot.hostile;
        const std::string model = slot.name;
        int named = countOccurrences(err, model + "'");
        if (index != noHostileModel) named += countOccurrences(err, hostile[index].model + "'");
        const bool mayDecode =
            index == noHostileModel ? std::string(slot.texture) == shortRunsTexture : hostile[index].mayDecode;
        if (!mayDecode) {
            EXPECT_GE(named, 1) << model << "\n" << err;
        }
        if (model == "skydome2.osg") {
            const bool used = countOccurrences(err, "Sky dome model \"" + model + "\" is not a group") == 1;
            EXPECT_NE(named >= 1, used) << model << "\n" << err;
        }
    }
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
}

// Each hostile model but the truncated text model, which its reader refuses when another model names it (the
// decoding tests read it directly), and the hostile textures of the three models; then the 2^30 array and the inline
// image as .ive, the inline image as .osgt.
INSTANTIATE_TEST_SUITE_P(FourRounds, DecodeHelpersEndToEnd,
                         testing::Values(ModelRound{noHostileModel, noHostileModel, 4}, ModelRound{2, 1, 0},
                                         ModelRound{3, noHostileModel, noHostileModel}, ModelRound{7, 6, 8}));

using DecodeHelpersOverHttp = ViewerWindowTest;

TEST_F(DecodeHelpersOverHttp, ACachedFileNoHelperDecodesIsRemovedAndTheNextStartConverges) {
    TempDir served;
    ASSERT_TRUE(linkStorageCopy(tinyWorld().path, served.path()));
    const std::string bomb = jpegHidingItsFrame(30000);
    for (const std::string& path : startTileTextures(served.path())) ASSERT_TRUE(replaceFile(path, bomb));
    auto server = std::make_unique<StaticHttpServer>(served.path());
    ASSERT_NE(server->port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port());
    const std::string cache = temp.file("omvi-cache/" + CacheStorage::folderName("127.0.0.1", server->port(), "/"));
    ASSERT_NO_FATAL_FAILURE(launch(url, {}));
    ASSERT_NO_FATAL_FAILURE(expectAliveSmallAndConverged(*run));
    const std::string first = closeWindow();
    EXPECT_GE(countOccurrences(first, "Cannot decode the cached file '" + cache), 1) << first;
    std::vector<std::string> textures;
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
        const std::string name = entry.path().filename().string();
        if (name.find("-txt-") != std::string::npos) textures.push_back(entry.path().string());
        EXPECT_NE(readFile(entry.path().string()), bomb) << name << " stayed in the cache";
    }
    ASSERT_FALSE(textures.empty());

    // An earlier version kept such a file; the server is gone now.
    server.reset();
    for (const std::string& path : textures) ASSERT_TRUE(replaceFile(path, bomb));
    ASSERT_NO_FATAL_FAILURE(launch(url, {}));
    ASSERT_NO_FATAL_FAILURE(expectAliveSmallAndConverged(*run));
    const std::string second = closeWindow();
    EXPECT_GE(countOccurrences(second, "Cannot decode the cached file '" + cache), 1) << second;
    EXPECT_EQ(countLinesStartingWith(second, "FATAL"), 0) << second;
}
