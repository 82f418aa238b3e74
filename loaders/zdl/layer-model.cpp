/*
 * Places storage models from "model" elements. The shared slots gather each child's text, and
 * endElement stores the name, the object, every texture and the location. When "model" itself
 * closes, a node is built and added to the loader's results. That node is a RelativeAltitudeGroup
 * holding the model modelAltitude above the terrain under (x, y) and scaled by modelScale, with a
 * named group between them.
 */
#include "layer-model.h"

#include <cstring>
#include <osg/Group>

#include "omvilib/storage/resourcebag.h"
#include "omvilib/world/relativealtitudegroup.h"

namespace {

constexpr float modelAltitude = 10.0f;
// A uniform scale of one twentieth on each axis, set on the placement group and so applied to the
// model beneath it.
constexpr float modelScale = 0.05f;

}  // namespace

LayerModelPlugin::LayerModelPlugin() {
    childElements = {"name", "object", "texture", "location"};
    sax.startElement = zdlClearText;
    sax.characters = zdlAppendText;
    sax.endElement = endElement;
}

const std::string& LayerModelPlugin::element() const {
    static const std::string name("model");
    return name;
}

void LayerModelPlugin::endElement(void* userData, const xmlChar* name) {
    auto* ctx = static_cast<ZDLLoaderContext*>(userData);
    auto* c = zdlContextOf<LayerModelPluginContext>(userData);
    const char* n = reinterpret_cast<const char*>(name);
    if (strcmp(n, "name") == 0) {
        c->name = c->tmp;
    } else if (strcmp(n, "object") == 0) {
        c->model = c->tmp;
    } else if (strcmp(n, "texture") == 0) {
        // Textures accumulate in document order, duplicates included, and all are passed to the
        // bag's lookup.
        c->textures.push_back(c->tmp);
    } else if (strcmp(n, "location") == 0) {
        zdlReadLocation(c->tmp, c->x, c->y);
    } else if (strcmp(n, "model") == 0) {
        // The object name and both coordinates are required; an empty name is allowed.
        if (c->model.empty() || c->x == zdlNotSet || c->y == zdlNotSet) return;
        if (!zdlIsUsablePlace(ctx, n, c->x, c->y)) return;
        osg::ref_ptr<osg::Node> node = c->createModelGeode(c->name, c->x, c->y, c->model, c->textures, ctx);
        // A null node, from a missing bag, storage or model, adds nothing to the results.
        if (node) ctx->addResult(node.get());
    }
}

osg::Node* LayerModelPluginContext::createModelGeode(const std::string& name, float x, float y,
                                                     const std::string& model, const std::vector<std::string>& textures,
                                                     ZDLLoaderContext* lb) {
    // Without both a bag and a storage the model cannot be looked up.
    if (lb->getResourceBag() == nullptr || lb->getStorage() == nullptr) return nullptr;
    osg::ref_ptr<osg::Node> node = lb->getResourceBag()->getModel(model, textures, lb->getStorage());
    if (node == nullptr) return nullptr;
    // The bag finds its models by name and may have the node in the live scene already: name a wrapper instead.
    osg::ref_ptr<osg::Group> named = new osg::Group;
    named->setName(name);
    named->addChild(node.get());
    // The scale is set on the placement group, so it also scales the model's offset within it.
    osg::ref_ptr<RelativeAltitudeGroup> place = new RelativeAltitudeGroup(
        osg::Vec2f(x, y), modelAltitude, lb->getWorld(), RelativeAltitudeGroup::Children::AroundReference);
    place->setScale(osg::Vec3d(modelScale, modelScale, modelScale));
    place->addChild(named.get());
    // release passes ownership to the caller without deleting the group.
    return place.release();
}
