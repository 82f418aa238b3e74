// The Windows viewer (omviviewer-wx) under wine64 and the test's display, on the demo world from a local folder
// named with backslashes and over loopback HTTP through its WinSock client; scripts/test-windows.sh builds it and
// runs this test.
#include <gtest/gtest.h>

#include <filesystem>

#include "omvilib/base/xputils.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/viewer_run.h"
#include "support/wine_viewer.h"
#include "support/x11_screen.h"

namespace {

// Wine starts slowly, and the software renderer draws the first frames slowly.
constexpr double windowTimeout = 180;
constexpr double convergeTimeout = 300;
constexpr double exitTimeout = 60;
// Starts over HTTP on a new cache folder, each drawing its first frames while the first files come.
constexpr int httpStarts = 3;
// South of the village in the valley, so that its houses are in view to the north.
const std::vector<std::string> villageInView = {"--start-gkr", "519870", "80150", "--layers", "buildings"};
// Where the native controls are in the window: the first layer's check box ("buildings") and the flood panel's
// section choice; a point of the 3D view.
constexpr int firstLayerCheckX = 9, firstLayerCheckY = 22;
constexpr int sectionChoiceX = 95, sectionChoiceY = 537;
constexpr int viewX = 600, viewY = 300;

bool red(const unsigned char* p) { return p[0] > 100 && p[1] < 60 && p[2] < 60; }

// Red seen through the compass's translucent grey background.
bool reddish(const unsigned char* p) { return p[0] > p[1] + 50 && p[0] > p[2] + 50; }

// The HUD's compass rose in the view's top right corner.
int compassPixels(const Screenshot& shot) { return countPixels(shot, {shot.width - 100, 0, shot.width, 100}, reddish); }

// The demo houses' dark red roofs on the ground, below the compass.
int roofPixels(const Screenshot& shot) {
    const Region v = viewRegion(shot);
    return countPixels(shot, {v.x0, v.y0 + 100, v.x1, v.y1}, red);
}

class WindowsViewerEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (windowsViewerProgram().empty())
            GTEST_SKIP() << "the Windows viewer is not built (scripts/test-windows.sh builds it and runs this test)";
        if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
        if (!xpIsDirectory(demoWorld().path)) GTEST_SKIP() << "the demo world is not built";
    }

    // Runs the viewer until its world has converged and its view is still; checks what it shows.
    void runToConvergence(ViewerRun& run, Screenshot& shot, unsigned long& window) {
        ASSERT_TRUE(run.process.started());
        window = screen.waitForWindow(viewerTitle, windowTimeout);
        ASSERT_NE(window, 0u) << run.stderrText();
        ASSERT_TRUE(run.waitForConverged(1, convergeTimeout)) << run.stderrText();
        ASSERT_TRUE(run.waitUntilRefined(screen, window, shot)) << run.lastLook << "\n" << run.stderrText();
        EXPECT_GT(compassPixels(shot), 50);
        EXPECT_GT(roofPixels(shot), 300);
    }

    // Closes the window: the viewer ends with 0, and its log holds entries of the Windows form and no error.
    void closeAndCheckLog(ViewerRun& run, unsigned long window) {
        screen.requestClose(window);
        const int status = run.process.wait(exitTimeout);
        const std::string err = run.stderrText();
        EXPECT_EQ(status, 0) << err;
        EXPECT_GT(countLinesStartingWith(err, "      Info at "), 0) << err;
        EXPECT_EQ(countLinesStartingWith(err, "  ERROR at "), 0) << err;
        EXPECT_EQ(countLinesStartingWith(err, "FATAL at "), 0) << err;
    }

    X11Screen screen;
};

}  // namespace

