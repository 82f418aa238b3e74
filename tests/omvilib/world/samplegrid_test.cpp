#include "omvilib/world/samplegrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

double areaOf(const CutPiece& piece) {
    double twice = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
        const osg::Vec2d& a = piece[i].at;
        const osg::Vec2d& b = piece[(i + 1) % piece.size()].at;
        twice += a.x() * b.y() - a.y() * b.x();
    }
    return twice / 2;
}

// The grid triangle a point inside a piece lies in: cell column, row and which half.
struct GridTriangle {
    long long col, row;
    bool upper;
    bool operator==(const GridTriangle& o) const { return col == o.col && row == o.row && upper == o.upper; }
};
GridTriangle triangleOf(const SampleGrid& grid, const osg::Vec2d& p) {
    const double u = (p.x() - grid.origin.x()) / grid.spacing, v = (p.y() - grid.origin.y()) / grid.spacing;
    const double col = std::floor(u), row = std::floor(v);
    return {static_cast<long long>(col), static_cast<long long>(row), (u - col) + (v - row) > 1};
}

}  // namespace

// The pieces of a triangle cover exactly its part inside the rectangle, keep its winding, each lies in one triangle
// of the grid, and their corners carry the weights of their place.
TEST(SampleGrid, TrianglePiecesTileTheTriangleInsideTheRectangle) {
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-40, 140), spacing(3, 30);
    for (int round = 0; round < 200; ++round) {
        const SampleGrid grid{osg::Vec2d(coordinate(random), coordinate(random)), spacing(random)};
        const osg::Vec2d corners[3] = {{coordinate(random), coordinate(random)},
                                       {coordinate(random), coordinate(random)},
                                       {coordinate(random), coordinate(random)}};
        const osg::Vec2d lo(0, 0), hi(100, 100);
        std::vector<CutPiece> pieces;
        cutTriangle(corners, lo, hi, grid, pieces);
        CutPiece whole = {{corners[0], {1, 0, 0}}, {corners[1], {0, 1, 0}}, {corners[2], {0, 0, 1}}};
        const double wholeArea = areaOf(whole);
        // Its part in the rectangle, measured on a fine lattice of points.
        double inside = 0, covered = 0;
        constexpr double step = 0.5;
        for (double x = step / 2; x < 100; x += step)
            for (double y = step / 2; y < 100; y += step) {
                const osg::Vec2d p(x, y);
                int sides = 0;
                for (int k = 0; k < 3; ++k) {
                    const osg::Vec2d e = corners[(k + 1) % 3] - corners[k], f = p - corners[k];
                    sides += (e.x() * f.y() - e.y() * f.x()) * wholeArea > 0;
                }
                inside += sides == 3;
            }
        for (const CutPiece& piece : pieces) {
            const double area = areaOf(piece);
            EXPECT_GT(area * wholeArea, 0) << "seed " << seed << " round " << round;
            covered += std::fabs(area);
            osg::Vec2d centre;
            for (const CutPoint& p : piece) centre += p.at / piece.size();
            const GridTriangle home = triangleOf(grid, centre);
            for (const CutPoint& p : piece) {
                // Corners lie on the lines around their piece's grid triangle: nudged to the centre they are in it.
                EXPECT_EQ(triangleOf(grid, p.at + (centre - p.at) * 1e-6), home) << "seed " << seed;
                const osg::Vec2d blended =
                    corners[0] * p.weights[0] + corners[1] * p.weights[1] + corners[2] * p.weights[2];
                EXPECT_NEAR((blended - p.at).length(), 0, 1e-6) << "seed " << seed;
                EXPECT_TRUE(p.at.x() >= lo.x() && p.at.x() <= hi.x() && p.at.y() >= lo.y() && p.at.y() <= hi.y());
            }
        }
        // Without a grid the rectangle alone clips it: the pieces cover the same area, and that is the area the
        // lattice finds, within the lattice's step along the clipped outline.
        std::vector<CutPiece> clipped;
        cutTriangle(corners, lo, hi, SampleGrid(), clipped);
        ASSERT_LE(clipped.size(), 1u);
        double clippedArea = 0, outline = 0;
        for (const CutPiece& piece : clipped) {
            clippedArea = std::fabs(areaOf(piece));
            for (size_t i = 0; i < piece.size(); ++i)
                outline += (piece[(i + 1) % piece.size()].at - piece[i].at).length();
        }
        EXPECT_NEAR(covered, clippedArea, 1e-6 * (1 + clippedArea)) << "seed " << seed << " round " << round;
        EXPECT_NEAR(clippedArea, inside * step * step, step * outline + 1) << "seed " << seed << " round " << round;
    }
}

// Triangles that share an edge cut it at the same points, whichever way each runs along it.
TEST(SampleGrid, SharedEdgesAreCutAtTheSamePoints) {
    const SampleGrid grid{osg::Vec2d(0.3, 0.7), 7};
    const osg::Vec2d a(3.1, 4.9), b(93.7, 61.3);
    const osg::Vec2d left[3] = {a, b, {10, 90}}, right[3] = {b, a, {90, 5}};
    std::vector<CutPiece> l, r;
    cutTriangle(left, osg::Vec2d(0, 0), osg::Vec2d(100, 100), grid, l);
    cutTriangle(right, osg::Vec2d(0, 0), osg::Vec2d(100, 100), grid, r);
    const auto onEdge = [&](const std::vector<CutPiece>& pieces, int third) {
        std::vector<std::pair<double, double>> points;
        for (const CutPiece& piece : pieces)
            for (const CutPoint& p : piece)
                if (p.weights[third] == 0) points.emplace_back(p.at.x(), p.at.y());
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        return points;
    };
    EXPECT_EQ(onEdge(l, 2), onEdge(r, 2));
    EXPECT_GT(onEdge(l, 2).size(), 20u);
}

// A segment's parameters run from where it enters the rectangle to where it leaves, through each grid line.
TEST(SampleGrid, SegmentsAreCutWhereTheyCrossTheGrid) {
    const SampleGrid grid{osg::Vec2d(0, 0), 10};
    const struct {
        osg::Vec2d a, b;
        std::vector<double> want;
    } cases[] = {
        {{-10, 5}, {30, 5}, {0.25, 0.375, 0.5, 0.625, 0.75}},  // enters at x 0, leaves at x 20
        {{2, 2}, {8, 8}, {0, 0.5, 1}},                         // crosses one diagonal
        {{-5, 50}, {-1, 60}, {}},                              // beside the rectangle
    };
    for (const auto& c : cases) {
        const std::vector<double> got = cutSegment(c.a, c.b, osg::Vec2d(0, 0), osg::Vec2d(20, 20), grid);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12);
    }
}
