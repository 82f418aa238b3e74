#include "layer-vectors.h"

#include <cstring>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/Point>
#include <osg/PolygonMode>

#include "omvilib/world/relativealtitudegeometry.h"

namespace {

constexpr float lineWidth = 1.0f;
constexpr float pointSize = 4.0f;

}  // namespace

LayerVectorsPlugin::LayerVectorsPlugin() {
    childElements = {"v"};
    sax.startElement = zdlClearText;
    sax.characters = zdlAppendText;
    sax.endElement = endElement;
}

const std::string& LayerVectorsPlugin::element() const {
    static const std::string name("vectors");
    return name;
}

void LayerVectorsPlugin::endElement(void* userData, const xmlChar* name) {
    auto* ctx = static_cast<ZDLLoaderContext*>(userData);
    auto* c = zdlContextOf<LayerVectorsPluginContext>(userData);
    const char* n = reinterpret_cast<const char*>(name);
    if (strcmp(n, "v") == 0) {
        float x0, y0, x1, y1;
        if (zdlScan(c->tmp.c_str(), "%f,%f,%f,%f", &x0, &y0, &x1, &y1) != 4) return;
        if (!zdlIsUsablePlace(ctx, "v", x0, y0) || !zdlIsUsablePlace(ctx, "v", x1, y1)) return;
        // Heights above the terrain: the geometry follows it.
        c->vertices->push_back(osg::Vec3(x0, y0, 0));
        c->vertices->push_back(osg::Vec3(x1, y1, 0));
    } else if (strcmp(n, "vectors") == 0) {
        if (!c->vertices->empty()) ctx->addResult(c->createVectorGeode(c->vertices.get(), ctx));
    }
}

osg::Geode* LayerVectorsPluginContext::createVectorGeode(osg::Vec3Array* vertices, ZDLLoaderContext* lb) {
    osg::ref_ptr<RelativeAltitudeGeometry> geometry = new RelativeAltitudeGeometry;
    geometry->setVertexArray(vertices);
    const unsigned count = vertices->size();
    osg::ref_ptr<osg::DrawElementsUInt> lines = new osg::DrawElementsUInt(GL_LINES);
    osg::ref_ptr<osg::DrawElementsUInt> ends = new osg::DrawElementsUInt(GL_POINTS);
    for (unsigned i = 0; i < count; ++i) {
        lines->push_back(i);
        if (i % 2 == 1) ends->push_back(i);
    }
    geometry->addPrimitiveSet(lines.get());
    geometry->addPrimitiveSet(ends.get());
    osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array(osg::Array::BIND_OVERALL);
    colour->push_back(osg::Vec4(1, 0, 0, 1));
    geometry->setColorArray(colour.get());
    osg::StateSet* state = geometry->getOrCreateStateSet();
    state->setAttribute(new osg::LineWidth(lineWidth));
    state->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
                                osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    state->setAttribute(new osg::Point(pointSize));
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    if (World* world = lb->getWorld()) {
        geometry->saveOriginalState(world);
        geometry->recalculateHeights();
    }
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}
