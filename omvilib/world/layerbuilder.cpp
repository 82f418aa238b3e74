#include "omvilib/world/layerbuilder.h"

#include "omvilib/base/xputils.h"
#include "omvilib/decoding/guardedread.h"
#include "omvilib/world/layerset.h"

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
    // A document may ask for more memory than there is: that layer is empty, the worker goes on.
    return readGuarded(fileName, [&] { return chosen->loadLayer(fileName, &ctx); });
}
