#include "outlinecrossing.h"

#include <algorithm>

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
    if (t1 != t2 && t3 != t4) return true;
    return (t1 == 0 && withinBox(a, b, c)) || (t2 == 0 && withinBox(a, b, d)) || (t3 == 0 && withinBox(c, d, a)) ||
           (t4 == 0 && withinBox(c, d, b));
}

}  // namespace

bool outlineCrossesItself(const std::vector<osg::Vec2d>& outline) {
    std::vector<osg::Vec2d> p;
    p.reserve(outline.size());
    for (const osg::Vec2d& point : outline) {
        if (p.empty() || point != p.back()) p.push_back(point);
    }
    while (p.size() > 1 && p.back() == p.front()) p.pop_back();
    const size_t n = p.size();
    if (n < 4) return false;
    // Edge i runs from p[i] to p[(i + 1) % n]; neighbouring edges share a point and are not compared.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            if (segmentsMeet(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return true;
        }
    }
    return false;
}
