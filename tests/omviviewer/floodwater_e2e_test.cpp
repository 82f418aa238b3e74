// Flood water in the real viewer, seen straight down from the heights a user flies at: it shows whole whatever
// detail the terrain under it has at that height.
#include <gtest/gtest.h>

#include <algorithm>
#include <osg/Shape>
#include <string>
#include <vector>

#include "omvilib/readerwriterquad.h"
#include "omvilib/storage.h"
#include "support/demo_worlds.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"

namespace {

// Above the flood in the valley, and the heights to look down from: the tiles there get finer and coarser terrain.
constexpr int floodX = 519600, floodY = 80380;
const int altitudes[] = {800, 1300, 1800};
// Seen from farther, the water's area in pixels on one square of ground falls with the square of the distance to
// the ground, within this. The square spans so many pixels around the view's centre from the lowest height.
constexpr double areaTolerance = 0.3;
constexpr int squarePixels = 360;
// The largest patch of water holds at least this share of the water pixels: one band, not blobs with gaps.
constexpr double oneBand = 0.95;

// The translucent blue of the water over fields and woods.
bool isWater(const unsigned char* p) { return p[2] > p[0] + 40 && p[2] > p[1] + 40; }

struct WaterInView {
    int pixels = 0;   // all water pixels
    int largest = 0;  // those of the largest 4-connected patch
};

WaterInView waterIn(const Screenshot& shot, const Region& r) {
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    std::vector<char> water(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) water[y * w + x] = isWater(shot.at(r.x0 + x, r.y0 + y));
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

// The terrain height under the camera, from the storage's finest height tile.
double groundHeight() {
    osg::ref_ptr<LocalStorage> storage = new LocalStorage(demoWorldName, demoWorld().path);
    const Coords::GaussKr base(floodX / 1000 * 1000, floodY / 1000 * 1000);
    osg::ref_ptr<osg::HeightField> hf = ReaderWriterQuad::readSimple(storage->getQuadPath(80, 1000, base).c_str());
    if (!hf.valid()) return 0;
    const int i = static_cast<int>((floodX - base.x) / hf->getXInterval() + 0.5);
    const int j = static_cast<int>((floodY - base.y) / hf->getYInterval() + 0.5);
    return hf->getOrigin().z() + hf->getHeight(i, j);
}

// The square of ground under the camera that spans squarePixels when seen from `reference` metres.
Region groundSquare(const Screenshot& shot, double distance, double reference) {
    const Region view = viewRegion(shot);
    const int cx = (view.x0 + view.x1) / 2, cy = (view.y0 + view.y1) / 2;
    const int half = static_cast<int>(squarePixels / 2 * reference / distance + 0.5);
    return Region{cx - half, cy - half, cx + half, cy + half};
}

class FloodWaterEndToEnd : public ViewerWindowTest {};

}  // namespace

TEST_F(FloodWaterEndToEnd, TheLayersWaterIsOneBandFromEveryHeight) {
    const double ground = groundHeight();
    ASSERT_GT(ground, 0);
    std::vector<double> scaled;
    for (const int altitude : altitudes) {
        SCOPED_TRACE("from " + std::to_string(altitude) + " m");
        ASSERT_NO_FATAL_FAILURE(
            launch(demoWorld().path, {"--start-gkr", std::to_string(floodX), std::to_string(floodY), "--start-altitude",
                                      std::to_string(altitude), "--layers", "surface-flood-mali-graben-1d-200-10"}));
        ASSERT_TRUE(run->waitForConverged(1)) << run->stderrText();
        lookStraightDown(window);
        ASSERT_TRUE(run->waitUntilSteady(screen, window, shot)) << run->lastLook;
        const WaterInView water = waterIn(shot, sceneRegion(shot));
        ASSERT_GT(water.pixels, 0);
        EXPECT_GE(water.largest, oneBand * water.pixels) << water.largest << " of " << water.pixels;
        const double distance = altitude - ground;
        const int onSquare = waterIn(shot, groundSquare(shot, distance, altitudes[0] - ground)).pixels;
        scaled.push_back(onSquare * distance * distance);
        closeCleanly();
    }
    for (const double s : scaled) EXPECT_NEAR(s / scaled.front(), 1.0, areaTolerance);
}