// One test, so that no two viewers share the display (and its keyboard focus) at a time.
TEST_F(WindowsViewerEndToEnd, LocalFolderWithKeysThenHttpIntoTheTemporaryFolder) {
    const std::string temp = wineTempDirectory();
    ASSERT_FALSE(temp.empty()) << "wine names no temporary folder";
    const std::string cache = temp + "/omvi-cache";
    std::filesystem::remove_all(cache);
    const std::string world = demoWorld().path;
    {
        TempDir logs;
        std::vector<std::string> args = villageInView;
        args.insert(args.end(), {"--flood-path", windowsPath(world + "/flood")});
        ViewerRun run(windowsViewerCommand(), windowsPath(world), logs.path(), args);
        unsigned long window = 0;
        Screenshot shot;
        ASSERT_NO_FATAL_FAILURE(runToConvergence(run, shot, window));
        const std::string id = std::to_string(window);
        xdotool({"windowraise", id});

        // The layer list: "buildings" unchecked hides the roofs, checked again shows them once loaded.
        for (const bool shown : {false, true}) {
            const int converged = run.convergedCount();
            clickAt(window, firstLayerCheckX, firstLayerCheckY);
            ASSERT_TRUE(run.waitForConverged(converged + 1, convergeTimeout)) << run.stderrText();
            ASSERT_TRUE(run.waitUntilSteady(screen, window, shot)) << run.lastLook;
            if (shown)
                EXPECT_GT(roofPixels(shot), 300);
            else
                EXPECT_LT(roofPixels(shot), 20);
        }

        // Three steps of the pitch key with Shift turn the view up: the terrain sinks. A click in the view gives it
        // the keys back from the list.
        const int before = horizonRow(shot);
        clickAt(window, viewX, viewY);
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "--delay", "100", "shift+Up", "shift+Up", "shift+Up"});
        Screenshot turned;
        ASSERT_TRUE(run.waitUntilSteady(screen, window, turned)) << run.lastLook;
        EXPECT_GT(horizonRow(turned), before + 150) << "horizon at " << before;

        // The flood panel: choosing a section with data ("/", "Kokra-cel-1D", "Mali_graben-cel-1D") flies the
        // camera to its surface.
        const int flights = countOccurrences(run.stderrText(), "anim done");
        clickAt(window, sectionChoiceX, sectionChoiceY);
        xdotool({"key", "--delay", "200", "Down", "Down", "Return"});
        ASSERT_TRUE(waitForFileText(run.errFile, "NewFile: ", exitTimeout)) << run.stderrText();
        Screenshot flooded;
        ASSERT_TRUE(run.waitUntilRefined(screen, window, flooded)) << run.lastLook;
        EXPECT_EQ(countOccurrences(run.stderrText(), "anim done"), flights + 1) << run.stderrText();
        EXPECT_GT(changedFraction(turned, flooded, sceneRegion(flooded)), 0.2);
        closeAndCheckLog(run, window);
    }
    EXPECT_FALSE(std::filesystem::exists(cache));

    // Over HTTP, each start on a new cache folder.
    StaticHttpServer server(world.substr(0, world.rfind('/')));
    ASSERT_NE(server.port(), 0);
    for (int start = 0; start < httpStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " over HTTP");
        std::filesystem::remove_all(cache);
        TempDir logs;
        ViewerRun run(windowsViewerCommand(),
                      "http://127.0.0.1:" + std::to_string(server.port()) + world.substr(world.rfind('/')), logs.path(),
                      villageInView);
        unsigned long window = 0;
        Screenshot shot;
        ASSERT_NO_FATAL_FAILURE(runToConvergence(run, shot, window));
        closeAndCheckLog(run, window);
        // The Windows build's trace entries are written.
        EXPECT_EQ(countLinesStartingWith(run.stderrText(), "            Server 127.0.0.1, port " +
                                                               std::to_string(server.port()) + ", base path"),
                  1)
            << run.stderrText();
        // What came over HTTP is cached in the folder that Windows names as the temporary one.
        ASSERT_TRUE(std::filesystem::is_directory(cache));
        EXPECT_FALSE(std::filesystem::is_empty(cache));
    }
}
