/*
 * Test fixture steps that start the real viewer, find its window and check how it ends. SetUp
 * skips the test before any of this when the display or the demo worlds are missing. launch must
 * come first: it fills run and window, which every other method reads. waitForLogLines then polls
 * the viewer's standard error, and closeWindow or closeCleanly end the run and judge its exit code
 * and log.
 */
#include "support/viewer_window_test.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "omvilib/base/xputils.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"

// DISPLAY is tested first; a display that is named but unreachable leaves screen invalid and also
// skips.
void ViewerWindowTest::SetUp() {
    if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
    if (!xpIsDirectory(demoWorld().path) || !xpIsDirectory(tinyWorld().path))
        GTEST_SKIP() << "the demo worlds are not built";
}

void ViewerWindowTest::launch(const std::string& storage, const std::vector<std::string>& args) {
    // The built viewer with TEMP set to the fixture's temporary directory, so its temporary files
    // stay within this test.
    launch({{builtProgram("omviviewer")}, {"TEMP=" + temp.path()}}, storage, args);
}

void ViewerWindowTest::launch(const ViewerCommand& command, const std::string& storage,
                              const std::vector<std::string>& args) {
    run = std::make_unique<ViewerRun>(command, storage, temp.path(), args);
    // A failed assertion here ends only launch, not the calling test, so callers go on with
    // whatever window holds.
    ASSERT_TRUE(run->process.started());
    // Matching the pid as well as the title picks this run's window even when another viewer with
    // the same title is open.
    window = screen.waitForWindow(viewerTitle, windowTimeout, run->process.getPid());
    ASSERT_NE(window, 0u) << run->stderrText();
}

bool ViewerWindowTest::waitForLogLines(const std::string& prefix, int n, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    // Rereads the whole log each pass and gives up at once when the viewer has exited, before the
    // deadline.
    while (countLinesStartingWith(run->stderrText(), prefix) < n) {
        if (std::chrono::steady_clock::now() > deadline || !run->process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::string ViewerWindowTest::closeWindow() {
    // The log is read only after the process has been waited for, so it holds everything the
    // viewer wrote.
    screen.requestClose(window);
    EXPECT_EQ(run->process.wait(exitTimeout), 0);
    return run->stderrText();
}

void ViewerWindowTest::closeCleanly() {
    const std::string err = closeWindow();
    EXPECT_EQ(countOccurrences(err, "deleting still referenced object"), 0) << err;
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 0) << err;
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
}
