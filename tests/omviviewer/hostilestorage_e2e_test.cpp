// The real viewer on a served storage whose sky dome model names a script, files of another server and files
// outside its folder: it reads none of them, runs nothing, asks the other server nothing and keeps running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "omvilib/storage.h"
#include "omvilib/xputils.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/hostile_model.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/process.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/x11_screen.h"

namespace {

const char* const title = "3D Viewer 0.0.1";
constexpr double windowTimeout = 60;
constexpr double readTimeout = 120;
constexpr double exitTimeout = 30;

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

}  // namespace

TEST(HostileStorageEndToEnd, ViewerRunsNothingFetchesNothingAndKeepsRunning) {
    X11Screen screen;
    if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
    if (!xpIsDirectory(tinyWorld().path)) GTEST_SKIP() << "the demo world is not built";

    LoopbackHttpServer other([](const std::string&) { return LoopbackHttpServer::Reply{}; });
    TempDir served, temp, outside;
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

    const std::string errFile = temp.file("err.txt");
    BackgroundProcess viewer(
        {builtProgram("omviviewer"), "--storage", "http://127.0.0.1:" + std::to_string(server.port())},
        {"TEMP=" + temp.path()}, temp.file("out.txt"), errFile);
    ASSERT_TRUE(viewer.started());
    const unsigned long window = screen.waitForWindow(title, windowTimeout, viewer.getPid());
    ASSERT_NE(window, 0u) << readFile(errFile);
    // The nested model's names come last.
    ASSERT_TRUE(waitForFileText(errFile, "Refused file '" + hostile.refusedNames().back() + "'", readTimeout))
        << readFile(errFile);

    Screenshot shot;
    EXPECT_TRUE(viewer.running());
    EXPECT_TRUE(screen.capture(window, shot));
    screen.requestClose(window);
    EXPECT_EQ(viewer.wait(exitTimeout), 0);

    const std::string err = readFile(errFile);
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
