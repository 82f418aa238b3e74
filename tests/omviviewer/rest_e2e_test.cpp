// The real viewer on the demo world with a still camera where tiles once swapped two detail levels for ever: the
// world converges and then reads no tile again.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/demo_worlds.h"
#include "support/file_open_watch.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"

namespace {

constexpr double convergeTimeout = 300;
// How long the viewer is watched at rest; a tile that swapped levels was read several times a second.
constexpr int restSeconds = 5;

struct StillCamera {
    const char* x;
    const char* y;
    const char* altitude;
    const char* layers;  // empty for none
};

// Eyes beside a tile's corner at about 1000 m from it, where its level once depended on the model it had.
const StillCamera stillCameras[] = {{"519600", "79900", "500", ""},
                                    {"519600", "79900", "600", ""},
                                    {"519600", "79900", "700", "buildings,places"},
                                    {"519500", "79750", "700", ""}};

void PrintTo(const StillCamera& c, std::ostream* os) {
    *os << c.x << " " << c.y << " at " << c.altitude << " m" << (*c.layers != '\0' ? " with " : "") << c.layers;
}

class RestEndToEnd : public ViewerWindowTest, public testing::WithParamInterface<StillCamera> {};

}  // namespace

TEST_P(RestEndToEnd, TheWorldConvergesAndThenReadsNothing) {
    const StillCamera& c = GetParam();
    std::vector<std::string> args = {"--start-gkr", c.x, c.y, "--start-altitude", c.altitude};
    if (*c.layers != '\0') args.insert(args.end(), {"--layers", c.layers});
    ASSERT_NO_FATAL_FAILURE(launch(demoWorld().path, args));
    ASSERT_TRUE(run->waitForConverged(1, convergeTimeout)) << run->stderrText();
    FileOpenWatch reads(demoWorld().path);
    ASSERT_TRUE(reads.valid());
    std::this_thread::sleep_for(std::chrono::seconds(restSeconds));
    EXPECT_EQ(reads.takeOpened(), std::vector<std::string>()) << run->stderrText();
    closeCleanly();
}

INSTANTIATE_TEST_SUITE_P(StillCameras, RestEndToEnd, testing::ValuesIn(stillCameras),
                         [](const testing::TestParamInfo<StillCamera>& info) {
                             return std::string(info.param.x) + "_" + info.param.y + "_" + info.param.altitude +
                                    (*info.param.layers != '\0' ? "_layers" : "");
                         });
