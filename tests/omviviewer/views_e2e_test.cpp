// What the user sees in the real viewer on the demo world: draped flood depths without holes, the explosion of a
// demolished building, an information panel with all its lines, labels in the storage's font however the viewer is
// started, and the sky beyond the world's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/left_column.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"

namespace {

constexpr double convergeTimeout = 300;
constexpr double effectTimeout = 20;
// The part of the view that the frame statistics' backdrop darkens.
constexpr double statisticsShare = 0.05;
// Pixels kept between the labels and the terrain and around the labels compared; the pixels that "Žabji hrib"
// darkens at least; the share of the pixels around it that may differ between two views of it.
constexpr int labelMargin = 4, minLabelInk = 100;
constexpr double labelChangeShare = 0.02;
const char* const converged = "The world has converged";

// The left column's controls under the toolkit's default theme (as in the panels test): the check box of the
// first layer, the two choices of the flood-data panel and its check box.
using namespace leftColumn;
// The part of the view away from the head-up display's boxes (compass top right, status bottom left).
constexpr int clearTop = 90, clearBottomMargin = 160, clearRightMargin = 90;

Region clearViewRegion(const Screenshot& shot) {
    const Region v = viewRegion(shot);
    return {v.x0, clearTop, v.x1 - clearRightMargin, v.y1 - clearBottomMargin};
}

// Deep draped water is strongly blue; the terrain beside and under it is green or yellow.
bool isWater(const unsigned char* p) { return p[2] > p[0] + 40 && p[2] > p[1] + 40; }

// Pieces of the view that are not water yet are walled in by water on every side, of at least minPixels.
int dryIslands(const Screenshot& shot, const Region& r, int minPixels) {
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    std::vector<char> seen(static_cast<size_t>(w) * h, 0);
    int islands = 0;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (seen[y0 * w + x0] || isWater(shot.at(r.x0 + x0, r.y0 + y0))) continue;
            std::vector<std::pair<int, int>> stack = {{x0, y0}};
            seen[y0 * w + x0] = 1;
            int size = 0;
            bool edge = false;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++size;
                edge = edge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
                const std::pair<int, int> next[] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& [nx, ny] : next) {
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[ny * w + nx]) continue;
                    if (isWater(shot.at(r.x0 + nx, r.y0 + ny))) continue;
                    seen[ny * w + nx] = 1;
                    stack.push_back({nx, ny});
                }
            }
            if (!edge && size >= minPixels) ++islands;
        }
    return islands;
}

// Fire of an explosion: orange and yellow, much redder than green, no blue.
bool isFire(const unsigned char* p) { return p[0] > 180 && p[0] > p[1] + 50 && p[1] > 60 && p[2] < 90; }

// The demo houses' roofs are dark red.
bool isRoof(const unsigned char* p) { return p[0] > 100 && p[1] < 40 && p[2] < 40; }

// The information sign's board is deep blue, unlike the light sky.
bool isSignBoard(const unsigned char* p) { return p[2] > 150 && p[0] < 80 && p[1] < 110; }

// The panel's translucent white backing over the terrain: pale and grey; its text is black.
bool isBacking(const unsigned char* p) {
    const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
    return lo > 120 && hi - lo < 40;
}
bool isInk(const unsigned char* p) { return std::max({p[0], p[1], p[2]}) < 70; }

// The sky is bright blue; a label's thin black letters over it darken it, at their anti-aliased edges only a little.
// The terrain below is greener or browner than blue.
bool isLabelOverSky(const unsigned char* p) { return p[2] < 200 && p[2] > p[1]; }
bool isTerrain(const unsigned char* p) { return p[1] > p[2]; }

