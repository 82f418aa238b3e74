/*
 * Keeps uniquely named layers in a list under a mutex, and hangs each layer's scene node, if it
 * has one, under a shared group. Every public method takes the lock, but findLayer does not and
 * expects its caller to hold it. Entering and leaving the set reaches each layer's handlers over a
 * snapshot of the list. WorldConfigChangeHandlers passes layer additions and removals to the
 * world's update callback.
 */
#include "omvilib/layerset.h"

#include "omvilib/world.h"
#include "omvilib/worldupdatecallback.h"

void LayerEventHandlers::onEnter(LayerSet*, Layer*) {}
void LayerEventHandlers::onLeave(LayerSet*, Layer*) {}

Layer::Layer(osg::Node* node) : node(node) {}

void Layer::onEnter(LayerSet* set) {
    for (auto& handlers : eventHandlers) handlers->onEnter(set, this);
}

void Layer::onLeave(LayerSet* set) {
    for (auto& handlers : eventHandlers) handlers->onLeave(set, this);
}

LayerSet::LayerSet() : layerGroup(new osg::Group) {}

LayerSet::~LayerSet() { removeAllLayers(); }

LayerSet::LayerList::const_iterator LayerSet::findLayer(const std::string& name) const {
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        if ((*it)->getName() == name) return it;
    }
    return layers.end();
}

bool LayerSet::addLayer(Layer* layer) {
    if (!layer) return false;
    osg::ref_ptr<Layer> held = layer;  // a refused layer not held elsewhere goes with this reference
    std::lock_guard<std::mutex> lock(layersMutex);
    // Names are unique: a layer whose name is already in the set is refused, and the one already
    // there is kept.
    if (findLayer(layer->getName()) != layers.end()) return false;
    layers.push_back(held);
    if (layer->getNode()) layerGroup->addChild(layer->getNode());
    return true;
}

bool LayerSet::removeLayer(const std::string& name) {
    std::lock_guard<std::mutex> lock(layersMutex);
    auto it = findLayer(name);
    if (it == layers.end()) return false;
    // The node is detached before erase, because erase may drop the last reference to the layer
    // that owns it.
    if ((*it)->getNode()) layerGroup->removeChild((*it)->getNode());
    layers.erase(it);
    return true;
}

void LayerSet::removeAllLayers() {
    std::lock_guard<std::mutex> lock(layersMutex);
    for (auto& layer : layers) {
        if (layer->getNode()) layerGroup->removeChild(layer->getNode());
    }
    layers.clear();
}

// Handlers run without the lock and over a copy, so they may look at or change the set.
LayerSet::LayerList LayerSet::snapshot() const {
    std::lock_guard<std::mutex> lock(layersMutex);
    return layers;
}

void LayerSet::onEnter() {
    // The snapshot's references keep a layer alive to the end of the loop even if a handler
    // removes it, and a layer that a handler adds is not visited in this pass.
    for (auto& layer : snapshot()) layer->onEnter(this);
}

void LayerSet::onLeave() {
    for (auto& layer : snapshot()) layer->onLeave(this);
}

bool LayerSet::hasLayer(const std::string& name) const {
    std::lock_guard<std::mutex> lock(layersMutex);
    return findLayer(name) != layers.end();
}

bool LayerSet::hasLayers() const {
    std::lock_guard<std::mutex> lock(layersMutex);
    return !layers.empty();
}

Layer* LayerSet::getLayer(const std::string& name) const {
    std::lock_guard<std::mutex> lock(layersMutex);
    auto it = findLayer(name);
    // The pointer carries no reference, so it stays good only while the set or another owner still
    // holds the layer.
    return it == layers.end() ? nullptr : it->get();
}

void WorldConfigChangeHandlers::onAddLayer(const std::string& name) {
    if (WorldUpdateCallback* callback = world->getUpdateCallback()) callback->triggerLayerAdd(name);
}

void WorldConfigChangeHandlers::onRemoveLayer(const std::string& name) {
    if (WorldUpdateCallback* callback = world->getUpdateCallback()) callback->triggerLayerRemove(name);
}
