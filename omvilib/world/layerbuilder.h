#pragma once

#include <string>
#include <vector>

class Layer;
class ResourceBag;
class World;
class WorldStorage;

// What a loader may use while it builds one layer; lives for one loadLayer call.
class LayerLoaderContext {
public:
    LayerLoaderContext(World* world, ResourceBag* resourceBag, WorldStorage* storage)
        : world(world), resourceBag(resourceBag), storage(storage) {}

    World* getWorld() const { return world; }
    ResourceBag* getResourceBag() const { return resourceBag; }
    WorldStorage* getStorage() const { return storage; }

private:
    World* world;
    ResourceBag* resourceBag;
    WorldStorage* storage;
};

// Builds layers from documents of one MIME type.
class LayerLoader {
public:
    virtual ~LayerLoader() = default;

    // Exact comparison: case and length count.
    virtual bool canHandleMimeType(const std::string& type) const { return type == mimeType; }
    // A new layer the caller takes into a counted reference, or null. Worker thread.
    virtual Layer* loadLayer(const std::string& fileName, LayerLoaderContext* ctx) = 0;

protected:
    explicit LayerLoader(const std::string& mimeType) : mimeType(mimeType) {}

    std::string mimeType;
};

// Chooses a loader by MIME type. Loaders are registered on the start-up thread before any load task runs.
class LayerBuilder {
public:
    LayerBuilder(World* world, ResourceBag* resourceBag, WorldStorage* storage)
        : world(world), resourceBag(resourceBag), storage(storage) {}

    // The builder does not own the loader; the first registered that accepts a type wins.
    void registerLoader(LayerLoader* loader) { loaders.push_back(loader); }
    // A new layer the caller takes into a counted reference: empty for an empty or missing file,
    // null when no loader accepts the type or the loader fails. Worker thread.
    Layer* buildLayer(const std::string& fileName, const std::string& mimeType);

private:
    std::vector<LayerLoader*> loaders;
    World* world;
    ResourceBag* resourceBag;
    WorldStorage* storage;
};
