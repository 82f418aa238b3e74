/*
 * Measures what an OSG scene draws. TriangleFunctor feeds each triangle to the summing functor, a
 * NodeVisitor adds this up over drawables, and a vertical LineSegmentIntersector finds the height
 * at a plan point.
 */
#include "covered_area.h"

#include <cmath>
#include <osg/NodeVisitor>
#include <osg/TriangleFunctor>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

namespace {

struct TriangleArea {
    double area = 0;
    void operator()(const osg::Vec3& a, const osg::Vec3& b, const osg::Vec3& c) {
        // In double: the vertices are world coordinates of some 500 km.
        const osg::Vec3d ab = osg::Vec3d(b) - osg::Vec3d(a), ac = osg::Vec3d(c) - osg::Vec3d(a);
        // Half the absolute z of the edges' cross product is the triangle's area projected on the
        // xy plane: (0,0), (2,0), (0,3) gives |2*3 - 0*0| / 2 = 3.
        area += std::fabs(ab.x() * ac.y() - ab.y() * ac.x()) / 2;
    }
};

}  // namespace

double coveredArea(const osg::Drawable* drawable) {
    osg::TriangleFunctor<TriangleArea> sum;
    drawable->accept(sum);
    return sum.area;
}

double coveredAreaBelow(osg::Node* node) {
    struct Summing : osg::NodeVisitor {
        // TRAVERSE_ALL_CHILDREN also visits children that switches turn off.
        Summing() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Drawable& drawable) override { area += coveredArea(&drawable); }
        double area = 0;
    } summing;
    node->accept(summing);
    return summing.area;
}

double topAt(osg::Node* node, double x, double y) {
    // The ray runs from z = +100000 down to -100000, so geometry outside that height range is not
    // found.
    constexpr double reach = 100000;
    osg::ref_ptr<osgUtil::LineSegmentIntersector> ray =
        new osgUtil::LineSegmentIntersector(osg::Vec3d(x, y, reach), osg::Vec3d(x, y, -reach));
    osgUtil::IntersectionVisitor visitor(ray.get());
    node->accept(visitor);
    // Intersections are ordered from the ray's upper start, so the first is the highest.
    return ray->containsIntersections() ? ray->getFirstIntersection().getWorldIntersectPoint().z() : NAN;
}

bool coversPoint(osg::Node* node, double x, double y) { return !std::isnan(topAt(node, x, y)); }