// The highest row of the region where terrain shows: above it there is only sky and what is drawn over the sky.
int terrainTop(const Screenshot& shot, const Region& r) {
    for (int y = r.y0; y < r.y1; ++y)
        if (countPixels(shot, {r.x0, y, r.x1, y + 1}, isTerrain) > 0) return y;
    return r.y1;
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool valid() const { return x1 > x0 && y1 > y0; }
    void add(int x, int y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
};

Box boxOf(const Screenshot& shot, const Region& r, const PixelTest& is) {
    Box b;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            if (is(shot.at(x, y))) b.add(x, y);
    return b;
}

// The panel's backing: the longest run of rows that are mostly backing, and in them the columns that are.
Box panelBox(const Screenshot& shot, const Region& r) {
    const auto share = [&](int x0, int y0, int x1, int y1) {
        return static_cast<double>(countPixels(shot, {x0, y0, x1, y1}, isBacking)) / ((x1 - x0) * (y1 - y0));
    };
    Box best;
    for (int y = r.y0, start = -1; y <= r.y1; ++y) {
        const bool panelRow = y < r.y1 && share(r.x0, y, r.x1, y + 1) > 0.3;
        if (panelRow && start < 0) start = y;
        if (!panelRow && start >= 0) {
            if (y - start > best.y1 - best.y0) best = Box{r.x0, start, r.x1, y};
            start = -1;
        }
    }
    if (!best.valid()) return best;
    Box panel;
    for (int x = r.x0; x < r.x1; ++x)
        if (share(x, best.y0, x + 1, best.y1) > 0.5) panel.add(x, best.y0), panel.add(x, best.y1 - 1);
    return panel;
}

// The first pixel that passes the test, row by row from the top; false when there is none.
bool firstPixel(const Screenshot& shot, const Region& r, const PixelTest& is, int& x, int& y) {
    for (y = r.y0; y < r.y1; ++y)
        for (x = r.x0; x < r.x1; ++x)
            if (is(shot.at(x, y))) return true;
    return false;
}

// Rows of text in a box: runs of rows that hold ink, apart by blank rows; runs much lower than the tallest (the
// accents above a line) do not count.
int textLines(const Screenshot& shot, const Box& b) {
    std::vector<int> runs;
    bool inLine = false;
    for (int y = b.y0; y < b.y1; ++y) {
        const bool inked = countPixels(shot, {b.x0, y, b.x1, y + 1}, isInk) >= 2;
        if (inked && !inLine) runs.push_back(0);
        if (inked) ++runs.back();
        inLine = inked;
    }
    const int tallest = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
    return static_cast<int>(std::count_if(runs.begin(), runs.end(), [&](int h) { return 2 * h >= tallest; }));
}

class ViewsEndToEnd : public ViewerWindowTest {
protected:
    // Starts the viewer on the demo world and waits until its world has converged.
    void start(const std::vector<std::string>& args) {
        ASSERT_NO_FATAL_FAILURE(launch(demoWorld().path, args));
        ASSERT_TRUE(waitForFileText(run->errFile, converged, convergeTimeout)) << run->stderrText();
        ASSERT_TRUE(steady()) << run->lastLook;
    }

    bool steady() { return run->waitUntilSteady(screen, window, shot); }

    // Takes shots until one shows at least n pixels that pass the test in the clear part of the view.
    bool waitForPixels(const PixelTest& is, int n, int& seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<long>(effectTimeout));
        seen = 0;
        while (std::chrono::steady_clock::now() < deadline && screen.capture(window, shot)) {
            seen = std::max(seen, countPixels(shot, clearViewRegion(shot), is));
            if (seen >= n) return true;
        }
        return false;
    }
};

}  // namespace

