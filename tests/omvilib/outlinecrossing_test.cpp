/*
 * Tests outlineCrossesItself. An outline that crosses, touches itself at a point or runs along one
 * of its own edges counts as crossing. Edges that only share a vertex with a neighbour do not
 * count, and neither do repeated points or a closing point equal to the first.
 */
#include "omvilib/outlinecrossing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// n points round a circle; with step > 1 the outline jumps round it as a star whose edges cross.
std::vector<osg::Vec2d> star(int n, int step) {
    std::vector<osg::Vec2d> points;
    for (int i = 0; i < n; ++i) {
        // Point i goes to the angle 2π·((i·step) mod n)/n. With step 1 this is a regular polygon.
        // With n = 2000 and step 997 the two numbers share no factor, so every point is visited
        // once, and consecutive points lie 997 places apart, so the edges cross.
        const double a = 2 * M_PI * ((i * step) % n) / n;
        points.emplace_back(std::cos(a), std::sin(a));
    }
    return points;
}

}  // namespace

TEST(OutlineCrossing, CrossingsAndTouchesButNotNeighbours) {
    const struct {
        const char* what;
        std::vector<osg::Vec2d> outline;
        bool crosses;
    } cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false},
        {"closed square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, false},
        {"repeated points", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}}, false},
        {"concave L", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, false},
        {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, true},
        {"a later edge crosses the first", {{0, 0}, {2, 0}, {2, 2}, {1, -1}}, true},
        {"touches itself at a point", {{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}}, true},
        {"edge along another", {{0, 0}, {3, 0}, {3, 1}, {2, 0}, {1, 0}, {0, 1}}, true},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, false},
        {"regular 2000-gon", star(2000, 1), false},
        {"2000-point star", star(2000, 997), true},
    };
    for (const auto& c : cases) EXPECT_EQ(outlineCrossesItself(c.outline), c.crosses) << c.what;
}
