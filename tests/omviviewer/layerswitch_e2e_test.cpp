// The demo world's layers in the real viewer, driven through the layer list: a layer shows the same whether it was
// on from the start or switched on later and however often it was switched, its rain stops with it, and the viewer
// closes cleanly after a session, from a folder or over HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/demo_worlds.h"
#include "support/static_http_server.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"

namespace {

// Share of the scene that may differ between two views of the same layers: edges drawn a pixel apart.
constexpr double sameView = 0.002;
// Rain drawn in one frame and not in the next changes this much of the scene at least.
constexpr double rainFalls = 0.003;
constexpr int rainLookSeconds = 60;

// Above the village, looking down once started: the flood surface and its flow arrows in the valley, the church
// and an inn's sign beside them.
constexpr int villageX = 519700, villageY = 80440;
const std::vector<std::string> aboveTheVillage = {"--start-gkr", std::to_string(villageX), std::to_string(villageY),
                                                  "--start-altitude", "800"};
// Shifted steps of 100 m ('w' north, 'q' up) that take the camera 3 km north and 9 km up: the village's tiles then
// lie beyond 8 km, the farthest reach of fine terrain, and give up their fine models and layers.
constexpr int stepsNorth = 30, stepsUp = 90;
constexpr int shiftedStep = 100;
// Share of the view above the village that the church takes at least.
constexpr double churchShows = 0.002;
// 140 m above the sign of the inn "Gostilna Pri mostu", looking down on it once started.
const std::vector<std::string> aboveTheInn = {"--start-gkr", "519507", "80571", "--start-altitude", "560"};

// A layer, where the camera sees it, and the share of the scene it takes at least there.
struct LayerInView {
    const char* layer;
    const std::vector<std::string>& at;
    double shows;
};
// Inside the one tile of the demo world where it rains.
const std::vector<std::string> inTheRain = {"--start-gkr", "520500", "81200", "--start-altitude", "500"};

std::vector<std::string> withLayers(std::vector<std::string> args, const std::string& layers) {
    args.insert(args.end(), {"--layers", layers});
    return args;
}

class LayerSwitchEndToEnd : public ViewerWindowTest {
protected:
    // Starts the viewer on the storage and waits until its world has converged.
    void start(const std::vector<std::string>& args, const std::string& storage = demoWorld().path,
               bool lookDown = true) {
        ASSERT_NO_FATAL_FAILURE(launch(storage, args));
        ASSERT_TRUE(run->waitForConverged(1)) << run->stderrText();
        if (lookDown) lookStraightDown(window);
    }

    // The view once the world has converged and the frames show what it loaded.
    Screenshot view() {
        EXPECT_TRUE(run->waitUntilSteady(screen, window, shot)) << run->lastLook;
        return shot;
    }

    // Checks or unchecks the layer in the list and waits until the world has converged again.
    void toggle(const std::string& layer) {
        const int converged = run->convergedCount();
        ASSERT_TRUE(clickDemoLayer(window, layer)) << layer;
        ASSERT_TRUE(run->waitForConverged(converged + 1)) << run->stderrText();
    }

