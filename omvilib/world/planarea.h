#pragma once

#include <osg/BoundingSphere>
#include <osg/Vec2d>
#include <osg/Vec3>
#include <osg/Vec4>

// A rectangle in plan, edges included.
struct PlanRect {
    osg::Vec2d lo, hi;

    bool meets(const PlanRect& other) const {
        return lo.x() <= other.hi.x() && other.lo.x() <= hi.x() && lo.y() <= other.hi.y() && other.lo.y() <= hi.y();
    }
    bool contains(const PlanRect& other) const {
        return lo.x() <= other.lo.x() && lo.y() <= other.lo.y() && other.hi.x() <= hi.x() && other.hi.y() <= hi.y();
    }
    // Whether p lies in it, its west and south edges counted but not its east and north ones: rectangles that tile
    // the plane each take a point on their common edges once.
    bool owns(const osg::Vec2d& p) const {
        return p.x() >= lo.x() && p.x() < hi.x() && p.y() >= lo.y() && p.y() < hi.y();
    }
    void expandBy(const osg::Vec2d& p);
    osg::Vec2d centre() const { return (lo + hi) * 0.5; }
};

// The square that circumscribes a bounding sphere in plan: (x, y, width, height).
osg::Vec4 planBoundOf(const osg::BoundingSphere& sphere);
// Whether p lies in the plan area (x, y, width, height), edges included.
bool inPlanArea(const osg::Vec4& area, const osg::Vec3& p);
