#include "omvilib/scene/drapedshapes.h"

#include <osg/Geode>
#include <osg/NodeVisitor>

#include "omvilib/base/jobprogress.h"
#include "omvilib/world/relativealtitudegeometry.h"

namespace {

// The drawables below a node, whose share laid the progress is told.
class DrawableCounter : public osg::NodeVisitor {
public:
    DrawableCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override { count += geode.getNumDrawables(); }

    size_t count = 0;
};

class ShapeDraper : public osg::NodeVisitor {
public:
    ShapeDraper(World* world, JobProgress* progress, size_t shapes)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), world(world), progress(progress), shapes(shapes) {}

    void apply(osg::Geode& geode) override {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            if (progress && progress->cancelled()) {
                setTraversalMode(TRAVERSE_NONE);
                return;
            }
            if (progress) progress->report(static_cast<double>(++laid) / shapes);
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
    JobProgress* progress;
    size_t shapes, laid = 0;
};

}  // namespace

void drapeShapes(osg::Node& shapes, World* world, JobProgress* progress) {
    if (world == nullptr) return;
    DrawableCounter counter;
    shapes.accept(counter);
    ShapeDraper draper(world, progress, counter.count);
    shapes.accept(draper);
}
