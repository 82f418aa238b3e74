// The real viewer under the test's display with a still camera and with a start track: the terrain reaches the
// detail its distance asks for, and the viewer's clock counts from its own start whatever the machine's uptime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "omvilib/base/coords.h"
#include "omvilib/base/xputils.h"
#include "support/demo_worlds.h"
#include "support/level_colour_world.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/viewer_run.h"
#include "support/x11_screen.h"

namespace {

constexpr double windowTimeout = 60;
constexpr double convergeTimeout = 300;
constexpr double exitTimeout = 30;
// Past the first sun and sky update, 20 s after the start.
constexpr int sunUpdateWaitS = 25;
// The 3D view of the window lies right of the side panels, which are at most 250 pixels wide.
constexpr int panelsWidth = 250;

// The level world: 7 x 7 tiles, the camera 50 m above the south part of the middle tile, looking north (the
// default view): its own tile, then tiles 1, 2 and 3 km away, each at another level.
constexpr int levelTiles = 7;
constexpr float eyeX = LevelColourWorld::x0 + 3500, eyeY = LevelColourWorld::y0 + 3050;
constexpr float eyeHeight = 50;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Which level's flat colour a pixel shows under the sun light: the channels that stand out.
int levelOfPixel(const unsigned char* p) {
    const int r = p[0], g = p[1], b = p[2];
    const int top = std::max({r, g, b});
    if (top < 40) return 0;
    const auto high = [top](int c) { return c > top * 3 / 5; };
    if (high(r) && high(g) && !high(b)) return 256;
    if (high(r) && !high(g) && !high(b)) return 32;
    if (!high(r) && high(g) && !high(b)) return 64;
    if (!high(r) && !high(g) && high(b)) return 128;
    return 0;
}

std::map<int, int> levelPixels(const Screenshot& shot, int x0, int y0, int x1, int y1) {
    std::map<int, int> counts;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) ++counts[levelOfPixel(shot.at(x, y))];
    counts.erase(0);
    return counts;
}

double meanBrightness(const Screenshot& shot, int x0, int y0, int x1, int y1) {
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) sum += (shot.at(x, y)[0] + shot.at(x, y)[1] + shot.at(x, y)[2]) / 3.0;
    return n > 0 ? sum / n : 0;
}

// A GPX track through the points (Gauss-Krueger), flown at the given speed.
std::string gpxTrack(const std::vector<Coords::GaussKr>& points, double speed) {
    std::ostringstream gpx;
    gpx << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\">\n<trk><omvispeed>" << speed
        << "</omvispeed><trkseg>\n";
    for (const auto& p : points) {
        const Coords::WGS84 w = p.toWGS84();
        gpx.precision(10);
        gpx << "<trkpt lat=\"" << w.latit << "\" lon=\"" << w.longit << "\"><ele>400</ele></trkpt>\n";
    }
    gpx << "</trkseg></trk>\n</gpx>\n";
    return gpx.str();
}

class ViewerConvergence : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
    }

    void close(ViewerRun& run, unsigned long window) {
        screen.requestClose(window);
        EXPECT_EQ(run.process.wait(exitTimeout), 0) << run.stderrText();
    }

    X11Screen screen;
};

// Flies a track north over the demo world, with the process's monotonic clock at `clockOffset` seconds (0: the
// machine's own), and checks where the flight ends and the sky 25 s after the start.
void flyStartTrack(X11Screen& screen, long clockOffset) {
    TempDir dir;
    const DemoWorld demo = demoWorld();
    const double x = demo.x0 + 4500, y0 = demo.y0 + 1200;
    const std::vector<Coords::GaussKr> points = {{x, y0}, {x, y0 + 1300}, {x, y0 + 2600}};
    ASSERT_TRUE(writeFile(dir.file("track.gpx"), gpxTrack(points, 200)));
    // The viewer, in a time namespace when its clock is to be moved.
    std::vector<std::string> viewer;
    if (clockOffset != 0)
        viewer = {"/usr/bin/unshare",          "--user", "--map-root-user", "--time", "--monotonic",
                  std::to_string(clockOffset), "--fork"};
    viewer.push_back(builtProgram("omviviewer"));
    ViewerRun run({viewer, {"TEMP=" + dir.path()}}, demo.path, dir.path(), {"--start-track", dir.file("track.gpx")});
    const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout);
    ASSERT_NE(window, 0u) << run.stderrText();
    ASSERT_TRUE(waitForFileText(run.errFile, "camera at", convergeTimeout)) << run.stderrText();
    const std::string err = run.stderrText();
    int frames = -1;
    const size_t done = err.find("anim done; avg ");
    ASSERT_NE(done, std::string::npos) << err;
    ASSERT_EQ(std::sscanf(err.c_str() + done, "anim done; avg %*f pending tasks in %d frames", &frames), 1) << err;
    EXPECT_GT(frames, 0) << err;
    float ex = 0, ey = 0, ez = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + err.find("camera at"), "camera at %f %f %f", &ex, &ey, &ez), 3) << err;
    EXPECT_NEAR(ex, points.back().x, 3) << err;
    EXPECT_NEAR(ey, points.back().y, 3) << err;

    // The first sun and sky update comes 20 s after the start; noon stays noon, whatever the clock's origin.
    ASSERT_TRUE(run.waitForConverged(1, convergeTimeout)) << run.stderrText();
    std::this_thread::sleep_for(std::chrono::seconds(sunUpdateWaitS));
    Screenshot shot;
    ASSERT_TRUE(screen.capture(window, shot));
    // The upper part of the view is sky.
    EXPECT_GT(meanBrightness(shot, panelsWidth + 20, 40, shot.width - 20, shot.height / 4), 120) << run.stderrText();
    screen.requestClose(window);
    EXPECT_EQ(run.process.wait(exitTimeout), 0) << run.stderrText();
}

}  // namespace

