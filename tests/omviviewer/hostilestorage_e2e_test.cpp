// The real viewer on a served storage whose sky dome model names a script, files of another server and files
// outside its folder: it reads none of them, runs nothing, asks the other server nothing and keeps running. On a
// storage of images whose headers declare gigabytes it decodes none of them, converges and stays small.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "omvilib/base/xputils.h"
#include "omvilib/storage/storage.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/hostile_images.h"
#include "support/hostile_model.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/viewer_window_test.h"

namespace {

constexpr double readTimeout = 120;
constexpr double convergeTimeout = 300;
// The viewer takes about 0.2 GB on the tiny world; the hostile images asked for several each.
constexpr long peakMemoryLimitKb = 1536L * 1024;

// A storage tree of the tiny world whose models folder holds the hostile model's files instead of the sky dome;
// everything else is linked to the built world.
bool writeHostileStorage(const std::string& root, const HostileModel& hostile) {
    const std::string world = tinyWorld().path;
    if (mkdir((root + "/models").c_str(), 0755) != 0) return false;
    for (const char* part : {"worlds", "images", "fonts"}) {
        if (symlink((world + "/" + part).c_str(), (root + "/" + part).c_str()) != 0) return false;
    }
    for (const auto& [name, bytes] : hostile.files()) {
        if (!writeFile(root + "/models/" + name, bytes)) return false;
    }
    return true;
}

// What the image storage replaced: the files read as they are asked for, and the names its sky dome gives.
struct HostileImageStorage {
    std::vector<std::string> startTextures;
    std::string smoke, churchTexture;
};

// A copy of the tiny world, its files linked, in which every texture of the start tile, the smoke image and the
// church's texture are hostile images and the sky dome model names every hostile image (its files beside it).
bool writeHostileImageStorage(const std::string& root, HostileImageStorage& replaced) {
    if (!linkStorageCopy(tinyWorld().path, root)) return false;
    const std::vector<HostileImage> hostile = hostileImages();
    // The three hostile JPEGs in turn over the resolutions.
    size_t next = 0;
    for (const std::string& path : startTileTextures(root)) {
        if (!replaceFile(path, hostile[next++ % 3].bytes)) return false;
        replaced.startTextures.push_back(path);
    }
    replaced.smoke = root + "/images/smoke.rgb";
    replaced.churchTexture = root + "/models/church.jpg";
    if (!replaceFile(replaced.smoke, hostile[3].bytes) || !replaceFile(replaced.churchTexture, hostile[0].bytes))
        return false;
    std::vector<std::string> names;
    for (const HostileImage& image : hostile) {
        if (!writeFile(root + "/models/" + image.name, image.bytes)) return false;
        names.push_back(image.name);
    }
    return replaceFile(root + "/models/" + HostileModel::model, osgTextModel(names));
}

}  // namespace

using HostileStorageEndToEnd = ViewerWindowTest;

// Each image crashed, aborted or exhausted the viewer: as a start tile's texture and the smoke image of the buildings
// and a model's texture (read on the loader thread), and as the sky dome's textures (read at start).
TEST_F(HostileStorageEndToEnd, ImagesDeclaringGigabytesAreRefusedAndTheViewerConverges) {
    const std::string root = temp.file("storage");
    HostileImageStorage replaced;
    ASSERT_TRUE(writeHostileImageStorage(root, replaced));
    ASSERT_NO_FATAL_FAILURE(launch(root, {"--layers", "buildings,models,weather"}));
    ASSERT_TRUE(run->waitForConverged(1, convergeTimeout)) << run->stderrText();

    EXPECT_TRUE(run->process.running());
    const long peakKb = run->process.peakMemoryKb();
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, peakMemoryLimitKb);
    const std::string err = closeWindow();
    const std::string refused = "ERROR : Refused file '";
    int texturesRefused = 0;
    for (const std::string& path : replaced.startTextures)
        texturesRefused += countOccurrences(err, refused + path + "': it declares ");
    EXPECT_GE(texturesRefused, 1) << err;
    EXPECT_GE(countOccurrences(err, refused + replaced.smoke + "': it declares 65535 x 65535 pixels"), 1) << err;
    EXPECT_GE(countOccurrences(err, refused + "church.jpg' named in '"), 1) << err;
    for (const HostileImage& image : hostileImages())
        EXPECT_EQ(countOccurrences(err, refused + image.name + "' named in '"), 1) << image.name << "\n" << err;
    EXPECT_EQ(countOccurrences(err, "Cannot read file"), 0) << err;
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
}

TEST_F(HostileStorageEndToEnd, ViewerRunsNothingFetchesNothingAndKeepsRunning) {
    LoopbackHttpServer other([](const std::string&) { return LoopbackHttpServer::Reply{}; });
    TempDir served, outside;
    const HostileModel hostile("http://127.0.0.1:" + std::to_string(other.port()), outside.file("outside.png"),
                               outside.file("ran"));
    ASSERT_TRUE(writeHostileStorage(served.path(), hostile));
    StaticHttpServer server(served.path());
    ASSERT_NE(server.port(), 0);
    // The script and the nested model lie in the server's cache folder already, as an earlier version fetched such
    // textures.
    const std::string cache = temp.file("omvi-cache");
    const std::string folder = cache + "/" + CacheStorage::folderName("127.0.0.1", server.port(), "/");
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const char* planted : {HostileModel::script, HostileModel::nestedModel})
        ASSERT_TRUE(writeFile(folder + "/" + planted, readFile(served.file(std::string("models/") + planted))));

    ASSERT_NO_FATAL_FAILURE(launch("http://127.0.0.1:" + std::to_string(server.port()), {}));
    // The nested model's names come last.
    ASSERT_TRUE(waitForFileText(run->errFile, "Refused file '" + hostile.refusedNames().back() + "'", readTimeout))
        << run->stderrText();

    EXPECT_TRUE(run->process.running());
    EXPECT_TRUE(screen.capture(window, shot));
    const std::string err = closeWindow();
    EXPECT_FALSE(xpPathExists(hostile.marker)) << "the script ran";
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(other.connections(), 0);
    for (const std::string& name : hostile.refusedNames())
        EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + name + "'"), 1) << name << "\n" << err;
    // The hostile model is no dome either.
    EXPECT_EQ(countOccurrences(err, "ERROR : Sky dome model \"skydome2.osg\" is not a group"), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), static_cast<int>(hostile.refusedNames().size()) + 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
}
