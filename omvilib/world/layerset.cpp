/*
 * Keeps a tile's named layers in a list guarded by one mutex, and keeps their nodes in a group.
 * Each add or remove changes the list and the group under the lock. While cameraInside is set, the
 * layer is then told outside the lock. onEnter and onLeave walk a copy of the list. The config
 * handlers pass switched layers on to the world's update callback when there is one.
 */
#include "omvilib/world/layerset.h"

#include "omvilib/world/world.h"
#include "omvilib/world/worldupdatecallback.h"

// The base handlers do nothing, so a subclass overrides only the events it needs.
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

// Nothing is told: what the layers started goes with the tile.
LayerSet::~LayerSet() { takeAllLayers(); }

// A linear search by name that reads the list unguarded, so every caller must already hold
// layersMutex.
LayerSet::LayerList::const_iterator LayerSet::findLayer(const std::string& name) const {
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        if ((*it)->getName() == name) return it;
    }
    return layers.end();
}

bool LayerSet::addLayer(Layer* layer) {
    if (!layer) return false;
    osg::ref_ptr<Layer> held = layer;  // a refused layer not held elsewhere goes with this reference
    {
        std::lock_guard<std::mutex> lock(layersMutex);
        // A duplicate name returns before anything is stored, so the held reference may be the
        // last one and free the layer.
        if (findLayer(layer->getName()) != layers.end()) return false;
        layers.push_back(held);
        if (layer->getNode()) layerGroup->addChild(layer->getNode());
    }
    // This is told outside the lock, because a handler that calls back into the set would
    // otherwise block on the non-recursive mutex.
    if (cameraInside) held->onEnter(this);
    return true;
}

bool LayerSet::removeLayer(const std::string& name) {
    osg::ref_ptr<Layer> removed;
    {
        std::lock_guard<std::mutex> lock(layersMutex);
        auto it = findLayer(name);
        if (it == layers.end()) return false;
        // The reference is copied before the erase, so the layer stays alive until onLeave has
        // run.
        removed = *it;
        if (removed->getNode()) layerGroup->removeChild(removed->getNode());
        layers.erase(it);
    }
    if (cameraInside) removed->onLeave(this);
    return true;
}

LayerSet::LayerList LayerSet::takeAllLayers() {
    LayerList taken;
    std::lock_guard<std::mutex> lock(layersMutex);
    for (auto& layer : layers) {
        if (layer->getNode()) layerGroup->removeChild(layer->getNode());
    }
    // The swap empties the set and hands the old list to the caller in one locked step.
    taken.swap(layers);
    return taken;
}

void LayerSet::removeAllLayers() {
    const LayerList taken = takeAllLayers();
    if (cameraInside)
        for (const auto& layer : taken) layer->onLeave(this);
}

// Handlers run without the lock and over a copy, so they may look at or change the set.
LayerSet::LayerList LayerSet::snapshot() const {
    std::lock_guard<std::mutex> lock(layersMutex);
    return layers;
}

void LayerSet::onEnter() {
    // The flag is set before the walk. A layer a handler adds meanwhile is told once, by addLayer,
    // because the snapshot does not hold it.
    cameraInside = true;
    for (auto& layer : snapshot()) layer->onEnter(this);
}

void LayerSet::onLeave() {
    // The flag is cleared first. A layer a handler removes during the walk is then told once, by
    // this walk, and not again by removeLayer.
    cameraInside = false;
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
    // The raw pointer stays valid only while the set or another counted reference holds the layer.
    return it == layers.end() ? nullptr : it->get();
}

void WorldConfigChangeHandlers::onAddLayer(const std::string& name) {
    // Without an update callback, the change is dropped.
    if (WorldUpdateCallback* callback = world->getUpdateCallback()) callback->triggerLayerAdd(name);
}

void WorldConfigChangeHandlers::onRemoveLayer(const std::string& name) {
    if (WorldUpdateCallback* callback = world->getUpdateCallback()) callback->triggerLayerRemove(name);
}
