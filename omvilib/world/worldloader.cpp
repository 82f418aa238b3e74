/*
 * Two load tasks that each change one tile: LoadDetails builds or drops the tile's fine terrain
 * model, and LoadLayers builds named layers for it. Each constructor records the task in the tile,
 * and each destructor removes that record. load() runs in the background, reads from storage and
 * keeps its result in the task. updateWorld() runs on the main thread when the world applies
 * finished tasks, and hands that result to the tile.
 */
#include "omvilib/world/worldloader.h"

#include "omvilib/base/xputils.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/layerbuilder.h"
#include "omvilib/world/layerset.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"

const std::string LoadDetails::taskId = "LoadDetails";
const std::string LoadLayers::taskId = "LoadLayers";

LoadDetails::LoadDetails(Quad* q, World* w, const DetailLevel* level, int priority, float dist)
    : q(q), w(w), dl(level), pri(priority), dist(dist) {
    q->addLoaderTask(taskId);
}

LoadDetails::~LoadDetails() { q->removeLoaderTask(taskId); }

void LoadDetails::load() {
    // Without a fixed level, the level comes from the tile's distance when the task runs, not when
    // it was queued.
    if (dl == nullptr) dl = w->getDetailLevel(q.get());
    // The terminator row asks for the coarse model, so the fine one is dropped in updateWorld only
    // if the tile has one now.
    if (isTerminatorLevel(dl)) {
        clearFine = q->hasFine();
        return;
    }
    // The tile already shows this level's resolutions, so nothing is built and updateWorld changes
    // nothing.
    if (q->hasFine(dl->hfResolution, dl->txtResolution, dl->subdivision)) return;
    const int size = q->getSize();
    const Coords::GaussKr& base = q->getBase();
    osg::ref_ptr<osg::Image> texture = getStorage()->getTexture(dl->txtResolution, size, base);
    // While a storage fails (a server gone) every tile of every pass would say so.
    RepeatedWarning& failures = w->getTileLoadFailures();
    if (!texture.valid()) {
        if (failures.shouldLog("texture")) logMessage(LOG_WARNING, "Failed loading texture.\n");
        return;
    }
    osg::ref_ptr<osg::HeightField> heights = getStorage()->getQuad(dl->hfResolution, size, base);
    // A field that does not fit the tile (rows included) would index past its samples.
    if (!QuadSingle::fitsTile(heights.get(), base, size, dl->hfResolution)) {
        if (failures.shouldLog("height field")) logMessage(LOG_WARNING, "Failed loading height field.");
        return;
    }
    failures.succeeded();
    terrain = new QuadSingle(base, size, dl->hfResolution, dl->txtResolution, heights.get(), texture.get());
}

void LoadDetails::updateWorld() {
    if (clearFine)
        q->clearFine();
    else if (terrain.valid())
        q->setFine(terrain.get());
    else
        return;
    // Only a real change lets the world run its extra detail pass once the loader is idle.
    w->noteTileChanged();
}

LoadLayers::LoadLayers(Quad* q, World* w, float dist, const std::vector<std::string>& layers)
    : q(q), w(w), dist(dist), layersToLoad(layers) {
    q->addLoaderTask(taskId);
}

LoadLayers::~LoadLayers() { q->removeLoaderTask(taskId); }

void LoadLayers::load() {
    if (!w->getDetailLevel(q.get())->layers) return;
    for (const std::string& name : layersToLoad) {
        if (q->hasLayer(name)) continue;
        const std::string file = getStorage()->getLayer(name, q->getSize(), q->getBase());
        osg::ref_ptr<Layer> layer;
        if (LayerBuilder* builder = w->getLayerBuilder()) layer = builder->buildLayer(file, layerMimeType);
        // A missing builder or a failed build still yields an empty layer under the name, so the
        // tile counts as having it and it is not fetched again.
        if (!layer.valid()) layer = new Layer;
        layer->setName(name);
        layers.push_back(layer);
    }
}

void LoadLayers::updateWorld() {
    // A tile that lost its fine model meanwhile takes no layers, and a name another task already
    // added is skipped.
    if (!q->hasFine()) return;
    for (const auto& layer : layers)
        if (!q->hasLayer(layer->getName())) q->addLayer(layer.get());
}