// The depths of "Mali_graben-cel-1D" at 95-100 m3/s form one band without dry spots; draped on the terrain and seen
// from 1 km above, the water shows no dry islands (a lattice of terrain points once lay at height 0 below it).
TEST_F(ViewsEndToEnd, DrapedFloodDepthsHaveNoHoles) {
    const std::string world = demoWorld().path;
    ASSERT_NO_FATAL_FAILURE(start({"--start-gkr", "519870", "80150", "--flood-path", world + "/flood"}));
    const int flights = countLinesStartingWith(run->stderrText(), "Info : anim done");
    click(choiceX, sectionChoiceY, 5, 2);  // "/", "Kokra-cel-1D", "Mali_graben-cel-1D": flies to it
    ASSERT_TRUE(waitForLogLines("Info : anim done", flights + 1)) << run->stderrText();
    click(choiceX, rangeChoiceY, 5, 1);  // "95-100"
    click(relativeX, relativeY);         // depths draped on the terrain
    lookStraightDown(window);
    pressKeys(window, "shift+q", 10);  // 1 km up
    ASSERT_TRUE(steady()) << run->lastLook;
    const Region r = clearViewRegion(shot);
    EXPECT_GT(countPixels(shot, r, isWater), (r.x1 - r.x0) * (r.y1 - r.y0) / 10);
    EXPECT_EQ(dryIslands(shot, r, 20), 0);
    closeCleanly();
}

// A right double click on a house replaces it by an explosion that is on screen while it burns.
TEST_F(ViewsEndToEnd, ADemolishedBuildingExplodes) {
    ASSERT_NO_FATAL_FAILURE(start({"--start-gkr", "519870", "80150", "--layers", "buildings"}));
    const Region r = clearViewRegion(shot);
    EXPECT_LT(countPixels(shot, r, isFire), 20);
    int roofX = 0, roofY = 0;
    ASSERT_TRUE(firstPixel(shot, r, isRoof, roofX, roofY));
    // Just below the ridge of the topmost roof in view.
    click(roofX, roofY + 2, 3, 2);
    int fire = 0;
    EXPECT_TRUE(waitForPixels(isFire, 300, fire)) << "at most " << fire << " fire pixels";
    closeCleanly();
}

// A left click on the restaurant's sign shows its panel: three lines ("Odprto 10:00-22:00" the last) on a backing
// that fits them, in the demo world's font, which the viewer reads from the storage itself.
TEST_F(ViewsEndToEnd, AnInformationPanelShowsAllItsLinesOnAFittingBacking) {
    ASSERT_NO_FATAL_FAILURE(start({"--start-gkr", "519508", "80150", "--start-altitude", "470"}));
    click(layerCheckX, firstLayerY + 3 * rowHeight);  // "restaurants"
    ASSERT_TRUE(steady()) << run->lastLook;
    const Region r = clearViewRegion(shot);
    const Box sign = boxOf(shot, r, isSignBoard);
    ASSERT_TRUE(sign.valid()) << run->lastLook;
    click((sign.x0 + sign.x1) / 2, (sign.y0 + sign.y1) / 2);
    ASSERT_TRUE(steady()) << run->lastLook;
    // The panel hangs below and right of the sign.
    const Region below{sign.x0 - 80, sign.y1, viewRegion(shot).x1, clearViewRegion(shot).y1};
    const Box backing = panelBox(shot, below);
    ASSERT_TRUE(backing.valid());
    const Box ink = boxOf(shot, {backing.x0, backing.y0, backing.x1, backing.y1}, isInk);
    ASSERT_TRUE(ink.valid());
    EXPECT_EQ(textLines(shot, ink), 3);
    EXPECT_GT(ink.x1 - ink.x0, (backing.x1 - backing.x0) * 7 / 10);
    EXPECT_GT(ink.y1 - ink.y0, (backing.y1 - backing.y0) * 7 / 10);
    closeCleanly();
}