    // Flies the camera away from the village until the world has converged there, then home ('h') to the start's
    // view, looking down again, until it has converged there.
    void flyAwayAndBack() {
        int converged = run->convergedCount();
        // Up first: the world converges around the far point only once the last key has moved the camera.
        pressKeys(window, "shift+q", stepsUp);
        pressKeys(window, "shift+w", stepsNorth);
        ASSERT_TRUE(run->waitForConvergedAround(converged, villageX, villageY + stepsNorth * shiftedStep))
            << run->stderrText();
        converged = run->convergedCount();
        pressKeys(window, "h", 1);
        lookStraightDown(window);
        ASSERT_TRUE(run->waitForConvergedAround(converged, villageX, villageY)) << run->stderrText();
    }
};

// On at the start, off, and on again: the same view each time the layer is on, another without it.
TEST_F(LayerSwitchEndToEnd, ALayerSwitchedOffAndOnShowsWhatItShowedAtTheStart) {
    const LayerInView cases[] = {
        {"models", aboveTheVillage, churchShows},
        {"surface-flood-mali-graben-1d-200-10", aboveTheVillage, 0.05},
        {"vectors-flood-mali-graben-2d", aboveTheVillage, 0.0005},
    };
    for (const auto& c : cases) {
        const std::string layer = c.layer;
        SCOPED_TRACE(layer);
        ASSERT_NO_FATAL_FAILURE(start(withLayers(c.at, layer)));
        const Screenshot first = view();
        ASSERT_NO_FATAL_FAILURE(toggle(layer));
        const Screenshot off = view();
        ASSERT_NO_FATAL_FAILURE(toggle(layer));
        const Screenshot again = view();
        EXPECT_GT(changedFraction(first, off, sceneRegion(first)), c.shows);
        EXPECT_LT(changedFraction(first, again, sceneRegion(first)), sameView);
        closeCleanly();
    }
}

// The restaurants' signs are models too: on from the start they show as when checked later.
TEST_F(LayerSwitchEndToEnd, ALayerOnFromTheStartShowsWhatItShowsWhenCheckedLater) {
    const LayerInView cases[] = {
        {"restaurants", aboveTheInn, 0.0003},
        {"surface-flood-mali-graben-1d-200-10", aboveTheVillage, 0.05},
    };
    for (const auto& c : cases) {
        const std::string layer = c.layer;
        SCOPED_TRACE(layer);
        ASSERT_NO_FATAL_FAILURE(start(withLayers(c.at, layer)));
        const Screenshot fromTheStart = view();
        closeCleanly();

        ASSERT_NO_FATAL_FAILURE(start(c.at));
        const Screenshot without = view();
        ASSERT_NO_FATAL_FAILURE(toggle(layer));
        const Screenshot later = view();
        EXPECT_GT(changedFraction(without, later, sceneRegion(later)), c.shows);
        EXPECT_LT(changedFraction(fromTheStart, later, sceneRegion(later)), sameView);
        closeCleanly();
    }
}

// Far from the village its models are given up; back home they show as before, whether they stayed on or were
// switched off before the flight and on again after it.
TEST_F(LayerSwitchEndToEnd, ALayerShowsTheSameAfterFlyingAwayAndBack) {
    ASSERT_NO_FATAL_FAILURE(start(withLayers(aboveTheVillage, "models")));
    const Screenshot first = view();
    ASSERT_NO_FATAL_FAILURE(flyAwayAndBack());
    const Screenshot back = view();
    EXPECT_LT(changedFraction(first, back, sceneRegion(first)), sameView);

    ASSERT_NO_FATAL_FAILURE(toggle("models"));
    const Screenshot off = view();
    EXPECT_GT(changedFraction(first, off, sceneRegion(first)), churchShows);
    ASSERT_NO_FATAL_FAILURE(flyAwayAndBack());
    ASSERT_NO_FATAL_FAILURE(toggle("models"));
    const Screenshot again = view();
    EXPECT_LT(changedFraction(first, again, sceneRegion(first)), sameView);
    closeCleanly();
}

TEST_F(LayerSwitchEndToEnd, RainStopsWithItsLayer) {
    ASSERT_NO_FATAL_FAILURE(start(withLayers(inTheRain, "weather"), demoWorld().path, false));
    Screenshot previous, shot;
    ASSERT_TRUE(screen.capture(window, previous));
    bool raining = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(rainLookSeconds);
    while (!raining && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(screen.capture(window, shot));
        raining = changedFraction(previous, shot, sceneRegion(shot)) > rainFalls;
        previous = shot;
    }
    EXPECT_TRUE(raining) << "no rain in the rainy tile";

    ASSERT_NO_FATAL_FAILURE(toggle("weather"));
    // Falling rain keeps every frame different from the last.
    EXPECT_TRUE(run->waitUntilSteady(screen, window, shot)) << "it still rains: " << run->lastLook;
    closeCleanly();
}

// Every layer over HTTP, through the cache: nothing the viewer made is freed while something still holds it.
TEST_F(LayerSwitchEndToEnd, ASessionOverHttpClosesCleanly) {
    const DemoWorld demo = demoWorld();
    StaticHttpServer server(demo.path + "/..");
    ASSERT_NE(server.port(), 0);
    std::string layers;
    for (const char* name : demoLayerNames) layers += std::string(layers.empty() ? "" : ",") + name;
    ASSERT_NO_FATAL_FAILURE(start(withLayers(aboveTheVillage, layers),
                                  "http://127.0.0.1:" + std::to_string(server.port()) + "/demo-world"));
    ASSERT_NO_FATAL_FAILURE(toggle("weather"));
    ASSERT_NO_FATAL_FAILURE(toggle("weather"));
    closeCleanly();
}

}  // namespace
