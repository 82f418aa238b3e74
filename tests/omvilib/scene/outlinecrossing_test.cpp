#include "omvilib/scene/outlinecrossing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// n points round a circle; with step > 1 the outline jumps round it as a star whose edges cross.
std::vector<osg::Vec2d> star(int n, int step) {
    std::vector<osg::Vec2d> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * ((static_cast<long>(i) * step) % n) / n;
        points.emplace_back(std::cos(a), std::sin(a));
    }
    return points;
}

constexpr size_t noLimit = static_cast<size_t>(-1);

}  // namespace

TEST(OutlineCrossing, CrossingsAndTouchesButNotNeighbours) {
    const struct {
        const char* what;
        std::vector<osg::Vec2d> outline;
        size_t crossings;
    } cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0},
        {"closed square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 0},
        {"repeated points", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}}, 0},
        {"concave L", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, 0},
        {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, 1},
        {"a later edge crosses the first", {{0, 0}, {2, 0}, {2, 2}, {1, -1}}, 1},
        // Four edges end at the point touched.
        {"touches itself at a point", {{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}}, 4},
        {"edge along another", {{0, 0}, {3, 0}, {3, 1}, {2, 0}, {1, 0}, {0, 1}}, 3},
        // Out to (3, 1) and back along the same edge: the edges at its foot meet those of the way back.
        {"spike", {{0, 0}, {2, 0}, {2, 1}, {3, 1}, {2, 1}, {2, 2}, {0, 2}}, 3},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, 0},
        {"regular 2000-gon", star(2000, 1), 0},
        {"5-point star", star(5, 2), 5},
        {"2000-point star", star(2000, 997), noLimit},
    };
    for (const auto& c : cases) {
        const size_t found = countCrossings(c.outline, noLimit - 1).crossings;
        if (c.crossings == noLimit) {
            EXPECT_GT(found, 1000u) << c.what;
        } else {
            EXPECT_EQ(found, c.crossings) << c.what;
        }
    }
}

// The count stops one past its limit, and the work it takes stays about linear in the points for outlines without
// crossings, and about the limit for outlines full of them, which the tessellator would take seconds or minutes over.
TEST(OutlineCrossing, WorkIsBoundedByThePointsAndTheLimit) {
    const struct {
        const char* what;
        std::vector<osg::Vec2d> outline;
        size_t crossings;
        size_t mostComparisons;
    } cases[] = {
        {"regular 2048-gon", star(2048, 1), 0, 4 * 2048},
        {"600-point star", star(600, 299), maxFillCrossings + 1, 8 * maxFillCrossings},
        {"2000-point star", star(2000, 997), maxFillCrossings + 1, 8 * maxFillCrossings},
        {"2000-point star of three turns", star(2000, 3), maxFillCrossings + 1, 8 * 2000},
    };
    for (const auto& c : cases) {
        const OutlineCrossings found = countCrossings(c.outline, maxFillCrossings);
        EXPECT_EQ(found.crossings, c.crossings) << c.what;
        EXPECT_LE(found.comparisons, c.mostComparisons) << c.what;
    }
}

TEST(OutlineCrossing, FillsPastTheBoundsAreRefused) {
    const struct {
        const char* what;
        std::vector<osg::Vec2d> outline;
        FillRefusal refusal;
    } cases[] = {
        {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, FillRefusal::NONE},
        {"longest outline", star(maxFillPoints, 1), FillRefusal::NONE},
        {"one point more", star(maxFillPoints + 1, 1), FillRefusal::TOO_MANY_POINTS},
        {"600-point star", star(600, 299), FillRefusal::TOO_MANY_CROSSINGS},
    };
    for (const auto& c : cases) EXPECT_EQ(fillRefusal(c.outline), c.refusal) << c.what;
}

// The rings of a polygon with holes meet where a hole crosses or touches another ring; rings that lie apart do not,
// and a ring's own neighbouring edges never count.
TEST(OutlineCrossing, RingsOfOnePolygonMeetOneAnother) {
    const std::vector<osg::Vec2d> outer = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const struct {
        const char* what;
        std::vector<std::vector<osg::Vec2d>> rings;
        size_t crossings;
    } cases[] = {
        {"one hole inside", {outer, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}}, 0},
        {"two holes apart", {outer, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}, {{6, 6}, {6, 8}, {8, 8}, {8, 6}}}, 0},
        {"a hole across the outer ring", {outer, {{8, 4}, {8, 6}, {12, 6}, {12, 4}}}, 2},
        {"holes that overlap", {outer, {{2, 2}, {2, 5}, {5, 5}, {5, 2}}, {{4, 4}, {4, 6}, {6, 6}, {6, 4}}}, 2},
        {"a hole touching the outer ring at a corner", {outer, {{10, 10}, {8, 9}, {9, 8}}}, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countCrossings(c.rings, noLimit - 1).crossings, c.crossings) << c.what;
        EXPECT_EQ(fillRefusal(c.rings), FillRefusal::NONE) << c.what;
    }
    const std::vector<std::vector<osg::Vec2d>> tooLong = {star(maxFillPoints / 2, 1), star(maxFillPoints / 2 + 1, 1)};
    EXPECT_EQ(fillRefusal(tooLong), FillRefusal::TOO_MANY_POINTS);
}
