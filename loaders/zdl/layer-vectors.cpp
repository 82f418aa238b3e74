/*
 * Draws line segments from a "vectors" element. Each "v" child gives "x0,y0,x1,y1", and each
 * segment whose two ends pass the checks is kept in order in ends. When "vectors" closes, all kept
 * segments become one draped layer over the terrain of the loader's world. Each segment is drawn
 * as a red line with a red dot at its second end.
 */
#include "layer-vectors.h"

#include <cstring>
#include <osg/Group>

#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/drapedsource.h"

namespace {

constexpr float lineWidth = 1.0f;
constexpr float pointSize = 4.0f;
const osg::Vec4ub red(255, 0, 0, 255);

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
        // All four numbers are required; a "v" with fewer is dropped without a warning.
        if (zdlScan(c->tmp.c_str(), "%f,%f,%f,%f", &x0, &y0, &x1, &y1) != 4) return;
        // Both ends must pass before either is stored, so ends grows by two at a time and its
        // pairs stay aligned.
        if (!zdlIsUsablePlace(ctx, "v", x0, y0) || !zdlIsUsablePlace(ctx, "v", x1, y1)) return;
        c->ends.emplace_back(x0, y0);
        c->ends.emplace_back(x1, y1);
    } else if (strcmp(n, "vectors") == 0) {
        // A "vectors" element with no kept segment adds nothing.
        if (!c->ends.empty()) ctx->addResult(c->createVectorNode(ctx));
    }
}

osg::Node* LayerVectorsPluginContext::createVectorNode(ZDLLoaderContext* lb) const {
    DrapedSourceBuilder builder(lb->getFileName());
    // Two batches, one for lines and one for points, keep the two styles apart in one source.
    const uint16_t lines = builder.batch(DrapeStyle{DrapeStyle::Line, false, false, lineWidth});
    const uint16_t dots = builder.batch(DrapeStyle{DrapeStyle::Point, false, false, pointSize});
    // The i + 1 bound skips an odd trailing end. If the builder refuses a vertex, the loop stops
    // and only the earlier segments are drawn.
    for (size_t i = 0; i + 1 < ends.size(); i += 2) {
        uint32_t a, b;
        // Lying on the terrain: no height above it.
        if (!builder.vertex(osg::Vec3(ends[i], 0), red, a) || !builder.vertex(osg::Vec3(ends[i + 1], 0), red, b)) break;
        builder.segment(lines, a, b);
        // The dot marks b, the second end of the segment.
        builder.point(dots, b);
    }
    osg::ref_ptr<const DrapedSource> source = builder.finish();
    // When finish yields no source, an empty group is returned, so the caller still gets a node.
    if (!source) return new osg::Group;
    return new DrapedLayer(source, lb->getWorld());
}
