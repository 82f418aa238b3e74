/*
 * Drives the viewer in end-to-end tests and judges its screenshots. ViewerRun starts the viewer
 * with a storage list and a start date and sends stdout and stderr to files in a temporary
 * directory. Its waits either poll stderr for convergence lines or capture the window every two
 * seconds until the picture settles. xdotool commands click and type into the window.
 */
#include "support/viewer_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "support/background_process.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

// The viewer writes this line to stderr each time its world converges; counts and positions are
// read from it.
const char* const convergedLine = "The world has converged";
// The head-up display's boxes take the lowest part of the view.
constexpr int hudHeight = 140;
// The layer list's first check box and the distance between its rows, in window pixels.
constexpr int layerCheckX = 13, firstLayerY = 29, layerRowHeight = 23;
// A point of the 3D view, and the tilt steps from the start's view to straight down.
constexpr int viewX = 600, viewY = 300;
constexpr int tiltStepsDown = 21;
// The world takes a new detail reference point from the camera only once it moved this far (metres).
constexpr double referenceLag = 200;

// Order: the command's argv, then --storage and --start-date, then the test's extras.
std::vector<std::string> viewerArgs(const ViewerCommand& command, const std::string& storage,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> args = command.argv;
    args.insert(args.end(), {"--storage", storage, "--start-date", middayInJune});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

// The 3D view is taken as the columns from 250 to the right edge, full height.
Region viewRegion(const Screenshot& shot) { return {250, 0, shot.width, shot.height}; }

int countPixels(const Screenshot& shot, const Region& r, const PixelTest& is) {
    int n = 0;
    // Clipped to the screenshot, so a region that reaches past its edges counts only the pixels
    // inside.
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, shot.height); ++y)
        for (int x = std::max(r.x0, 0); x < std::min(r.x1, shot.width); ++x) n += is(shot.at(x, y)) ? 1 : 0;
    return n;
}

int horizonRow(const Screenshot& shot) {
    const Region view = viewRegion(shot);
    std::vector<int> rows;
    // Columns every 50 pixels, 50 in from each side. In each column the horizon is the first row,
    // from 40 below the top, whose summed RGB step from the row above exceeds 40, or the bottom
    // when there is none. The median column result is returned.
    for (int x = view.x0 + 50; x < view.x1 - 50; x += 50) {
        int row = view.y1;
        for (int y = view.y0 + 40; y < view.y1; ++y) {  // below the HUD's top edge
            const unsigned char *a = shot.at(x, y - 1), *b = shot.at(x, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 40) {
                row = y;
                break;
            }
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows[rows.size() / 2];
}

RegionStats regionStats(const Screenshot& shot, const Region& r) {
    RegionStats s;
    double sum2 = 0;
    long n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const unsigned char* p = shot.at(x, y);
            s.red += p[0];
            s.green += p[1];
            s.blue += p[2];
            // Deviation is taken over each pixel's grey level (the mean of its three channels) as
            // E[v²] − mean²; the max with 0 keeps rounding from producing a negative root.
            const double v = (p[0] + p[1] + p[2]) / 3.0;
            sum2 += v * v;
            ++n;
        }
    // An empty region returns the stats untouched, before any division.
    if (n == 0) return s;
    s.red /= n;
    s.green /= n;
    s.blue /= n;
    const double mean = (s.red + s.green + s.blue) / 3;
    s.deviation = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    return s;
}

RegionStats groundStats(const Screenshot& shot) {
    const Region view = viewRegion(shot);
    // The lower third of the view inside a 20-pixel margin: on a 720-row shot, rows 480 to 700.
    return regionStats(shot, {view.x0 + 20, view.y0 + (view.y1 - view.y0) * 2 / 3, view.x1 - 20, view.y1 - 20});
}

bool showsTexturedTerrain(const Screenshot& shot) {
    const RegionStats s = groundStats(shot);
    // Green must exceed blue by more than 10 and the grey level must vary by more than 2, so a
    // uniform or bluish picture fails.
    return s.green > s.blue + 10 && s.deviation > 2;
}

double changedFraction(const Screenshot& a, const Screenshot& b) {
    // Screenshots of different sizes count as wholly changed.
    if (a.width != b.width || a.height != b.height) return 1;
    long changed = 0;
    // A pixel counts as changed when its summed channel differences exceed 30; the fraction is
    // over all pixels.
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        if (std::abs(a.rgb[i] - b.rgb[i]) + std::abs(a.rgb[i + 1] - b.rgb[i + 1]) +
                std::abs(a.rgb[i + 2] - b.rgb[i + 2]) >
            30)
            ++changed;
    return static_cast<double>(changed) / (a.rgb.size() / 3);
}

double changedFraction(const Screenshot& a, const Screenshot& b, const Region& r) {
    if (a.width != b.width || a.height != b.height) return 1;
    long changed = 0, all = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x, ++all) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30) ++changed;
        }
    return all > 0 ? static_cast<double>(changed) / all : 0;
}

