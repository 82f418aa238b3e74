/*
 * Counts where a closed outline's edges cross or touch, skipping pairs of neighbouring edges, and
 * decides whether an outline may be filled. After repeated points are dropped, it sweeps the edges
 * in order of their leftmost x. Each new edge is compared only with earlier edges that still reach
 * that x and whose y ranges overlap its own, and the sweep stops once the count passes a limit.
 */
#include "outlinecrossing.h"

#include <algorithm>
#include <numeric>

namespace {

// Sign of the turn a -> b -> c: positive counter-clockwise, negative clockwise, zero collinear.
int turn(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& c) {
    const double cross = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
    return (cross > 0) - (cross < 0);
}

// p lies within the box of a, b (used for collinear points only).
bool withinBox(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& p) {
    return p.x() >= std::min(a.x(), b.x()) && p.x() <= std::max(a.x(), b.x()) && p.y() >= std::min(a.y(), b.y()) &&
           p.y() <= std::max(a.y(), b.y());
}

bool segmentsMeet(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& c, const osg::Vec2d& d) {
    const int t1 = turn(a, b, c), t2 = turn(a, b, d), t3 = turn(c, d, a), t4 = turn(c, d, b);
    // A proper crossing: each segment's ends lie on opposite sides of the other segment's line.
    if (t1 != t2 && t3 != t4) return true;
    // Otherwise the segments meet only where an end lies on the other segment, collinear with it
    // and inside its box.
    return (t1 == 0 && withinBox(a, b, c)) || (t2 == 0 && withinBox(a, b, d)) || (t3 == 0 && withinBox(c, d, a)) ||
           (t4 == 0 && withinBox(c, d, b));
}

std::vector<osg::Vec2d> withoutRepeats(const std::vector<osg::Vec2d>& outline) {
    std::vector<osg::Vec2d> p;
    p.reserve(outline.size());
    for (const osg::Vec2d& point : outline) {
        if (p.empty() || point != p.back()) p.push_back(point);
    }
    while (p.size() > 1 && p.back() == p.front()) p.pop_back();
    return p;
}

}  // namespace

OutlineCrossings countCrossings(const std::vector<osg::Vec2d>& outline, size_t limit) {
    OutlineCrossings result;
    const std::vector<osg::Vec2d> p = withoutRepeats(outline);
    const size_t n = p.size();
    // With three points every pair of edges are neighbours, so there is nothing to compare.
    if (n < 4) return result;
    // Edge i runs from p[i] to p[(i + 1) % n]; neighbouring edges share a point and are not compared.
    auto from = [&](size_t i) -> const osg::Vec2d& { return p[i]; };
    auto to = [&](size_t i) -> const osg::Vec2d& { return p[(i + 1) % n]; };
    auto neighbours = [n](size_t a, size_t b) {
        const size_t d = a > b ? a - b : b - a;
        // With n = 5, edges 0 and 4 share p[0]; this is the wrap-around case d = n - 1.
        return d == 1 || d == n - 1;
    };
    std::vector<double> left(n), right(n), low(n), high(n);
    for (size_t i = 0; i < n; ++i) {
        left[i] = std::min(from(i).x(), to(i).x());
        right[i] = std::max(from(i).x(), to(i).x());
        low[i] = std::min(from(i).y(), to(i).y());
        high[i] = std::max(from(i).y(), to(i).y());
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&left](size_t a, size_t b) { return left[a] < left[b]; });
    // The edges that reach the sweep's x; an edge that ends before it can meet no later one.
    std::vector<size_t> active;
    for (const size_t e : order) {
        for (size_t k = 0; k < active.size();) {
            const size_t a = active[k];
            if (right[a] < left[e]) {
                // Swap-and-pop. k stays where it is, so the edge moved into this slot is checked
                // next.
                active[k] = active.back();
                active.pop_back();
                continue;
            }
            ++k;
            // Counts every pair whose earlier edge is still active, including pairs then skipped
            // as neighbours or by their y ranges.
            ++result.comparisons;
            if (neighbours(a, e) || high[a] < low[e] || high[e] < low[a]) continue;
            // Only meeting pairs are counted, and the sweep returns at limit + 1, so crossings
            // never exceeds limit + 1.
            if (segmentsMeet(from(a), to(a), from(e), to(e)) && ++result.crossings > limit) return result;
        }
        active.push_back(e);
    }
    return result;
}

FillRefusal fillRefusal(const std::vector<osg::Vec2d>& outline) {
    // The point cap is checked first, so no sweep runs on an oversized outline.
    if (outline.size() > maxFillPoints) return FillRefusal::TOO_MANY_POINTS;
    if (countCrossings(outline, maxFillCrossings).crossings > maxFillCrossings) return FillRefusal::TOO_MANY_CROSSINGS;
    return FillRefusal::NONE;
}
