// The real viewer under the test's display, on the demo world from a directory and over loopback HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "omvilib/base/xputils.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/viewer_run.h"
#include "support/x11_screen.h"

namespace {

constexpr double windowTimeout = 60;
constexpr double exitTimeout = 30;

class ViewerEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
        if (!xpIsDirectory(demoWorld().path)) GTEST_SKIP() << "the demo world is not built";
    }

    // Runs the viewer on a storage until its world has refined, checks the view and closes the window.
    void runAndClose(const std::string& storage, const std::string& tempDir, bool keys) {
        ViewerRun run(storage, tempDir);
        ASSERT_TRUE(run.process.started());
        const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout, run.process.getPid());
        ASSERT_NE(window, 0u) << run.stderrText();
        Screenshot shot;
        ASSERT_TRUE(run.waitUntilRefined(screen, window, shot)) << run.lastLook << "\n" << run.stderrText();

        if (keys) {
            // Three steps of the pitch key with Shift turn the view 12 degrees up: the terrain sinks.
            const int before = horizonRow(shot);
            const std::string id = std::to_string(window);
            xdotool({"windowraise", id});
            xdotool({"mousemove", "--window", id, "600", "300"});
            xdotool({"windowfocus", "--sync", id});
            xdotool({"key", "--delay", "100", "shift+Up", "shift+Up", "shift+Up"});
            Screenshot turned;
            ASSERT_TRUE(run.waitUntilRefined(screen, window, turned));
            EXPECT_GT(horizonRow(turned), before + 150) << "horizon at " << before;
            EXPECT_GT(changedFraction(shot, turned), 0.1);
        }

        screen.requestClose(window);
        EXPECT_EQ(run.process.wait(exitTimeout), 0);
        const std::string err = run.stderrText();
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 0) << err;
        EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
    }

    X11Screen screen;
};

}  // namespace

// One test, so that no two viewers share the display (and its keyboard focus) at a time.
TEST_F(ViewerEndToEnd, EmptyThenLocalThenHttpThenCacheAlone) {
    {
        // A storage without the coarse model cannot show a world: FATAL, naming the storage.
        TempDir empty;
        ViewerRun run(empty.path(), empty.path());
        EXPECT_EQ(run.process.wait(windowTimeout), 214);
        EXPECT_EQ(countLinesStartingWith(run.stderrText(), "FATAL : The storage " + empty.path() +
                                                               " has no coarse model of the world a-brave-new-world"),
                  1)
            << run.stderrText();
    }
    TempDir local;
    runAndClose(demoWorld().path, local.path(), true);

    TempDir temp;
    const std::string world = demoWorld().path;
    std::string storage;
    {
        StaticHttpServer server(world.substr(0, world.rfind('/')));
        ASSERT_NE(server.port(), 0);
        storage = "http://127.0.0.1:" + std::to_string(server.port()) + world.substr(world.rfind('/'));
        runAndClose(storage, temp.path(), false);
    }
    // The storage's text font came from the server into the cache, as every other file did.
    bool fontCached = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.file("omvi-cache")))
        fontCached = fontCached || entry.path().filename() == "times.ttf";
    EXPECT_TRUE(fontCached);
    // The server is gone: what the first run fetched is in the cache under the same temporary directory.
    ViewerRun run(storage, temp.path());
    const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout, run.process.getPid());
    ASSERT_NE(window, 0u) << run.stderrText();
    Screenshot shot;
    EXPECT_TRUE(run.waitUntilRefined(screen, window, shot)) << run.lastLook << "\n" << run.stderrText();
    screen.requestClose(window);
    EXPECT_EQ(run.process.wait(exitTimeout), 0);
}

// A storage without the coarse texture, and a server that is not there: the FATAL names the file that cannot be
// had, and the Warning before it the server and why.
TEST_F(ViewerEndToEnd, AStorageWithoutItsCoarseModelNamesTheFileAndTheServer) {
    TempDir temp;
    const std::string copy = temp.file("world");
    ASSERT_EQ(runProcess({"/bin/cp", "-r", tinyWorld().path, copy}).exitStatus, 0);
    ASSERT_TRUE(xpDeleteFile(copy + "/worlds/a-brave-new-world/coarse-texture.qcol"));
    {
        ViewerRun run(copy, temp.path());
        EXPECT_EQ(run.process.wait(windowTimeout), 214);
        EXPECT_EQ(
            countLinesStartingWith(run.stderrText(), "FATAL : The storage " + copy +
                                                         " has no coarse model of the world a-brave-new-world: "
                                                         "worlds/a-brave-new-world/coarse-texture.qcol is missing"),
            1)
            << run.stderrText();
    }

    uint16_t closedPort;
    {
        StaticHttpServer server(temp.path());
        closedPort = server.port();
    }
    const std::string where = "127.0.0.1:" + std::to_string(closedPort);
    ViewerRun run("http://" + where + "/raw", temp.path());
    EXPECT_EQ(run.process.wait(windowTimeout), 214);
    const std::string err = run.stderrText();
    // The first run over HTTP makes the cache directory: no Warning for that.
    EXPECT_EQ(countLinesStartingWith(err, "Info : Created the cache directory " + temp.file("omvi-cache") + "."), 1)
        << err;
    EXPECT_EQ(countLinesStartingWith(err,
                                     "Warning : Error occurred while fetching "
                                     "'/raw/worlds/a-brave-new-world/coarse-model.quad' from " +
                                         where + ": connection refused."),
              1)
        << err;
    EXPECT_EQ(countLinesStartingWith(err, "Warning"), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "FATAL : The storage http://" + where +
                                              "/raw has no coarse model of the world a-brave-new-world: "
                                              "worlds/a-brave-new-world/coarse-model.quad cannot be read"),
              1)
        << err;
}

// The server goes away while the viewer runs; the next detail-level sets ask for many tiles it cannot give: one
// Warning for the server and one for the tiles, not one per tile and pass.
TEST_F(ViewerEndToEnd, AServerGoneMidSessionIsReportedOncePerCause) {
    TempDir temp;
    const std::string world = demoWorld().path;
    auto server = std::make_unique<StaticHttpServer>(world.substr(0, world.rfind('/')));
    ASSERT_NE(server->port(), 0);
    const std::string where = "127.0.0.1:" + std::to_string(server->port());
    ViewerRun run("http://" + where + world.substr(world.rfind('/')), temp.path());
    const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout, run.process.getPid());
    ASSERT_NE(window, 0u) << run.stderrText();
    Screenshot shot;
    ASSERT_TRUE(run.waitUntilRefined(screen, window, shot)) << run.lastLook << "\n" << run.stderrText();
    const int warningsBefore = countLinesStartingWith(run.stderrText(), "Warning");
    server->stop();

    const std::string id = std::to_string(window);
    xdotool({"windowraise", id});
    xdotool({"mousemove", "--window", id, "600", "300"});
    xdotool({"windowfocus", "--sync", id});
    for (int set = 0; set < 3; ++set) {
        xdotool({"key", "period"});
        ASSERT_TRUE(run.waitUntilSteady(screen, window, shot)) << run.lastLook;
    }
    const std::string err = run.stderrText();
    EXPECT_EQ(countLinesStartingWith(err, "Warning : Error occurred while fetching '"), 1) << err;
    EXPECT_NE(err.find("' from " + where + ": connection refused.\n"), std::string::npos) << err;
    EXPECT_EQ(countLinesStartingWith(err, "Warning : Failed loading texture."), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "Warning") - warningsBefore, 2) << err;
    screen.requestClose(window);
    EXPECT_EQ(run.process.wait(exitTimeout), 0);
}