Region sceneRegion(const Screenshot& shot) {
    Region r = viewRegion(shot);
    // Drops the HUD rows at the bottom; the max keeps a short view from inverting.
    r.y1 = std::max(r.y0, r.y1 - hudHeight);
    return r;
}

const char* const demoLayerNames[7] = {"buildings",
                                       "places",
                                       "weather",
                                       "restaurants",
                                       "models",
                                       "surface-flood-mali-graben-1d-200-10",
                                       "vectors-flood-mali-graben-2d"};

bool clickDemoLayer(unsigned long window, const std::string& name) {
    const auto* end = std::end(demoLayerNames);
    const auto* it = std::find(std::begin(demoLayerNames), end, name);
    if (it == end) return false;
    // The row is the name's index: "weather", at index 2, is clicked at y = 29 + 2 × 23 = 75.
    const int row = static_cast<int>(it - std::begin(demoLayerNames));
    clickAt(window, layerCheckX, firstLayerY + row * layerRowHeight);
    return true;
}

void clickAt(unsigned long window, int x, int y, int button, int repeat) {
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
    // Moves the pointer to the window point first, then clicks `repeat` times, 80 ms apart.
    xdotool({"click", "--repeat", std::to_string(repeat), "--delay", "80", std::to_string(button)});
}

void pressKeys(unsigned long window, const std::string& key, int times) {
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(viewX), std::to_string(viewY)});
    for (int i = 0; i < times; ++i) xdotool({"key", key});
}

void lookStraightDown(unsigned long window) { pressKeys(window, "shift+Down", tiltStepsDown); }

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    runProcess(argv, {}, "", 30);
}

ViewerRun::ViewerRun(const std::string& storage, const std::string& tempDir, const std::vector<std::string>& extra)
    : ViewerRun({{builtProgram("omviviewer")}, {"TEMP=" + tempDir}}, storage, tempDir, extra) {}

ViewerRun::ViewerRun(const ViewerCommand& command, const std::string& storage, const std::string& tempDir,
                     const std::vector<std::string>& extra)
    : process(viewerArgs(command, storage, extra), command.env, tempDir + "/out.txt", tempDir + "/err.txt"),
      errFile(tempDir + "/err.txt") {}

std::string ViewerRun::stderrText() const { return readFile(errFile); }

// Counts over the whole stderr on each call, so n in the waits is a running total since the start.
int ViewerRun::convergedCount() const { return countOccurrences(stderrText(), convergedLine); }

bool ViewerRun::waitForConverged(int n, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    // Polls every 200 ms; false once the deadline passes or the viewer exits before n lines have
    // appeared.
    while (convergedCount() < n) {
        if (std::chrono::steady_clock::now() > deadline || !process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

bool ViewerRun::waitForConvergedAround(int n, double x, double y) {
    const std::string around = std::string(convergedLine) + " around (";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<long>(refineTimeout));
    for (;;) {
        const std::string err = stderrText();
        int seen = 0;
        // Only lines after the first n count; each gives the centre parsed from "around (x, y".
        for (size_t at = err.find(around); at != std::string::npos; at = err.find(around, at + 1)) {
            double cx, cy;
            // With n = 1 and target (1000, 2000), a second line around (1150, 2050) lies about 158
            // m away, under the 200 m lag, so the wait succeeds.
            if (++seen > n && sscanf(err.c_str() + at + around.size(), "%lf, %lf", &cx, &cy) == 2 &&
                std::hypot(cx - x, cy - y) < referenceLag)
                return true;
        }
        if (std::chrono::steady_clock::now() > deadline || !process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool ViewerRun::waitUntilRefined(X11Screen& screen, unsigned long window, Screenshot& shot) {
    return waitUntilStill(screen, window, shot, true);
}

bool ViewerRun::waitUntilSteady(X11Screen& screen, unsigned long window, Screenshot& shot) {
    return waitUntilStill(screen, window, shot, false);
}

bool ViewerRun::waitUntilStill(X11Screen& screen, unsigned long window, Screenshot& shot, bool terrain) {
    // Captures every two seconds and compares each capture with the one before. The picture counts
    // as still when under 1% of pixels changed; in terrain mode it must also look textured.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<long>(refineTimeout));
    Screenshot previous;
    while (std::chrono::steady_clock::now() < deadline && process.running()) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (!screen.capture(window, shot)) return false;
        const double changed = changedFraction(previous, shot);
        const RegionStats s = groundStats(shot);
        // lastLook holds the latest ground colour, deviation and change fraction, overwritten on
        // each capture.
        lastLook = "ground rgb " + std::to_string(s.red) + " " + std::to_string(s.green) + " " +
                   std::to_string(s.blue) + ", deviation " + std::to_string(s.deviation) + ", changed " +
                   std::to_string(changed);
        if ((!terrain || showsTexturedTerrain(shot)) && changed < 0.01) return true;
        previous = shot;
    }
    return false;
}
