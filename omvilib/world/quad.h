#pragma once

#include <mutex>
#include <osg/Group>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <string>
#include <unordered_set>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/world/layerset.h"
#include "omvilib/world/quadsingle.h"

namespace osg {
class HeightField;
class Image;
}  // namespace osg

class TerrainChangeHandler;
class TileBlock;

// One square terrain tile: a coarse model, a fine model once loaded, and the tile's layers. Its node shows the
// fine model and the layers; without a fine model the tile is drawn by its block (when it has one).
// Changed on the main thread; the worker thread may query it (hasFine, getTerrainHeight, listeners).
class Quad : public osg::Group, public LayerSet {
public:
    // The coarse model is cut from the fields only when first asked for.
    Quad(const Coords::GaussKr& base, int size, const osg::HeightField* cmodel, const osg::Image* ctexture);

    // Any thread.
    bool hasFine() const;
    // Whether the fine model has these resolutions; the subdivision takes no part. Any thread.
    bool hasFine(int hfResolution, int txtResolution, int subdivision) const;
    // The fine model at this moment, or null. Any thread.
    osg::ref_ptr<QuadSingle> getFine() const;
    // Built on first use. Any thread.
    QuadSingle* getCoarse() const;

    // The block that draws the tile while it has no fine model. Start-up thread.
    void setBlock(TileBlock* tileBlock);
    TileBlock* getBlock() const;

    // Shows a new fine model and tells the listeners when the height resolution changed. Main thread.
    void setFine(QuadSingle* model);
    // Back to the coarse model (drawn by the block); drops the layers and tells the listeners. Main thread.
    void clearFine();

    // Main thread.
    void setShowLayers(bool show);
    bool getShowLayers() const { return showLayers; }

    // Height where the ray from 10000 m down to 0 m meets the terrain, -1 when it misses. Any thread.
    float getTerrainHeight(float x, float y) const;
    // Height samples per 1000 m of the model getTerrainHeight reads: the fine model's, 0 for the coarse one. Any
    // thread.
    int getTerrainResolution() const;

    // Pending load tasks by identifier; one entry per live task. Any thread.
    bool addLoaderTask(const std::string& id);
    bool hasLoaderTask(const std::string& id) const;
    void removeLoaderTask(const std::string& id);

    // A listener added twice is told twice; removal takes one entry. Any thread.
    void addTerrainChangeHandler(TerrainChangeHandler* handler);
    void removeTerrainChangeHandler(TerrainChangeHandler* handler);

    osg::Group* getTerrainGroup() const { return terrainGroup.get(); }
    const Coords::GaussKr& getBase() const { return base; }
    int getSize() const { return size; }

protected:
    ~Quad() override;

private:
    // The model the terrain group shows; the worker intersects this counted snapshot, never the group.
    osg::ref_ptr<QuadSingle> currentModel() const;
    void fireTerrainChangeEvent();

    int size;
    bool showLayers = true;
    osg::ref_ptr<const osg::HeightField> coarseHeights;
    osg::ref_ptr<const osg::Image> coarseTexture;
    mutable std::once_flag coarseBuilt;
    mutable osg::ref_ptr<QuadSingle> coarse;
    osg::observer_ptr<TileBlock> block;
    osg::ref_ptr<QuadSingle> fine;
    osg::ref_ptr<osg::Group> terrainGroup;
    Coords::GaussKr base;
    // Guards `fine` between the main thread's swap and the worker's queries.
    mutable std::mutex modelMutex;
    // Guards the listeners; held while they are told. Hashed: a tile may carry many thousands of draped objects.
    std::mutex terrainChangeMutex;
    std::unordered_multiset<TerrainChangeHandler*> terrainChangeHandlers;
    mutable std::mutex loaderTasksMutex;
    std::vector<std::string> loaderTasks;
};
