#include "omvilib/scene/drapedshapes.h"

#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/NodeVisitor>
#include <vector>

#include "omvilib/base/jobprogress.h"
#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/drapedsource.h"

namespace {

// Whether a geometry's colours are see-through anywhere.
bool translucent(const osg::Geometry& geometry) {
    if (const auto* colours = dynamic_cast<const osg::Vec4Array*>(geometry.getColorArray()))
        for (const osg::Vec4& c : *colours)
            if (c.a() < 1) return true;
    return false;
}

// The geometries below a node, whose share taken the progress is told.
class GeometryCounter : public osg::NodeVisitor {
public:
    GeometryCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry&) override { ++count; }

    size_t count = 0;
};

// Takes every geometry into the builder with the lighting and line width its node path gives it.
class ShapeCollector : public osg::NodeVisitor {
public:
    // progress, where given, is told the share of the shapes taken, of `shapes` in all, and its cancel stops the
    // taking.
    ShapeCollector(DrapedSourceBuilder& builder, JobProgress* progress, size_t shapes)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), builder(builder), progress(progress), shapes(shapes) {}

    void apply(osg::Node& node) override {
        enter(node.getStateSet());
        traverse(node);
        leave();
    }

    void apply(osg::Geometry& geometry) override {
        if (progress) {
            if (progress->cancelled()) {
                setTraversalMode(TRAVERSE_NONE);
                return;
            }
            progress->report(static_cast<double>(++taken) / static_cast<double>(shapes));
        }
        enter(geometry.getStateSet());
        const Look& look = looks.back();
        const bool seeThrough = translucent(geometry);
        const DrapedSourceBuilder::GeometryBatches batches{
            builder.batch(DrapeStyle{DrapeStyle::Fill, look.lit, seeThrough, 1}),
            builder.batch(DrapeStyle{DrapeStyle::Line, look.lit, seeThrough, look.lineWidth}),
            builder.batch(DrapeStyle{DrapeStyle::Point, look.lit, seeThrough, 1})};
        // Clamped: the file's heights are dropped.
        builder.addGeometry(geometry, batches, true);
        leave();
    }

private:
    struct Look {
        bool lit = true;
        float lineWidth = 1;
    };

    void enter(const osg::StateSet* state) {
        Look look = looks.empty() ? Look() : looks.back();
        if (state != nullptr) {
            const osg::StateAttribute::GLModeValue lighting = state->getMode(GL_LIGHTING);
            if (lighting != osg::StateAttribute::INHERIT) look.lit = (lighting & osg::StateAttribute::ON) != 0;
            if (const auto* width =
                    dynamic_cast<const osg::LineWidth*>(state->getAttribute(osg::StateAttribute::LINEWIDTH)))
                look.lineWidth = width->getWidth();
        }
        looks.push_back(look);
    }
    void leave() { looks.pop_back(); }

    DrapedSourceBuilder& builder;
    JobProgress* progress;
    size_t shapes, taken = 0;
    std::vector<Look> looks;
};

}  // namespace

osg::ref_ptr<osg::Node> drapeShapes(osg::Node& shapes, World* world, const std::string& name, JobProgress* progress) {
    if (world == nullptr) return &shapes;
    GeometryCounter counter;
    if (progress) shapes.accept(counter);
    DrapedSourceBuilder builder(name);
    ShapeCollector collector(builder, progress, counter.count);
    shapes.accept(collector);
    if (progress && progress->cancelled()) return &shapes;
    osg::ref_ptr<const DrapedSource> source = builder.finish();
    if (!source) return &shapes;
    return new DrapedLayer(source, world);
}
