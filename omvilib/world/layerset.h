#pragma once

#include <mutex>
#include <osg/Group>
#include <osg/Node>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/base/omviconfig.h"

class Layer;
class LayerSet;
class World;

// Told when the camera enters or leaves the tile that holds the layer; main thread.
class LayerEventHandlers : public osg::Referenced {
public:
    virtual void onEnter(LayerSet* set, Layer* layer);
    virtual void onLeave(LayerSet* set, Layer* layer);
};

// One named scene layer of a tile. Built on the worker thread, added to a set on the main thread.
class Layer : public osg::Referenced {
public:
    Layer() = default;
    explicit Layer(osg::Node* node);

    // Tell the layer's event handlers, in order; main thread.
    virtual void onEnter(LayerSet* set);
    virtual void onLeave(LayerSet* set);

    void setName(const std::string& layerName) { name = layerName; }
    const std::string& getName() const { return name; }
    void setNode(osg::Node* layerNode) { node = layerNode; }
    osg::Node* getNode() const { return node.get(); }
    void addEventHandlers(LayerEventHandlers* handlers) { eventHandlers.push_back(handlers); }

protected:
    ~Layer() override = default;

private:
    std::string name;
    osg::ref_ptr<osg::Node> node;
    std::vector<osg::ref_ptr<LayerEventHandlers>> eventHandlers;
};

// The named layers of one tile, their names unique, and the group that holds their nodes. While the camera is in
// the tile, a layer added is told that the camera entered and a layer taken out that it left, so that what a layer
// starts for the camera (rain) lives exactly as long as the layer does.
// Changed only on the main thread; the worker thread may call hasLayer at any time.
class LayerSet {
public:
    using LayerList = std::vector<osg::ref_ptr<Layer>>;

    LayerSet();
    virtual ~LayerSet();
    LayerSet(const LayerSet&) = delete;
    LayerSet& operator=(const LayerSet&) = delete;

    // False (and the layer not kept) when the set has a layer of that name already. Main thread.
    virtual bool addLayer(Layer* layer);
    // False when the set has no layer of that name. Main thread.
    virtual bool removeLayer(const std::string& name);
    // Tell every layer that the camera entered or left the tile. Main thread.
    virtual void onEnter();
    virtual void onLeave();

    // Any thread.
    bool hasLayer(const std::string& name) const;
    bool hasLayers() const;
    // The layer of that name or null. Main thread.
    Layer* getLayer(const std::string& name) const;
    // The layers in the order they were added; valid until the next change. Main thread.
    LayerList::const_iterator getLayerIterator() const { return layers.begin(); }
    LayerList::const_iterator getLayerEnd() const { return layers.end(); }
    // Main thread.
    void removeAllLayers();
    osg::Group* getLayerGroup() const { return layerGroup.get(); }

private:
    LayerList::const_iterator findLayer(const std::string& name) const;
    LayerList snapshot() const;
    // Takes every layer out; the caller tells them.
    LayerList takeAllLayers();

    // Guards the list against the worker's hasLayer while the main thread changes it.
    mutable std::mutex layersMutex;
    LayerList layers;
    osg::ref_ptr<osg::Group> layerGroup;
    // Between onEnter and onLeave. Main thread.
    bool cameraInside = false;
};

// Turns layers switched on or off in the configuration into pending work of the world's update callback.
// Called on the thread that changes the configuration (the GUI thread).
class WorldConfigChangeHandlers : public OmviConfigChangeHandlers {
public:
    explicit WorldConfigChangeHandlers(World* world) : world(world) {}

    void onAddLayer(const std::string& name) override;
    void onRemoveLayer(const std::string& name) override;

private:
    World* world;
};