// "Žabji hrib" over its hill north of the start, from a viewer started as a user does, from another folder and
// without OSG_FILE_PATH, is drawn as with OSG_FILE_PATH naming the storage: in the storage's own font, the same to
// the pixel (in the scene library's built-in font it was "abji hrib").
TEST_F(ViewsEndToEnd, LabelsOfALocalStorageAreInItsFontWhereverTheViewerStarts) {
    const std::string world = demoWorld().path, viewer = builtProgram("omviviewer");
    const std::vector<std::string> args = {"--start-gkr", "519500",   "80050", "--start-altitude",
                                           "400",         "--layers", "places"};
    const std::string temp = "TEMP=" + this->temp.path();
    ASSERT_NO_FATAL_FAILURE(launch({{"/usr/bin/env", "OSG_FILE_PATH=" + world, viewer}, {temp}}, world, args));
    ASSERT_TRUE(waitForFileText(run->errFile, converged, convergeTimeout)) << run->stderrText();
    ASSERT_TRUE(steady()) << run->lastLook;
    const Screenshot withPath = shot;
    closeCleanly();
    ASSERT_NO_FATAL_FAILURE(launch({{"/usr/bin/env", "-u", "OSG_FILE_PATH", "-C", "/", viewer}, {temp}}, world, args));
    ASSERT_TRUE(waitForFileText(run->errFile, converged, convergeTimeout)) << run->stderrText();
    ASSERT_TRUE(steady()) << run->lastLook;
    closeCleanly();

    // The labels darken the sky above the hills.
    const Region v = clearViewRegion(withPath);
    const Box labels = boxOf(withPath, {v.x0, 0, v.x1, terrainTop(withPath, v) - labelMargin}, isLabelOverSky);
    ASSERT_TRUE(labels.valid());
    const Region around{labels.x0 - labelMargin, labels.y0 - labelMargin, labels.x1 + labelMargin,
                        labels.y1 + labelMargin};
    EXPECT_GT(countPixels(withPath, around, isLabelOverSky), minLabelInk);
    EXPECT_LT(changedFraction(withPath, shot, around), labelChangeShare);
}

// From high above the world's northern edge, looking north: below the horizon there is no terrain, and the
// background there goes on as the sky at the horizon, not the graphics library's dark blue.
TEST_F(ViewsEndToEnd, BeyondTheWorldsEdgeTheBackgroundIsSky) {
    const DemoWorld demo = demoWorld();
    const int north = demo.y0 + demo.tiles * 1000 - 200;
    ASSERT_NO_FATAL_FAILURE(start({"--start-gkr", std::to_string(demo.x0 + demo.tiles * 500), std::to_string(north),
                                   "--start-altitude", "1500"}));
    const Region v = viewRegion(shot);
    const int h = v.y1 - v.y0;
    const RegionStats below = regionStats(shot, {v.x0 + 300, v.y0 + h * 17 / 20, v.x1 - 20, v.y1 - 20});
    const RegionStats sky = regionStats(shot, {v.x0 + 300, v.y0 + h / 10, v.x1 - 20, v.y0 + h / 5});
    EXPECT_GT((below.red + below.green + below.blue) / 3, 150) << below.red << " " << below.green << " " << below.blue;
    EXPECT_GT(below.blue, below.red * 0.9);
    EXPECT_LT(sky.red, below.red + 10);  // the sky lightens towards the horizon
    closeCleanly();
}

// 'X' shows the frame statistics, drawn by a camera of their own into the window (the second press adds the
// frame's times on a dark backdrop); the window then closes with nothing freed that is still in use.
TEST_F(ViewsEndToEnd, TheWindowClosesCleanlyAfterTheFrameStatisticsWereShown) {
    ASSERT_NO_FATAL_FAILURE(launch(tinyWorld().path, {}));
    ASSERT_TRUE(run->waitUntilRefined(screen, window, shot)) << run->lastLook;
    const Screenshot before = shot;
    pressKeys(window, "shift+x", 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<long>(effectTimeout));
    while (std::chrono::steady_clock::now() < deadline && screen.capture(window, shot) &&
           changedFraction(before, shot, sceneRegion(shot)) < statisticsShare) {
    }
    EXPECT_GE(changedFraction(before, shot, sceneRegion(shot)), statisticsShare) << "the statistics never showed";
    closeCleanly();
}
