/*
 * Counts each load, remembers the file name and the context's world, resource bag and storage, and
 * answers a new empty layer.
 */
#include "support/recording_layers.h"

Layer* RecordingLayerLoader::loadLayer(const std::string& fileName, LayerLoaderContext* ctx) {
    ++calls;
    lastFileName = fileName;
    lastWorld = ctx->getWorld();
    lastResourceBag = ctx->getResourceBag();
    lastStorage = ctx->getStorage();
    return new Layer;
}
