/*
 * Builds points of interest from "infolocation" elements. The shared slots gather each child's
 * text into tmp, and endElement copies that text into a field when the child closes. When
 * "infolocation" itself closes, the gathered name, location, symbol and info become one scene
 * node, which is added to the loader's results. The node holds a switch above the terrain: child
 * 0, the symbol, starts shown, and child 1, the text panel, starts hidden. InfoLocPickAction sits
 * on that switch as user data and toggles the panel.
 */
#include "layer-info.h"

#include <cstring>
#include <osg/Switch>

#include "omvilib/scene/osgutils.h"
#include "omvilib/storage/resourcebag.h"
#include "omvilib/world/relativealtitudegroup.h"

namespace {

constexpr float symbolAltitude = 100.0f;
constexpr float sphereRadius = 10.0f;
constexpr float panelBorder = 2.0f;
const osg::Vec3 panelOffset(-10, 0, -10);
// pick returns false for any button other than this one.
constexpr int leftButton = 1;

// The symbol model, or a red sphere when the storage has none.
osg::ref_ptr<osg::Node> symbolNode(const std::string& symbol, ZDLLoaderContext* lb) {
    ResourceBag* bag = lb->getResourceBag();
    // The model is looked up only when there is a symbol name, a bag and a storage; a failed
    // lookup also falls through to the sphere.
    if (!symbol.empty() && bag != nullptr && lb->getStorage() != nullptr) {
        osg::ref_ptr<osg::Node> model = bag->getModel(symbol, std::vector<std::string>(), lb->getStorage());
        if (model != nullptr) return model;
    }
    // The sphere comes from the loader's shared spheres by radius and colour rather than being
    // built for each point.
    return lb->getSharedSpheres().share(sphereRadius, osg::Vec4(1.0f, 0.25f, 0.25f, 1.0f));
}

// Every ";;" of the document's text stands for a line break.
std::string panelText(std::string info) {
    // The search resumes one past the inserted break, so "a;;;;b" gives "a\n\nb" and "a;;;b" gives
    // "a\n;b".
    for (size_t at = info.find(";;"); at != std::string::npos; at = info.find(";;", at + 1)) info.replace(at, 2, "\n");
    return info;
}

}  // namespace

LayerInfoPlugin::LayerInfoPlugin() {
    childElements = {"name", "url", "symbol", "info", "location"};
    sax.startElement = zdlClearText;
    sax.characters = zdlAppendText;
    sax.endElement = endElement;
}

const std::string& LayerInfoPlugin::element() const {
    static const std::string name("infolocation");
    return name;
}

void LayerInfoPlugin::endElement(void* userData, const xmlChar* name) {
    auto* ctx = static_cast<ZDLLoaderContext*>(userData);
    auto* c = zdlContextOf<LayerInfoPluginContext>(userData);
    const char* n = reinterpret_cast<const char*>(name);
    // Each child copies tmp, the text since the last start tag; a repeated child overwrites the
    // earlier value.
    if (strcmp(n, "name") == 0) {
        c->name = c->tmp;
    } else if (strcmp(n, "url") == 0) {
        c->url = c->tmp;
    } else if (strcmp(n, "symbol") == 0) {
        c->symbol = c->tmp;
    } else if (strcmp(n, "info") == 0) {
        c->info = c->tmp;
    } else if (strcmp(n, "location") == 0) {
        // Numbers that fail to parse leave x or y unchanged, so an unparsable location usually
        // leaves zdlNotSet and drops the element below.
        zdlReadLocation(c->tmp, c->x, c->y);
    } else if (strcmp(n, "infolocation") == 0) {
        // A missing name or coordinate drops the point silently; symbol, url and info may be
        // empty.
        if (c->name.empty() || c->x == zdlNotSet || c->y == zdlNotSet) return;
        // zdlIsUsablePlace logs its own warning for a refused location.
        if (!zdlIsUsablePlace(ctx, n, c->x, c->y)) return;
        ctx->addResult(c->createInfoLocGeode(c->name, c->x, c->y, c->symbol, c->url, c->info, ctx));
    }
}

osg::PositionAttitudeTransform* LayerInfoPluginContext::createInfoLocGeode(const std::string& name, float x, float y,
                                                                           const std::string& symbol,
                                                                           const std::string&, const std::string& info,
                                                                           ZDLLoaderContext* lb) {
    osg::ref_ptr<osg::PositionAttitudeTransform> rv = new RelativeAltitudeGroup(
        osg::Vec2f(x, y), symbolAltitude, lb->getWorld(), RelativeAltitudeGroup::Children::AroundReference);
    rv->setName(name);
    // The panel is built even when info is empty.
    osg::ref_ptr<TextPanel> panel = new TextPanel(panelText(info).c_str(), osgText::String::ENCODING_UTF8, panelBorder);
    // Without a bag the panel keeps its default font.
    if (lb->getResourceBag() != nullptr)
        panel->setFont(lb->getResourceBag()->getFont(ResourceBag::FONT_TIMES, lb->getStorage()));
    osg::ref_ptr<osg::PositionAttitudeTransform> panelPlace = new osg::PositionAttitudeTransform;
    panelPlace->setPosition(panelOffset);
    panelPlace->addChild(panel.get());
    // Child order matters: pick toggles index 1, which must be the panel.
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    sw->addChild(symbolNode(symbol, lb).get(), true);
    sw->addChild(panelPlace.get(), false);
    // pick casts the node it receives to this switch, so the action must sit on the switch and not
    // on the outer group.
    sw->setUserData(new InfoLocPickAction);
    rv->addChild(sw.get());
    // release hands out the object unreferenced but not deleted, so the caller's ref_ptr takes
    // ownership.
    return rv.release();
}

bool InfoLocPickAction::pick(osg::Node* picked, const osg::Vec3f&, int button, bool) {
    if (button != leftButton) return false;
    osg::Switch* sw = picked != nullptr ? picked->asSwitch() : nullptr;
    // A node that is not a switch, or a switch with fewer than two children, is left alone and the
    // click is not consumed.
    if (sw == nullptr || sw->getNumChildren() < 2) return false;
    // Only the panel flips; the symbol keeps its state.
    sw->setValue(1, !sw->getValue(1));
    return true;
}
