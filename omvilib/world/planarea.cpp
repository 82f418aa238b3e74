/*
 * Grows a rectangle to take in a point, gives a sphere's square plan footprint, and tests a point
 * against a plan area with its edges included.
 */
#include "omvilib/world/planarea.h"

#include <algorithm>

void PlanRect::expandBy(const osg::Vec2d& p) {
    lo.set(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()));
    hi.set(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()));
}

osg::Vec4 planBoundOf(const osg::BoundingSphere& sphere) {
    const osg::Vec3 c = sphere.center();
    const float r = sphere.radius();
    // For example, centre (10, 20) with radius 5 gives (5, 15, 10, 10).
    return osg::Vec4(c.x() - r, c.y() - r, 2 * r, 2 * r);
}

bool inPlanArea(const osg::Vec4& area, const osg::Vec3& p) {
    return p.x() >= area.x() && p.x() <= area.x() + area.z() && p.y() >= area.y() && p.y() <= area.y() + area.w();
}
