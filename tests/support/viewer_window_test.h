#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/viewer_run.h"
#include "support/x11_screen.h"

// A test that runs the real viewer in a window of the test's display and drives it there.
class ViewerWindowTest : public testing::Test {
protected:
    static constexpr double windowTimeout = 60;
    static constexpr double exitTimeout = 30;

    // Skips without an X display or without the built demo worlds.
    void SetUp() override;
    // Starts the viewer on the storage with the extra arguments and waits for its window.
    void launch(const std::string& storage, const std::vector<std::string>& args);
    // The same for a viewer started by that command.
    void launch(const ViewerCommand& command, const std::string& storage, const std::vector<std::string>& args);
    // Clicks farther apart than the toolkit's double-click distance (5 pixels) are two clicks.
    static constexpr int doubleClickDistance = 20;

    // Clicks a point of the window with a mouse button, repeat times.
    void click(int x, int y, int button = 1, int repeat = 1);
    // A double click at the point last pressed joins that press as a triple click when the X server takes the
    // presses in late, however long the test waited between them: it lands beside that point instead.
    void doubleClick(int x, int y);
    // Waits until the window shows what seen looks for; the last shot stays in shot.
    bool waitForShot(const std::function<bool(const Screenshot&)>& seen, double timeoutSeconds = windowTimeout);
    // Waits until the log holds at least n lines that begin with prefix; false when the viewer ended or the time
    // ran out.
    bool waitForLogLines(const std::string& prefix, int n, double timeoutSeconds = windowTimeout);
    // Waits until the log holds what holds looks for; false when the viewer ended or the time ran out.
    bool waitForLog(const std::function<bool(const std::string& log)>& holds, double timeoutSeconds);
    // Closes the window as a user does and expects the viewer to end with 0; its log.
    std::string closeWindow();
    // Closes the window: the viewer ends with 0, having freed nothing still in use and logged no error.
    void closeCleanly();

    X11Screen screen;
    TempDir temp;
    std::unique_ptr<ViewerRun> run;
    unsigned long window = 0;
    Screenshot shot;

private:
    int lastPressX = -1000, lastPressY = -1000;
};
