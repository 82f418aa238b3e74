// Flood water in the real viewer, seen straight down from the heights a user flies at: it shows whole whatever
// detail the terrain under it has at that height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/demo_worlds.h"
#include "support/left_column.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"

namespace {

// Above the flood in the valley, and the heights to look down from: the tiles there get finer and coarser terrain.
constexpr int floodX = 519600, floodY = 80380;
const int altitudes[] = {800, 1300, 1800};
// The camera climbs or descends this far with one press of shift+q or shift+e.
constexpr int climbStep = 100;
// Seen from farther, the water's area in pixels on one square of ground falls with the square of the distance to
// the ground, within this. The square spans so many pixels around the view's centre from the lowest height.
constexpr double areaTolerance = 0.3;
constexpr int squarePixels = 360;
// The largest patch of water holds at least this share of the water pixels: one band, not blobs with gaps.
constexpr double oneBand = 0.95;

// The translucent blue of the water over fields and woods.
bool isWater(const unsigned char* p) { return p[2] > p[0] + 40 && p[2] > p[1] + 40; }
// How much bluer than the mean of red and green.
int blueness(const unsigned char* p) { return p[2] - (p[0] + p[1]) / 2; }
// A fainter water over the same view without it: the pixel is this much bluer.
constexpr int bluerBy = 20;

struct WaterInView {
    int pixels = 0;   // all water pixels
    int largest = 0;  // those of the largest 4-connected patch
};

// The water in a region of the shot: the blue of the water, or with a shot of the same view without water, the
// pixels bluer than there.
WaterInView waterIn(const Screenshot& shot, const Region& r, const Screenshot* without = nullptr) {
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    std::vector<char> water(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = shot.at(r.x0 + x, r.y0 + y);
            water[y * w + x] = without ? blueness(p) > blueness(without->at(r.x0 + x, r.y0 + y)) + bluerBy : isWater(p);
        }
    WaterInView seen;
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (!water[start]) continue;
        int patch = 0;
        water[start] = 0;
        stack.push_back(start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            ++patch;
            const int x = i % w, y = i / w;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h || !water[n[1] * w + n[0]]) continue;
                water[n[1] * w + n[0]] = 0;
                stack.push_back(n[1] * w + n[0]);
            }
        }
        seen.pixels += patch;
        seen.largest = std::max(seen.largest, patch);
    }
    return seen;
}

// The terrain height under the camera.
double groundHeight() { return demoTerrainHeight(floodX, floodY); }

// The square of ground under the camera that spans squarePixels when seen from `reference` metres.
Region groundSquare(const Screenshot& shot, double distance, double reference) {
    const Region view = viewRegion(shot);
    const int cx = (view.x0 + view.x1) / 2, cy = (view.y0 + view.y1) / 2;
    const int half = static_cast<int>(squarePixels / 2 * reference / distance + 0.5);
    return Region{cx - half, cy - half, cx + half, cy + half};
}

// The water of one view: one band, and its area on the ground square under the camera times the square of the
// distance, which stays the same from every height.
struct Band {
    WaterInView all;
    double scaledArea = 0;
};

Band bandIn(const Screenshot& shot, int altitude, double ground, const Screenshot* without = nullptr) {
    Band band;
    band.all = waterIn(shot, sceneRegion(shot), without);
    const double distance = altitude - ground;
    band.scaledArea =
        waterIn(shot, groundSquare(shot, distance, altitudes[0] - ground), without).pixels * distance * distance;
    return band;
}

// One band in every view, of an area that scales with the inverse square of the distance.
void expectOneBandFromEveryHeight(const std::vector<Band>& bands) {
    for (size_t i = 0; i < bands.size(); ++i) {
        SCOPED_TRACE("from " + std::to_string(altitudes[i]) + " m");
        EXPECT_GT(bands[i].all.pixels, 0);
        EXPECT_GE(bands[i].all.largest, oneBand * bands[i].all.pixels)
            << bands[i].all.largest << " of " << bands[i].all.pixels;
        EXPECT_NEAR(bands[i].scaledArea / bands.front().scaledArea, 1.0, areaTolerance);
    }
}

class FloodWaterEndToEnd : public ViewerWindowTest {
protected:
    bool steady() { return run->waitUntilSteady(screen, window, shot); }
};

}  // namespace

