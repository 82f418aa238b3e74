// The real viewer's HTTP cache as users meet it: viewers started together on one temporary folder, and a cache on
// a disk smaller than its bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "omvilib/base/xputils.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/small_filesystem.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/viewer_run.h"
#include "support/x11_screen.h"

namespace {

constexpr double windowTimeout = 60;
constexpr double exitTimeout = 30;

class CacheFolderEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
        if (!xpIsDirectory(tinyWorld().path) || !xpIsDirectory(demoWorld().path))
            GTEST_SKIP() << "the demo worlds are not built";
        // Both worlds lie in the build tree.
        const std::string world = tinyWorld().path;
        server = std::make_unique<StaticHttpServer>(world.substr(0, world.rfind('/')));
        ASSERT_NE(server->port(), 0);
    }

    // The URL of a demo world on the server.
    std::string served(const DemoWorld& world) const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + world.path.substr(world.path.rfind('/'));
    }

    // The viewer on the served storage with its temporary folder at temp, logging into logs.
    static std::unique_ptr<ViewerRun> start(const std::string& storage, const std::string& temp,
                                            const std::string& logs) {
        return std::make_unique<ViewerRun>(ViewerCommand{{builtProgram("omviviewer")}, {"TEMP=" + temp}}, storage,
                                           logs);
    }

    // Closes the viewer's window as a user does; its exit status.
    int close(ViewerRun& run) {
        const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout, run.process.getPid());
        if (window == 0) return -1;
        screen.requestClose(window);
        return run.process.wait(exitTimeout);
    }

    X11Screen screen;
    std::unique_ptr<StaticHttpServer> server;
};

}  // namespace

// Two viewers started at the same moment over one server, on a temporary folder without a cache yet: whichever
// makes the cache's folders and ledger, both see their worlds converge and end cleanly, round after round.
TEST_F(CacheFolderEndToEnd, TwoViewersStartedTogetherOnANewTemporaryFolderBothConverge) {
    constexpr int rounds = 10;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        TempDir temp, logsA, logsB;
        const std::string storage = served(tinyWorld());
        std::unique_ptr<ViewerRun> runs[] = {start(storage, temp.path(), logsA.path()),
                                             start(storage, temp.path(), logsB.path())};
        for (const auto& run : runs) {
            EXPECT_TRUE(run->waitForConverged(1)) << "round " << round << "\n" << run->stderrText();
        }
        for (const auto& run : runs) {
            EXPECT_EQ(close(*run), 0) << "round " << round;
            const std::string log = run->stderrText();
            EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << "round " << round << "\n" << log;
            EXPECT_EQ(countLinesStartingWith(log, "FATAL"), 0) << "round " << round << "\n" << log;
        }
    }
}

// The cache on a disk smaller than what the viewer fetches of the demo world (some 920 kB, more on the disk) and far
// below the cache's bound: the viewer removes its own oldest files to make room and converges without an error or a
// Warning; a second start with that disk filled to the last byte by the cache converges too; a start that cannot store
// a file at all (the disk full of other files) says once that the disk of the cache folder is full, and then that it
// has no coarse model.
TEST_F(CacheFolderEndToEnd, ACacheOnASmallDiskMakesRoomForWhatTheViewerNeeds) {
    constexpr int64_t diskBytes = 768 << 10;
    SmallFileSystem disk(diskBytes);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system for the cache: " << disk.reason();
    const std::string storage = served(demoWorld());
    const std::string cache = disk.path() + "/omvi-cache";
    const auto converges = [&](const char* what) {
        TempDir logs;
        std::unique_ptr<ViewerRun> run = start(storage, disk.path(), logs.path());
        EXPECT_TRUE(run->waitForConverged(1)) << what << "\n" << run->stderrText();
        EXPECT_EQ(close(*run), 0) << what;
        const std::string log = run->stderrText();
        EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << what << "\n" << log;
        EXPECT_EQ(countLinesStartingWith(log, "Warning"), 0) << what << "\n" << log;
    };
    converges("first start");
    // As a cache that never made room leaves it: the rest of the disk taken by a file of an earlier run.
    ASSERT_TRUE(disk.fill("omvi-cache/earlier-run.jpg"));
    converges("second start on the disk filled by the cache");

    std::filesystem::remove_all(cache);
    ASSERT_TRUE(disk.fill("other-files"));
    TempDir logs;
    std::unique_ptr<ViewerRun> run = start(storage, disk.path(), logs.path());
    EXPECT_EQ(run->process.wait(windowTimeout), 214);
    const std::string log = run->stderrText();
    EXPECT_EQ(countLinesStartingWith(log, "ERROR : The disk holding the cache folder '" + cache + "' is full"), 1)
        << log;
    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 1) << log;
    EXPECT_EQ(countLinesStartingWith(log, "FATAL : The storage " + storage + " has no coarse model"), 1) << log;
}
