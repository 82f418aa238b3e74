#pragma once

#include <gtest/gtest.h>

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
    // Clicks a point of the window with a mouse button, repeat times.
    void click(int x, int y, int button = 1, int repeat = 1) { clickAt(window, x, y, button, repeat); }
    // Waits until the log holds at least n lines that begin with prefix; false when the viewer ended or the time
    // ran out.
    bool waitForLogLines(const std::string& prefix, int n, double timeoutSeconds = windowTimeout);
    // Closes the window as a user does and expects the viewer to end with 0; its log.
    std::string closeWindow();
    // Closes the window: the viewer ends with 0, having freed nothing still in use and logged no error.
    void closeCleanly();

    X11Screen screen;
    TempDir temp;
    std::unique_ptr<ViewerRun> run;
    unsigned long window = 0;
    Screenshot shot;
};
