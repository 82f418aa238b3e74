#pragma once

#include <string>
#include <vector>

#include "omvilib/world/layerbuilder.h"
#include "omvilib/world/layerset.h"

// One call that a RecordingLayerEventHandlers received.
struct LayerEventCall {
    std::string event;  // "enter" or "leave"
    int handlerId;
    LayerSet* set;
    Layer* layer;
};

// Appends every call it receives to a shared list, so that the order across handlers shows.
class RecordingLayerEventHandlers : public LayerEventHandlers {
public:
    RecordingLayerEventHandlers(int id, std::vector<LayerEventCall>& calls) : id(id), calls(calls) {}

    void onEnter(LayerSet* set, Layer* layer) override { calls.push_back({"enter", id, set, layer}); }
    void onLeave(LayerSet* set, Layer* layer) override { calls.push_back({"leave", id, set, layer}); }

private:
    int id;
    std::vector<LayerEventCall>& calls;
};

// A loader of one MIME type that remembers how it was called and answers a new empty layer.
class RecordingLayerLoader : public LayerLoader {
public:
    explicit RecordingLayerLoader(const std::string& type) : LayerLoader(type) {}

    Layer* loadLayer(const std::string& fileName, LayerLoaderContext* ctx) override;

    int calls = 0;
    std::string lastFileName;
    World* lastWorld = nullptr;
    ResourceBag* lastResourceBag = nullptr;
    WorldStorage* lastStorage = nullptr;
};
