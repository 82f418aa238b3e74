/*
 * Counts how often the edges of closed rings cross or touch, so that fillRefusal can turn away a
 * fill before the tessellator takes too long on it. Each ring is first rid of repeated points. Its
 * edges are then swept in order of their least x, and each new edge is compared only with the
 * edges that still reach it. Pairs are filtered by adjacency and by their y extents before the
 * exact test, and counting stops one past the caller's limit.
 */
#include "omvilib/scene/outlinecrossing.h"

#include <algorithm>
#include <numeric>

namespace {

// Sign of the turn a -> b -> c: positive counter-clockwise, negative clockwise, zero collinear.
int turn(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& c) {
    // The z of the cross product of ab and ac: for a (0,0), b (1,0) and c (0,1) it is 1*1 - 0*0 =
    // 1, a left turn.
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
    // The ends of each segment lie on opposite sides of the other's line, or one end lies on it:
    // the segments cross.
    if (t1 != t2 && t3 != t4) return true;
    // Otherwise they meet only where an end is collinear with the other segment and inside its
    // box, which is how touching counts.
    return (t1 == 0 && withinBox(a, b, c)) || (t2 == 0 && withinBox(a, b, d)) || (t3 == 0 && withinBox(c, d, a)) ||
           (t4 == 0 && withinBox(c, d, b));
}

std::vector<osg::Vec2d> withoutRepeats(const std::vector<osg::Vec2d>& outline) {
    std::vector<osg::Vec2d> p;
    p.reserve(outline.size());
    for (const osg::Vec2d& point : outline) {
        // Keeps a point only if it differs from the last one kept, then drops closing points equal
        // to the first: [A, A, B, C, A] leaves [A, B, C].
        if (p.empty() || point != p.back()) p.push_back(point);
    }
    while (p.size() > 1 && p.back() == p.front()) p.pop_back();
    return p;
}

}  // namespace

OutlineCrossings countCrossings(const std::vector<osg::Vec2d>& outline, size_t limit) {
    return countCrossings(std::vector<std::vector<osg::Vec2d>>{outline}, limit);
}

OutlineCrossings countCrossings(const std::vector<std::vector<osg::Vec2d>>& rings, size_t limit) {
    OutlineCrossings result;
    // Edge i runs from a point of a ring to the next one round it; neighbouring edges of one ring share a point and
    // are not compared.
    struct Edge {
        osg::Vec2d from, to;
        size_t ring, index, ringSize;
    };
    std::vector<Edge> edges;
    for (size_t r = 0; r < rings.size(); ++r) {
        const std::vector<osg::Vec2d> p = withoutRepeats(rings[r]);
        const size_t n = p.size();
        if (n < 2) continue;
        for (size_t i = 0; i < n; ++i) edges.push_back({p[i], p[(i + 1) % n], r, i, n});
    }
    auto neighbours = [](const Edge& a, const Edge& b) {
        if (a.ring != b.ring) return false;
        const size_t d = a.index > b.index ? a.index - b.index : b.index - a.index;
        // Edges one index apart share a point, and so do the first and last edges of a ring (d ==
        // ringSize - 1); in a triangle every pair is neighbours, so a triangle never counts a
        // crossing.
        return d <= 1 || d == a.ringSize - 1;
    };
    const size_t n = edges.size();
    std::vector<double> left(n), right(n), low(n), high(n);
    for (size_t i = 0; i < n; ++i) {
        left[i] = std::min(edges[i].from.x(), edges[i].to.x());
        right[i] = std::max(edges[i].from.x(), edges[i].to.x());
        low[i] = std::min(edges[i].from.y(), edges[i].to.y());
        high[i] = std::max(edges[i].from.y(), edges[i].to.y());
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&left](size_t a, size_t b) { return left[a] < left[b]; });
    // The edges that reach the sweep's x; an edge that ends before it can meet no later one.
    std::vector<size_t> active;
    for (const size_t e : order) {
        for (size_t k = 0; k < active.size();) {
            const size_t a = active[k];
            // Edges arrive in order of their left end, so an edge that ends left of this one also
            // ends left of every later one; it is swapped out, and k stays put to check the entry
            // swapped in.
            if (right[a] < left[e]) {
                active[k] = active.back();
                active.pop_back();
                continue;
            }
            ++k;
            // Counted before the adjacency and y filters, so comparisons measures the sweep's work
            // rather than the exact tests.
            ++result.comparisons;
            if (neighbours(edges[a], edges[e]) || high[a] < low[e] || high[e] < low[a]) continue;
            // Returns once the count passes limit, which leaves crossings at limit + 1.
            if (segmentsMeet(edges[a].from, edges[a].to, edges[e].from, edges[e].to) && ++result.crossings > limit)
                return result;
        }
        active.push_back(e);
    }
    return result;
}

FillRefusal fillRefusal(const std::vector<osg::Vec2d>& outline) {
    return fillRefusal(std::vector<std::vector<osg::Vec2d>>{outline});
}

FillRefusal fillRefusal(const std::vector<std::vector<osg::Vec2d>>& rings) {
    size_t points = 0;
    for (const std::vector<osg::Vec2d>& ring : rings) points += ring.size();
    if (points > maxFillPoints) return FillRefusal::TOO_MANY_POINTS;
    // The point total includes repeated points, and passing maxFillCrossings as the limit stops
    // the count as soon as refusal is certain.
    if (countCrossings(rings, maxFillCrossings).crossings > maxFillCrossings) return FillRefusal::TOO_MANY_CROSSINGS;
    return FillRefusal::NONE;
}
