/*
 * A terrain tile that switches between a coarse model, built on first use, and a loaded fine
 * model, with its layers in a child group. modelMutex guards only the fine pointer, so worker
 * queries copy a counted reference and then work without the lock. Scene-graph edits happen
 * outside it on the main thread. setFine and clearFine swap the model in the terrain group, call
 * the block's showOnItsOwn and tell the terrain-change listeners under their own mutex. Loader
 * task ids sit in a separately locked list.
 */
#include "omvilib/world/quad.h"

#include <algorithm>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include "omvilib/base/xputils.h"
#include "omvilib/world/terrainchangehandler.h"
#include "omvilib/world/tileblock.h"

namespace {
// The height ray runs straight down between these heights, so terrain above 10000 or below 0 is
// never found.
constexpr double RAY_TOP = 10000.0;
constexpr double RAY_BOTTOM = 0.0;
// This lies below the ray's bottom, so it never equals a real hit.
constexpr float NO_TERRAIN = -1.0f;
}  // namespace

Quad::Quad(const Coords::GaussKr& base, int size, const osg::HeightField* cmodel, const osg::Image* ctexture)
    : size(size), coarseHeights(cmodel), coarseTexture(ctexture), terrainGroup(new osg::Group), base(base) {
    // Terrain first, then layers, as the tile node's two children.
    addChild(terrainGroup.get());
    addChild(getLayerGroup());
}

// removeAllLayers tells the layers they were left while the camera is inside, before LayerSet's
// destructor silently takes whatever remains.
Quad::~Quad() { removeAllLayers(); }

bool Quad::hasFine() const {
    std::lock_guard<std::mutex> lock(modelMutex);
    return fine.valid();
}

bool Quad::hasFine(int hfResolution, int txtResolution, int /*subdivision*/) const {
    std::lock_guard<std::mutex> lock(modelMutex);
    return fine.valid() && fine->getQuadResolution() == hfResolution && fine->getTextureResolution() == txtResolution;
}

osg::ref_ptr<QuadSingle> Quad::getFine() const {
    std::lock_guard<std::mutex> lock(modelMutex);
    return fine;
}

QuadSingle* Quad::getCoarse() const {
    // call_once makes concurrent first callers build a single model; the others wait, then read
    // it.
    std::call_once(coarseBuilt,
                   [this] { coarse = new QuadSingle(base, size, coarseHeights.get(), coarseTexture.get()); });
    return coarse.get();
}

void Quad::setBlock(TileBlock* tileBlock) { block = tileBlock; }

TileBlock* Quad::getBlock() const { return block.get(); }

osg::ref_ptr<QuadSingle> Quad::currentModel() const {
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        // The fine model is returned while the lock is held. The coarse fallback is reached
        // outside the lock, since building it needs no model lock.
        if (fine.valid()) return fine;
    }
    return getCoarse();
}

void Quad::setFine(QuadSingle* model) {
    if (model == nullptr) {
        logMessage(LOG_WARNING, "Attempting to set an invalid fine model.");
        return;
    }
    // The old model is kept alive past the lock so it can still be taken out of the terrain group.
    osg::ref_ptr<QuadSingle> old;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        old = fine;
        fine = model;
    }
    if (old.valid()) terrainGroup->removeChild(old.get());
    terrainGroup->addChild(model);
    // Every model: the curtains beside the tile reach down to the lowest sample of its edges.
    if (block.valid()) block->showOnItsOwn(this, true);
    // A new texture alone leaves the terrain as it was.
    if (!old.valid() || old->getQuadResolution() != model->getQuadResolution()) fireTerrainChangeEvent();
}

void Quad::clearFine() {
    osg::ref_ptr<QuadSingle> old;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        if (!fine.valid()) {
            logMessage(LOG_DEBUG1, "Fine model not loaded.\n");
            return;
        }
        // The swap leaves fine null under the lock, so workers see no fine model at once.
        old.swap(fine);
    }
    terrainGroup->removeChild(old.get());
    // The layers go with the fine model; while the camera is inside, each is told it was left.
    removeAllLayers();
    if (block.valid()) block->showOnItsOwn(this, false);
    // What lies on the fine model must come down (or up) to the coarse one.
    fireTerrainChangeEvent();
}

void Quad::setShowLayers(bool show) {
    // A repeated call changes nothing, so the layer group is never added twice.
    if (show == showLayers) return;
    showLayers = show;
    if (show)
        addChild(getLayerGroup());
    else
        removeChild(getLayerGroup());
}

float Quad::getTerrainHeight(float x, float y) const {
    osg::ref_ptr<QuadSingle> model = currentModel();
    osg::ref_ptr<osgUtil::LineSegmentIntersector> ray =
        new osgUtil::LineSegmentIntersector(osg::Vec3d(x, y, RAY_TOP), osg::Vec3d(x, y, RAY_BOTTOM));
    osgUtil::IntersectionVisitor visitor(ray.get());
    // This walks the counted snapshot, not terrainGroup, so a setFine on the main thread cannot
    // change the graph being walked.
    model->accept(visitor);
    if (!ray->containsIntersections()) return NO_TERRAIN;
    // The first intersection is the one nearest the ray's top, which is the highest surface under
    // the point.
    return static_cast<float>(ray->getFirstIntersection().getWorldIntersectPoint().z());
}

int Quad::getTerrainResolution() const {
    std::lock_guard<std::mutex> lock(modelMutex);
    // 0 marks that getTerrainHeight reads the coarse model.
    return fine.valid() ? fine->getQuadResolution() : 0;
}

bool Quad::addLoaderTask(const std::string& id) {
    std::lock_guard<std::mutex> lock(loaderTasksMutex);
    loaderTasks.push_back(id);
    // This always returns true; a repeated id is kept as another entry.
    return true;
}

bool Quad::hasLoaderTask(const std::string& id) const {
    std::lock_guard<std::mutex> lock(loaderTasksMutex);
    return std::find(loaderTasks.begin(), loaderTasks.end(), id) != loaderTasks.end();
}

void Quad::removeLoaderTask(const std::string& id) {
    std::lock_guard<std::mutex> lock(loaderTasksMutex);
    auto it = std::find(loaderTasks.begin(), loaderTasks.end(), id);
    // Only one entry for the id is removed; an unknown id is ignored.
    if (it != loaderTasks.end()) loaderTasks.erase(it);
}

void Quad::addTerrainChangeHandler(TerrainChangeHandler* handler) {
    std::lock_guard<std::mutex> lock(terrainChangeMutex);
    terrainChangeHandlers.insert(handler);
}

void Quad::removeTerrainChangeHandler(TerrainChangeHandler* handler) {
    std::lock_guard<std::mutex> lock(terrainChangeMutex);
    auto it = terrainChangeHandlers.find(handler);
    if (it != terrainChangeHandlers.end()) terrainChangeHandlers.erase(it);
}

void Quad::fireTerrainChangeEvent() {
    // The tile's plan area as (x, y, width, height), the layout that planBoundOf and inPlanArea
    // use.
    const osg::Vec4 tile(static_cast<float>(base.x), static_cast<float>(base.y), size, size);
    // Held during the walk: a listener being unregistered on the worker waits until it has been told.
    std::lock_guard<std::mutex> lock(terrainChangeMutex);
    // A handler must not add or remove listeners on this tile, because the lock is already held.
    for (TerrainChangeHandler* handler : terrainChangeHandlers) handler->handle(tile);
}
