#include "omvilib/world/coarsefield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/terrainfixtures.h"

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// Heights between the samples are bilinear; a hole takes its neighbours' mean, points beyond the field the edge's
// heights, and a point that is not finite has none.
TEST(CoarseField, HeightAtAPoint) {
    // 3 x 3 samples of 100 m from (1000, 2000) at 50 m: z = 10 col + 100 row, the middle one a hole.
    auto field = makeHeightField(
        3, 3, 1000, 2000, 100, [](int c, int r) { return c == 1 && r == 1 ? kNaN : 10.0f * c + 100.0f * r; }, 50);
    const struct {
        double x, y;
        float want;
    } cases[] = {{1000, 2000, 50},  {1200, 2200, 270}, {1050, 2000, 55},  {1000, 2050, 100}, {1100, 2100, 160},
                 {1050, 2050, 105}, {900, 1900, 50},   {1300, 2100, 170}, {1e9, -1e9, 70}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(coarseHeightAt(field.get(), c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_TRUE(std::isnan(coarseHeightAt(field.get(), kNaN, 2000)));
    EXPECT_TRUE(std::isnan(coarseHeightAt(field.get(), 1000, INFINITY)));
}
