#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/background_process.h"
#include "support/x11_screen.h"

// Driving the real viewer under the test's display: its runs, its screenshots and the keyboard and mouse.

// The viewer's window title.
constexpr const char* viewerTitle = "3D Viewer 0.0.1";
// A bright sky and sunlit terrain whenever the test runs.
constexpr const char* middayInJune = "20080615-1230";

struct Region {
    int x0, y0, x1, y1;
};

// The part of the window that the 3D view covers: right of the side panels, which are at most 250 pixels wide.
Region viewRegion(const Screenshot& shot);

// Whether a pixel (red, green, blue) is of the kind sought.
using PixelTest = std::function<bool(const unsigned char*)>;
// How many pixels of the rectangle (within the shot) pass the test.
int countPixels(const Screenshot& shot, const Region& r, const PixelTest& is);

// Mean colour and standard deviation of the brightness over a rectangle.
struct RegionStats {
    double red = 0, green = 0, blue = 0, deviation = 0;
};
RegionStats regionStats(const Screenshot& shot, const Region& r);

// The lower part of the view, where the terrain is.
RegionStats groundStats(const Screenshot& shot);

// The demo world's fields and woods fill the lower part of the view: greener than blue (untextured terrain is grey
// under the sun light) and not one flat colour.
bool showsTexturedTerrain(const Screenshot& shot);

// The share of pixels whose colour changed noticeably between two shots of the same size (1 for other sizes).
double changedFraction(const Screenshot& a, const Screenshot& b);
// The same over a rectangle of both.
double changedFraction(const Screenshot& a, const Screenshot& b, const Region& r);

// The 3D view above the head-up display's boxes, whose status line fades and whose figures change.
Region sceneRegion(const Screenshot& shot);

// The layers of the demo world in the order of the window's layer list.
extern const char* const demoLayerNames[7];
// Clicks the check box of a demo layer in the layer list (under the toolkit's default theme); false for a name
// the demo world does not have.
bool clickDemoLayer(unsigned long window, const std::string& name);

// Clicks a point of the window (window pixels) with a mouse button, repeat times.
void clickAt(unsigned long window, int x, int y, int button = 1, int repeat = 1);

// Presses a key (xdotool's name, "shift+w") so many times with the mouse over the 3D view, which gives it the keys.
void pressKeys(unsigned long window, const std::string& key, int times);

// Tilts the camera from the start's view north to straight down.
void lookStraightDown(unsigned long window);

// Runs xdotool with the arguments and waits for it.
void xdotool(const std::vector<std::string>& args);

// The row of the first sharp change of colour going down the columns of the view (their median): the top of the
// terrain.
int horizonRow(const Screenshot& shot);

// How the viewer is started: the program with any leading arguments, and extra "NAME=value" environment entries.
struct ViewerCommand {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// One run of the viewer with its own temporary directory (and so its own storage cache); extra arguments follow
// the storage and the start date.
class ViewerRun {
public:
    static constexpr double refineTimeout = 120;

    ViewerRun(const std::string& storage, const std::string& tempDir, const std::vector<std::string>& extra = {});
    // Another build of the viewer (the Windows one under wine); its standard output and error go to tempDir.
    ViewerRun(const ViewerCommand& command, const std::string& storage, const std::string& tempDir,
              const std::vector<std::string>& extra = {});

    std::string stderrText() const;

    // Times the world logged that it has converged: once after the start, again after each change (a layer
    // switched, the camera moved) once its loads are done.
    int convergedCount() const;
    // Waits until the log holds at least n such lines; false when the viewer ended or the time ran out.
    bool waitForConverged(int n, double timeoutSeconds = refineTimeout);
    // Waits until one of those lines after the first n says the world converged around a point nearer (x, y) than
    // the camera must move to change the world's detail: the loads for a camera at rest there are done.
    bool waitForConvergedAround(int n, double x, double y);

    // Waits until the view shows textured terrain and stops changing: the loader has caught up.
    bool waitUntilRefined(X11Screen& screen, unsigned long window, Screenshot& shot);
    // Waits until the view stops changing, whatever it shows.
    bool waitUntilSteady(X11Screen& screen, unsigned long window, Screenshot& shot);

    BackgroundProcess process;
    std::string errFile;
    // What the latest screenshot showed, for failure messages.
    std::string lastLook;

private:
    bool waitUntilStill(X11Screen& screen, unsigned long window, Screenshot& shot, bool terrain);
};
