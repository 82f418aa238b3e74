/*
 * Gathers every Geometry under a node with a visitor, then works on that list. fillShapeRings
 * retessellates the geometries that hold POLYGON primitive sets, and colourShapes gives colourless
 * ones one overall colour and switches lighting off at the node. The two functions share no state
 * and may be called in either order.
 */
#include "omvilib/decoding/shapefileshapes.h"

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgUtil/Tessellator>
#include <vector>

namespace {

// Visits every child, switched-off ones included, and keeps a reference to each Geometry it
// reaches, so the list holds the geometries alive while they are changed.
class GeometryCollector : public osg::NodeVisitor {
public:
    GeometryCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& geometry) override { geometries.push_back(&geometry); }

    std::vector<osg::ref_ptr<osg::Geometry>> geometries;
};

std::vector<osg::ref_ptr<osg::Geometry>> geometriesOf(osg::Node& node) {
    GeometryCollector collector;
    node.accept(collector);
    return std::move(collector.geometries);
}

// Only geometries with a POLYGON primitive set are retessellated; those already drawn as
// triangles, lines or points are left as the reader gave them.
bool hasPolygons(const osg::Geometry& geometry) {
    for (unsigned i = 0; i < geometry.getNumPrimitiveSets(); ++i)
        if (geometry.getPrimitiveSet(i)->getMode() == osg::PrimitiveSet::POLYGON) return true;
    return false;
}

}  // namespace

// TESS_TYPE_GEOMETRY joins all POLYGON contours of one geometry into a single polygon, and odd
// winding makes a ring inside another ring a hole. Each geometry gets a fresh tessellator.
void fillShapeRings(osg::Node& shapes) {
    for (const osg::ref_ptr<osg::Geometry>& geometry : geometriesOf(shapes)) {
        if (!hasPolygons(*geometry)) continue;
        osg::ref_ptr<osgUtil::Tessellator> tessellator = new osgUtil::Tessellator;
        tessellator->setTessellationType(osgUtil::Tessellator::TESS_TYPE_GEOMETRY);
        tessellator->setWindingType(osgUtil::Tessellator::TESS_WINDING_ODD);
        tessellator->retessellatePolygons(*geometry);
    }
}

// An empty colour array counts as no colour. The lighting mode is set on the root's state set, so
// children inherit it unless their own state overrides it.
void colourShapes(osg::Node& shapes) {
    for (const osg::ref_ptr<osg::Geometry>& geometry : geometriesOf(shapes)) {
        const osg::Array* colours = geometry->getColorArray();
        if (colours && colours->getNumElements() > 0) continue;
        geometry->setColorArray(new osg::Vec4Array(1, &shapefileDefaultColour), osg::Array::BIND_OVERALL);
    }
    shapes.getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
}
