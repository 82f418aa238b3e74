/*
 * Turns "namedlocation" elements into place-name labels. The shared slots collect text, and
 * endElement keeps the name and location. When the element closes, a label node is built and added
 * to the loader's results. The label is a DeferredText in a geode that faces the screen, is
 * centred on its anchor, and is held labelAltitude above the terrain under (x, y).
 */
#include "layer-text.h"

#include <cstring>

#include "omvilib/scene/osgutils.h"
#include "omvilib/storage/resourcebag.h"
#include "omvilib/world/relativealtitudegroup.h"

namespace {

constexpr float labelAltitude = 100.0f;
constexpr float labelSize = 30.0f;
// Opaque black text.
const osg::Vec4 layoutColor(0, 0, 0, 1);

}  // namespace

LayerTextPlugin::LayerTextPlugin() {
    childElements = {"name", "location"};
    sax.startElement = zdlClearText;
    sax.characters = zdlAppendText;
    sax.endElement = endElement;
}

const std::string& LayerTextPlugin::element() const {
    static const std::string name("namedlocation");
    return name;
}

void LayerTextPlugin::endElement(void* userData, const xmlChar* name) {
    auto* ctx = static_cast<ZDLLoaderContext*>(userData);
    auto* c = zdlContextOf<LayerTextPluginContext>(userData);
    const char* n = reinterpret_cast<const char*>(name);
    if (strcmp(n, "name") == 0) {
        // A second "name" child replaces the first.
        c->text = c->tmp;
    } else if (strcmp(n, "location") == 0) {
        zdlReadLocation(c->tmp, c->x, c->y);
    } else if (strcmp(n, "namedlocation") == 0) {
        // An empty name or a missing coordinate drops the label without a warning.
        if (c->text.empty() || c->x == zdlNotSet || c->y == zdlNotSet) return;
        if (!zdlIsUsablePlace(ctx, n, c->x, c->y)) return;
        ctx->addResult(c->createNamedLocGeode(c->text, c->x, c->y, ctx));
    }
}

osg::Node* LayerTextPluginContext::createNamedLocGeode(const std::string& name, float x, float y,
                                                       ZDLLoaderContext* lb) {
    // The name is read as UTF-8.
    osg::ref_ptr<DeferredText> label = new DeferredText(name.c_str(), osgText::String::ENCODING_UTF8);
    // Without a bag the label keeps its default font.
    if (lb->getResourceBag() != nullptr)
        label->setFont(lb->getResourceBag()->getFont(ResourceBag::FONT_TIMES, lb->getStorage()));
    label->setAxisAlignment(osgText::Text::SCREEN);
    label->setColor(layoutColor);
    // Character height labelSize with an aspect ratio of 1.
    label->setCharacterSize(labelSize, 1.0f);
    label->setLayout(osgText::Text::LEFT_TO_RIGHT);
    label->setDrawMode(osgText::Text::TEXT);
    // The size is in object units, but its size on screen is capped by the font height, so labels
    // close to the viewer stop growing.
    label->setCharacterSizeMode(osgText::Text::OBJECT_COORDS_WITH_MAXIMUM_SCREEN_SIZE_CAPPED_BY_FONT_HEIGHT);
    label->setAlignment(osgText::Text::CENTER_CENTER);
    label->setMaximumHeight(labelSize);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(label.get());
    osg::ref_ptr<RelativeAltitudeGroup> place = new RelativeAltitudeGroup(
        osg::Vec2f(x, y), labelAltitude, lb->getWorld(), RelativeAltitudeGroup::Children::AroundReference);
    place->addChild(geode.get());
    // release passes ownership to the caller without deleting the group.
    return place.release();
}
