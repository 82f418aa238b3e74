#include "support/viewer_window_test.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "omvilib/base/xputils.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"

void ViewerWindowTest::SetUp() {
    if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
    if (!xpIsDirectory(demoWorld().path) || !xpIsDirectory(tinyWorld().path))
        GTEST_SKIP() << "the demo worlds are not built";
}

void ViewerWindowTest::launch(const std::string& storage, const std::vector<std::string>& args) {
    launch({{builtProgram("omviviewer")}, {"TEMP=" + temp.path()}}, storage, args);
}

void ViewerWindowTest::launch(const ViewerCommand& command, const std::string& storage,
                              const std::vector<std::string>& args) {
    run = std::make_unique<ViewerRun>(command, storage, temp.path(), args);
    ASSERT_TRUE(run->process.started());
    window = screen.waitForWindow(viewerTitle, windowTimeout, run->process.getPid());
    ASSERT_NE(window, 0u) << run->stderrText();
}

void ViewerWindowTest::click(int x, int y, int button, int repeat) {
    clickAt(window, x, y, button, repeat);
    if (button == 1) lastPressX = x, lastPressY = y;
}

void ViewerWindowTest::doubleClick(int x, int y) {
    if (std::abs(x - lastPressX) < doubleClickDistance && std::abs(y - lastPressY) < doubleClickDistance)
        x += doubleClickDistance;
    click(x, y, 1, 2);
}

bool ViewerWindowTest::waitForShot(const std::function<bool(const Screenshot&)>& seen, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    while (std::chrono::steady_clock::now() < deadline && run->process.running()) {
        if (screen.capture(window, shot) && seen(shot)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool ViewerWindowTest::waitForLogLines(const std::string& prefix, int n, double timeoutSeconds) {
    return waitForLog([&](const std::string& log) { return countLinesStartingWith(log, prefix) >= n; }, timeoutSeconds);
}

bool ViewerWindowTest::waitForLog(const std::function<bool(const std::string& log)>& holds, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    while (!holds(run->stderrText())) {
        if (std::chrono::steady_clock::now() > deadline || !run->process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::string ViewerWindowTest::closeWindow() {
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