TEST_F(FloodWaterEndToEnd, TheLayersWaterIsOneBandFromEveryHeight) {
    const double ground = groundHeight();
    ASSERT_GT(ground, 0);
    std::vector<Band> bands;
    for (const int altitude : altitudes) {
        SCOPED_TRACE("from " + std::to_string(altitude) + " m");
        ASSERT_NO_FATAL_FAILURE(
            launch(demoWorld().path, {"--start-gkr", std::to_string(floodX), std::to_string(floodY), "--start-altitude",
                                      std::to_string(altitude), "--layers", "surface-flood-mali-graben-1d-200-10"}));
        ASSERT_TRUE(run->waitForConverged(1)) << run->stderrText();
        lookStraightDown(window);
        ASSERT_TRUE(steady()) << run->lastLook;
        bands.push_back(bandIn(shot, altitude, ground));
        closeCleanly();
    }
    expectOneBandFromEveryHeight(bands);
}

// The flood-data panel's surface of one range, absolute and draped on the terrain, shown while the camera climbs
// and descends, so that the tiles under it change their detail while it is shown. Only that range has data in the
// test's flood folder: choosing the section shows nothing and does not fly the camera away.
TEST_F(FloodWaterEndToEnd, ThePanelsSurfacesAreOneBandFromEveryHeightTheyAreSeenFrom) {
    const double ground = groundHeight();
    ASSERT_GT(ground, 0);
    const std::string range = "/Mali_graben-cel-1D/95-100";
    std::filesystem::create_directories(temp.file("flood" + range));
    for (const char* file : {"/abs.ive", "/rel.grd"})
        std::filesystem::create_symlink(demoWorld().path + "/flood" + range + file, temp.file("flood" + range + file));
    ASSERT_NO_FATAL_FAILURE(
        launch(demoWorld().path, {"--start-gkr", std::to_string(floodX), std::to_string(floodY), "--start-altitude",
                                  std::to_string(altitudes[0]), "--flood-path", temp.file("flood")}));
    ASSERT_TRUE(run->waitForConverged(1)) << run->stderrText();
    lookStraightDown(window);
    using namespace leftColumn;
    for (int i = 0; i < 2; ++i) click(choiceX, sectionChoiceY, 5);  // "/", "Kokra-cel-1D", "Mali_graben-cel-1D"
    ASSERT_TRUE(waitForLogLines("Info : Status: No flood data for Mali_graben-cel-1D", 1));
    click(choiceX, rangeChoiceY, 5);  // "95-100"
    // Each surface is read off the window's thread; the log says when it is shown.
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported IVE.", 1)) << run->stderrText();

    // The absolute surface on the way up, the draped one on the way down, and none on the way up again.
    int at = 0;
    const auto shotsOnTheWay = [&](std::vector<Screenshot>& shots, bool up) {
        const int n = static_cast<int>(std::size(altitudes));
        for (int k = 0; k < n; ++k) {
            const int index = up ? k : n - 1 - k;
            SCOPED_TRACE("at " + std::to_string(altitudes[index]) + " m");
            const int converged = run->convergedCount();
            const int steps = (altitudes[index] - altitudes[at]) / climbStep;
            pressKeys(window, steps > 0 ? "shift+q" : "shift+e", std::abs(steps));
            at = index;
            if (steps != 0) ASSERT_TRUE(run->waitForConverged(converged + 1)) << run->stderrText();
            ASSERT_TRUE(steady()) << run->lastLook;
            shots[index] = shot;
        }
    };
    const size_t n = std::size(altitudes);
    std::vector<Screenshot> absolute(n), draped(n), none(n);
    ASSERT_NO_FATAL_FAILURE(shotsOnTheWay(absolute, true));
    click(relativeX, relativeY);
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported IVE.", 2)) << run->stderrText();
    ASSERT_NO_FATAL_FAILURE(shotsOnTheWay(draped, false));
    click(choiceX, rangeChoiceY, 4);  // "0-95", without data
    ASSERT_NO_FATAL_FAILURE(shotsOnTheWay(none, true));
    closeCleanly();

    for (const auto* surface : {&absolute, &draped}) {
        SCOPED_TRACE(surface == &absolute ? "absolute" : "draped");
        std::vector<Band> bands;
        for (size_t i = 0; i < n; ++i) bands.push_back(bandIn((*surface)[i], altitudes[i], ground, &none[i]));
        expectOneBandFromEveryHeight(bands);
    }
}