// A still camera 50 m above its tile: after the world has converged the tile under it shows the finest texture of
// the set and the view shows the colours of at least three levels.
TEST_F(ViewerConvergence, StillCameraSeesEveryLevelItsDistanceAsksFor) {
    TempDir dir;
    ASSERT_TRUE(LevelColourWorld::write(dir.file("world"), levelTiles));
    ViewerRun run(dir.file("world"), dir.path(),
                  {"--start-gkr", number(eyeX), number(eyeY), "--start-altitude",
                   number(LevelColourWorld::terrainHeight + eyeHeight)});
    const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout, run.process.getPid());
    ASSERT_NE(window, 0u) << run.stderrText();
    ASSERT_TRUE(run.waitForConverged(1, convergeTimeout)) << run.stderrText();
    // A few frames draw what the last tasks brought.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Screenshot shot;
    ASSERT_TRUE(screen.capture(window, shot));
    const int viewX0 = shot.width - 800, viewX1 = shot.width;
    const int centreX = (viewX0 + viewX1) / 2;

    const std::map<int, int> bottom =
        levelPixels(shot, centreX - 100, shot.height - 120, centreX + 100, shot.height - 60);
    const auto finest = bottom.find(256);
    EXPECT_GT(finest == bottom.end() ? 0 : finest->second, 200 * 60 * 9 / 10)
        << "the tile under the camera shows levels " << testing::PrintToString(bottom);
    const std::map<int, int> view = levelPixels(shot, viewX0 + 20, 40, viewX1 - 20, shot.height - 20);
    int levels = 0;
    for (const auto& [level, pixels] : view) levels += pixels > 200;
    EXPECT_GE(levels, 3) << testing::PrintToString(view);
    close(run, window);
}

TEST_F(ViewerConvergence, StartTrackFliesToItsEnd) {
    if (!xpIsDirectory(demoWorld().path)) GTEST_SKIP() << "the demo world is not built";
    flyStartTrack(screen, 0);
}

// Ten and a half days of uptime: the old clock put noon at midnight after the first sun update and ran flights
// ahead of their frames.
TEST_F(ViewerConvergence, StartTrackFliesAndTheSunKeepsItsDateWithTheClockFarFromZero) {
    if (!xpIsDirectory(demoWorld().path)) GTEST_SKIP() << "the demo world is not built";
    if (runProcess(
            {"/usr/bin/unshare", "--user", "--map-root-user", "--time", "--monotonic", "1000", "--fork", "/bin/true"})
            .exitStatus != 0)
        GTEST_SKIP() << "no time namespaces here";
    flyStartTrack(screen, 10 * 86400 + 43200);
}

// A storage folder that does not exist is not a storage without a coarse model.
TEST_F(ViewerConvergence, MissingStorageFolderCannotBeOpened) {
    TempDir dir;
    ViewerRun run(dir.file("no-such-folder"), dir.path());
    EXPECT_EQ(run.process.wait(windowTimeout), 214) << run.stderrText();
    EXPECT_NE(run.stderrText().find("FATAL : The storage " + dir.file("no-such-folder") + " cannot be opened\n"),
              std::string::npos)
        << run.stderrText();
}

// A GPX file whose points lie elsewhere (a latitude of 91 degrees first, the projection refuses it; then a public
// sample's place): the refused point is skipped with a Warning, the track has no point in the world, and the viewer
// starts at the default point over the demo world's terrain instead of at Gauss-Krueger (0, 0) over nothing.
TEST_F(ViewerConvergence, AStartTrackWithNoPointInTheWorldStartsAtTheDefaultPoint) {
    if (!xpIsDirectory(demoWorld().path)) GTEST_SKIP() << "the demo world is not built";
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("elsewhere.gpx"),
                          "<?xml version=\"1.0\"?>\n<gpx><trk><trkseg>\n"
                          "<trkpt lat=\"91\" lon=\"15\"/>\n"
                          "<trkpt lat=\"37.4222\" lon=\"-122.0822\"/>\n"
                          "</trkseg></trk></gpx>\n"));
    ViewerRun run(demoWorld().path, dir.path(), {"--start-track", dir.file("elsewhere.gpx")});
    const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout);
    ASSERT_NE(window, 0u) << run.stderrText();
    ASSERT_TRUE(run.waitForConverged(1, convergeTimeout)) << run.stderrText();
    const std::string err = run.stderrText();
    EXPECT_NE(err.find("Warning : Track point at latitude 91, longitude 15 lies outside the projection; skipped\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Warning : The start track " + dir.file("elsewhere.gpx") +
                       " has no point in the world; starting at the default point\n"),
              std::string::npos)
        << err;
    Screenshot shot;
    ASSERT_TRUE(screen.capture(window, shot));
    // Sunlit terrain fills the lower part of the view.
    EXPECT_GT(meanBrightness(shot, panelsWidth + 20, shot.height * 3 / 4, shot.width - 20, shot.height - 20), 60)
        << run.stderrText();
    close(run, window);
}
