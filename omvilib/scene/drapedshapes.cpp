#include "omvilib/scene/drapedshapes.h"

#include <osg/Geode>
#include <osg/NodeVisitor>

#include "omvilib/world/relativealtitudegeometry.h"

namespace {

class ShapeDraper : public osg::NodeVisitor {
public:
    explicit ShapeDraper(World* world) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), world(world) {}

    void apply(osg::Geode& geode) override {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            osg::Geometry* shape = geode.getDrawable(i)->asGeometry();
            if (shape == nullptr || dynamic_cast<RelativeAltitudeGeometry*>(shape) != nullptr) continue;
            const auto* points = dynamic_cast<const osg::Vec3Array*>(shape->getVertexArray());
            if (points == nullptr) continue;
            osg::ref_ptr<RelativeAltitudeGeometry> draped = new RelativeAltitudeGeometry(*shape);
            // Clamped: the vertices' heights above the terrain are 0.
            osg::ref_ptr<osg::Vec3Array> clamped = new osg::Vec3Array(points->begin(), points->end());
            for (osg::Vec3& p : *clamped) p.z() = 0;
            draped->setVertexArray(clamped.get());
            draped->saveOriginalState(world);
            draped->recalculateHeights();
            geode.setDrawable(i, draped.get());
        }
    }

private:
    World* world;
};

}  // namespace

void drapeShapes(osg::Node& shapes, World* world) {
    if (world == nullptr) return;
    ShapeDraper draper(world);
    shapes.accept(draper);
}
