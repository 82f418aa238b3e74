// The real viewer under the test's display, on the demo world from a directory and over loopback HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "omvilib/xputils.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/x11_screen.h"

namespace {

const char* const title = "3D Viewer 0.0.1";
constexpr double windowTimeout = 60;
constexpr double refineTimeout = 120;
constexpr double exitTimeout = 30;
// A bright sky and sunlit terrain whenever the test runs.
const char* const middayInJune = "20080615-1230";

// The part of the window that the 3D view covers: right of the side panels, which are at most 250 pixels wide.
struct Region {
    int x0, y0, x1, y1;
};
Region viewRegion(const Screenshot& shot) { return {250, 0, shot.width, shot.height}; }

// Mean colour and standard deviation of the brightness over a rectangle.
struct RegionStats {
    double red = 0, green = 0, blue = 0, deviation = 0;
};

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
            const double v = (p[0] + p[1] + p[2]) / 3.0;
            sum2 += v * v;
            ++n;
        }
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
    return regionStats(shot, {view.x0 + 20, view.y0 + (view.y1 - view.y0) * 2 / 3, view.x1 - 20, view.y1 - 20});
}

// The demo world's fields and woods fill the lower part of the view: greener than blue (untextured terrain is grey
// under the sun light) and not one flat colour.
bool showsTexturedTerrain(const Screenshot& shot) {
    const RegionStats s = groundStats(shot);
    return s.green > s.blue + 10 && s.deviation > 2;
}

// The row of the first sharp change of colour going down a column of the view: the top of the terrain.
int horizonRow(const Screenshot& shot) {
    const Region view = viewRegion(shot);
    std::vector<int> rows;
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

double changedFraction(const Screenshot& a, const Screenshot& b) {
    if (a.width != b.width || a.height != b.height) return 1;
    long changed = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        if (std::abs(a.rgb[i] - b.rgb[i]) + std::abs(a.rgb[i + 1] - b.rgb[i + 1]) +
                std::abs(a.rgb[i + 2] - b.rgb[i + 2]) >
            30)
            ++changed;
    return static_cast<double>(changed) / (a.rgb.size() / 3);
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    runProcess(argv, {}, "", 30);
}

// One run of the viewer with its own temporary directory (and so its own storage cache).
class ViewerRun {
public:
    ViewerRun(const std::string& storage, const std::string& tempDir)
        : process({builtProgram("omviviewer"), "--storage", storage, "--start-date", middayInJune}, {"TEMP=" + tempDir},
                  tempDir + "/out.txt", tempDir + "/err.txt"),
          errFile(tempDir + "/err.txt") {}

    std::string stderrText() const { return readFile(errFile); }

    // Waits until the view shows textured terrain and stops changing: the loader has caught up.
    bool waitUntilRefined(X11Screen& screen, unsigned long window, Screenshot& shot) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<long>(refineTimeout));
        Screenshot previous;
        while (std::chrono::steady_clock::now() < deadline && process.running()) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (!screen.capture(window, shot)) return false;
            const double changed = changedFraction(previous, shot);
            const RegionStats s = groundStats(shot);
            lastLook = "ground rgb " + std::to_string(s.red) + " " + std::to_string(s.green) + " " +
                       std::to_string(s.blue) + ", deviation " + std::to_string(s.deviation) + ", changed " +
                       std::to_string(changed);
            if (showsTexturedTerrain(shot) && changed < 0.01) return true;
            previous = shot;
        }
        return false;
    }

    BackgroundProcess process;
    std::string errFile;
    // What the latest screenshot showed, for failure messages.
    std::string lastLook;
};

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
        const unsigned long window = screen.waitForWindow(title, windowTimeout, run.process.getPid());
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
    // The server is gone: what the first run fetched is in the cache under the same temporary directory.
    ViewerRun run(storage, temp.path());
    const unsigned long window = screen.waitForWindow(title, windowTimeout, run.process.getPid());
    ASSERT_NE(window, 0u) << run.stderrText();
    Screenshot shot;
    EXPECT_TRUE(run.waitUntilRefined(screen, window, shot)) << run.lastLook << "\n" << run.stderrText();
    screen.requestClose(window);
    EXPECT_EQ(run.process.wait(exitTimeout), 0);
}
