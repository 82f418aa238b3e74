/*
 * Caches the terrain and texture tiles of a wrapped storage, keyed by tile path, so each tile is
 * fetched from the wrapped storage once. The mutex serialises concurrent loaders.
 */
#include "support/memo_storage.h"

MemoStorage::MemoStorage(WorldStorage* source)
    : WorldStorage(source->getWorldName(), source->getBasePath()), source(source) {}

osg::HeightField* MemoStorage::getQuad(int resol, int size, const Coords::GaussKr& base) {
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] inserts an empty pointer on the first request. A null result from the source
    // leaves it empty, so the source is asked again next time.
    osg::ref_ptr<osg::HeightField>& kept = quads[getQuadPath(resol, size, base)];
    if (!kept.valid()) kept = source->getQuad(resol, size, base);
    return kept.get();
}

osg::Image* MemoStorage::getTexture(int resol, int size, const Coords::GaussKr& base) {
    std::lock_guard<std::mutex> lock(mutex);
    osg::ref_ptr<osg::Image>& kept = textures[getTexturePath(resol, size, base)];
    if (!kept.valid()) kept = source->getTexture(resol, size, base);
    return kept.get();
}
