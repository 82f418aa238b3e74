#include "omvilib/layerbuilder.h"

#include "omvilib/layerset.h"
#include "omvilib/xputils.h"

Layer* LayerBuilder::buildLayer(const std::string& fileName, const std::string& mimeType) {
    LayerLoader* chosen = nullptr;
    for (LayerLoader* loader : loaders) {
        if (loader->canHandleMimeType(mimeType)) {
            chosen = loader;
            break;
        }
    }
    if (!chosen) return nullptr;
    // An empty or unreadable document is an empty layer; storages leave such files for missing layers.
    if (xpGetFileSize(fileName) < 1) return new Layer;
    LayerLoaderContext ctx(world, resourceBag, storage);
    return chosen->loadLayer(fileName, &ctx);
}
