#include "support/draped_vertices.h"

#include <osg/NodeVisitor>

#include "omvilib/world/relativealtitudegeometry.h"

namespace {

class DrapedCollector : public osg::NodeVisitor {
public:
    DrapedCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    void apply(osg::Geometry& geometry) override {
        if (!dynamic_cast<RelativeAltitudeGeometry*>(&geometry)) return;
        const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
        if (!positions) return;
        const osg::Matrixd toWorld = osg::computeLocalToWorld(getNodePath());
        for (const osg::Vec3& p : *positions) vertices.push_back(osg::Vec3d(p) * toWorld);
    }

    std::vector<osg::Vec3d> vertices;
};

}  // namespace

// Geometry that follows the terrain is placed as it is built, on the thread that builds it.
std::vector<osg::Vec3d> drapedVertices(World&, osg::Node& node) {
    DrapedCollector collector;
    node.accept(collector);
    return std::move(collector.vertices);
}
