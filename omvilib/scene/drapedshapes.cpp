/*
 * Walks a shapefile's node tree into a DrapedSourceBuilder and wraps the finished source in a
 * DrapedLayer on the given world. ShapeCollector keeps a stack of looks (lighting and line width)
 * that follows the node path, so each geometry gets the state of its closest ancestors. Each
 * geometry is sorted into fill, line and point batches of that look. Without a world, or when the
 * builder yields no source, the input node is handed back.
 */
#include "omvilib/scene/drapedshapes.h"

#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/NodeVisitor>
#include <vector>

#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/drapedsource.h"

namespace {

// Whether a geometry's colours are see-through anywhere.
bool translucent(const osg::Geometry& geometry) {
    // A geometry without colours, or whose colours are not a Vec4Array, counts as opaque.
    if (const auto* colours = dynamic_cast<const osg::Vec4Array*>(geometry.getColorArray()))
        for (const osg::Vec4& c : *colours)
            if (c.a() < 1) return true;
    return false;
}

// Takes every geometry into the builder with the lighting and line width its node path gives it.
class ShapeCollector : public osg::NodeVisitor {
public:
    explicit ShapeCollector(DrapedSourceBuilder& builder) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), builder(builder) {}

    // enter and leave bracket the subtree, so a node's state set reaches only its descendants.
    void apply(osg::Node& node) override {
        enter(node.getStateSet());
        traverse(node);
        leave();
    }

    void apply(osg::Geometry& geometry) override {
        enter(geometry.getStateSet());
        // enter has just pushed this look, so it already includes the geometry's own state set.
        const Look& look = looks.back();
        const bool seeThrough = translucent(geometry);
        // Only the line batch takes the inherited width; fills and points always use width 1.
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
        // The root starts lit with width 1; below it, a missing state set or attribute keeps the
        // parent's look.
        Look look = looks.empty() ? Look() : looks.back();
        if (state != nullptr) {
            const osg::StateAttribute::GLModeValue lighting = state->getMode(GL_LIGHTING);
            // OFF gives unlit; ON, with or without OVERRIDE, gives lit.
            if (lighting != osg::StateAttribute::INHERIT) look.lit = (lighting & osg::StateAttribute::ON) != 0;
            if (const auto* width =
                    dynamic_cast<const osg::LineWidth*>(state->getAttribute(osg::StateAttribute::LINEWIDTH)))
                look.lineWidth = width->getWidth();
        }
        looks.push_back(look);
    }
    void leave() { looks.pop_back(); }

    DrapedSourceBuilder& builder;
    std::vector<Look> looks;
};

}  // namespace

osg::ref_ptr<osg::Node> drapeShapes(osg::Node& shapes, World* world, const std::string& name) {
    if (world == nullptr) return &shapes;
    DrapedSourceBuilder builder(name);
    ShapeCollector collector(builder);
    shapes.accept(collector);
    osg::ref_ptr<const DrapedSource> source = builder.finish();
    if (!source) return &shapes;
    return new DrapedLayer(source, world);
}
