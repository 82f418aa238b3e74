#pragma once

#include <memory>
#include <mutex>
#include <osg/Group>
#include <osg/Matrixd>
#include <osg/Vec3f>
#include <osg/ref_ptr>
#include <string>
#include <unordered_map>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/base/repeatedwarning.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/drapesurface.h"

namespace osg {
class HeightField;
class Image;
}  // namespace osg

class DataLoader;
class DrapeManager;
class LayerBuilder;
class OmviConfig;
class Quad;
class QuadSingle;
class SpatialGrid;
class TerrainChangeHandler;
class TileBlock;
class WorldUpdateCallback;

// Grid index of a terrain tile; (-1, -1) means none.
struct QuadC {
    int u = -1;
    int v = -1;
    QuadC() = default;
    QuadC(int u, int v) : u(u), v(v) {}
    bool operator==(const QuadC& o) const { return u == o.u && v == o.v; }
    bool operator!=(const QuadC& o) const { return !(*this == o); }
    bool isNone() const { return u == -1 || v == -1; }
};

// A terrain unit that exists: a tile that shows a fine model, or a block (which draws the coarse model of its other
// tiles).
struct TerrainUnit {
    UnitKey key;
    PlanRect extent;
    osg::ref_ptr<QuadSingle> fine;
    osg::ref_ptr<TileBlock> block;
};

// The root of the paged terrain: a grid of tiles laid out from the coarse model, refined around the detail
// reference point by the current detail-level set through background load tasks. The tiles are not children of
// the world: square blocks of them (TileBlock) draw their coarse models, grouped in a spatial hierarchy below the
// world, and a tile's own node hangs below its block while it shows a fine model. A tile exists from its first
// use until, idle, it lies beyond the reach around the reference point; a block exists while it lies within the
// far plane around it. So a world's cost follows what is in view, not its size.
class World : public osg::Group {
public:
    // Tiles per side of a block.
    static constexpr int tilesPerBlock = 8;
    // Moves shorter than this (200 m, squared) leave the reference point where it is.
    static constexpr float minRefPointMove2 = 40000.0f;
    // The coarse model stands in for the fine ones, which have at most 80 cells per 1000 m tile side: a model
    // with more cells per tile side than this, more samples (or texels) in all than this, or more tiles holding its
    // data than this (a tile that the model only touches at its edge holds none) is refused, so that its geometry stays
    // within what a viewer draws (about 1 GB at the bounds). A world of 512 x 512 tiles at 100 m has 5121 x 5121
    // samples.
    static constexpr int maxCoarseCellsPerTile = 100;
    static constexpr long long maxCoarseSamples = 1LL << 25;
    static constexpr long long maxTiles = 600 * 600;

    World(const std::string& name, int quadSize, DataLoader* loader);

    // Lays out the tiles and queues the first load tasks; false (ERROR logged, no tiles) for an unusable or
    // oversized coarse model. Start-up thread, before rendering.
    bool setup(const osg::Vec3f& start, LayerBuilder* builder, const osg::HeightField* cmodel,
               const osg::Image* ctexture);

    // The tile, made on first use; null outside the grid and for an empty tile. Any thread.
    osg::ref_ptr<Quad> getQuad(const QuadC& q) const;
    osg::ref_ptr<Quad> getQuad(const Coords::GaussKr& p) const;
    osg::ref_ptr<Quad> getQuad(double x, double y) const;
    // Whether the grid has a non-empty tile there, without making it. Any thread.
    bool hasTile(const QuadC& q) const;
    // How many tiles and blocks exist at this moment. Any thread.
    size_t countTiles() const;
    size_t countBlocks() const;
    // (-1, -1) for a point that is not finite or lies beyond any index.
    QuadC getQuadFromPoint(double x, double y) const;
    QuadC getQuadFromPoint(const Coords::GaussKr& p) const { return getQuadFromPoint(p.x, p.y); }
    Coords::GaussKr getLLPointOfQuad(const QuadC& q) const;
    Coords::GaussKr getURPointOfQuad(const QuadC& q) const;
    Coords::GaussKr getLLPointOfWorld() const { return getLLPointOfQuad(llLoadedQ); }
    Coords::GaussKr getURPointOfWorld() const { return getURPointOfQuad(urLoadedQ); }
    QuadC getLLQuadC() const { return llLoadedQ; }
    QuadC getURQuadC() const { return urLoadedQ; }
    double getQuadSize() const { return quadSize; }
    // Null before setup. Any thread.
    const osg::HeightField* getCoarseHeights() const { return coarseModel.get(); }
    const std::string& getName() const { return worldName; }

    // Main thread.
    void setDetailRefPoint(const osg::Vec3f& eye);
    // Any thread.
    osg::Vec3f getDetailRefPoint() const;

    // Squared distance from p to the nearest point of the tile's square at the coarse model's height there: the
    // same whichever fine model the tile shows, so that the level a tile asks for never depends on the level it
    // has. Any thread.
    float getDistanceFromQuad(Quad* q, const osg::Vec3f& p) const;
    // The tiles around the stored reference point and p, with reach r and one tile of margin, clipped to the
    // grid; ll > ur when there is none.
    void getUpdateFrame(const osg::Vec3f& p, float r, QuadC& ll, QuadC& ur) const;
    void getUpdateFrame(const osg::Vec3f& p, QuadC& ll, QuadC& ur) const;

    // Main thread.
    void updateDetailLevel(const QuadC& ll, const QuadC& ur);
    void updateDetailLevel();
    // Main thread: a finished task gave a tile another fine model, so the tiles may ask for more.
    void noteTileChanged() { tilesChanged = true; }
    // Main thread: layers were switched on or off, so the world reports again once their loads are done.
    void noteLayersSwitched() { passSinceRest = true; }
    // Main thread: draped data was laid on the terrain, so the world reports again once all of it lies there.
    void noteDraped() { passSinceRest = true; }
    // Main thread, every frame after the finished tasks were applied: once the loader is idle after some tile
    // changed, one more detail pass, so that the tiles reach their levels around a still reference point. When
    // a pass leaves nothing to load and no draped data waits to be laid on the terrain, logs once that the world has
    // converged (and again after later draping work).
    void convergeWhenIdle();
    void updateLayers(const QuadC& ll, const QuadC& ur);
    void updateLayers();
    void clearLayers();

    const DetailLevelSet* getDetailLevelSets() const { return detailLevelSets; }
    // Any thread.
    const DetailLevelSet* getCurrentDetailLevelSet() const;
    // Main thread; the index wraps into the sets, negative ones too.
    void setCurrentDetailLevelSet(int index);
    void nextDetailLevelSet();
    void prevDetailLevelSet();
    // Any thread.
    const DetailLevel* getDetailLevel(Quad* q, float d2) const;
    const DetailLevel* getDetailLevel(Quad* q) const;
    const DetailLevel* getLowestDetailLevel() const;

    // 0 outside the grid and over empty tiles, -1 where the tile's ray misses. Any thread.
    double getTerrainHeight(float x, float y) const;
    // The height resolution getTerrainHeight reads there (Quad::getTerrainResolution), 0 outside the grid. Any thread.
    int getTerrainResolution(float x, float y) const;
    osg::Matrixd getDefaultCameraPos() const;

    // Every tile that shows a fine model and every block, in no order. Main thread.
    void listTerrainUnits(std::vector<TerrainUnit>& units) const;
    // What keeps draped nodes on the terrain. Its own methods say which thread may call them.
    DrapeManager* getDrapeManager() const { return drapeManager.get(); }

    // Registers the listener in the tiles under its bound and remembers them; removal leaves exactly those.
    // Any thread.
    void addTerrainChangeHandler(TerrainChangeHandler* handler);
    void removeTerrainChangeHandler(TerrainChangeHandler* handler);

    // Shows or hides the layers of the tiles that exist; a tile made later takes the setting. Main thread.
    void setShowLayers(bool show);
    bool getShowLayers() const;

    bool getDoAutomaticUpdates() const { return doAutomaticUpdates; }
    void setDoAutomaticUpdates(bool on) { doAutomaticUpdates = on; }

    void addLocalNode(osg::Node* node);
    void removeLocalNode(osg::Node* node);
    WorldUpdateCallback* getUpdateCallback();

    // The tiles' load failures, logged once while they repeat. Worker thread.
    RepeatedWarning& getTileLoadFailures() { return tileLoadFailures; }

    DataLoader* getDataLoader() const { return dataLoader; }
    LayerBuilder* getLayerBuilder() const { return layerBuilder; }
    OmviConfig* getConfiguration() const { return cfg; }

protected:
    ~World() override;

private:
    bool validCoarseModel(const osg::HeightField* cmodel, const osg::Image* ctexture) const;
    bool inGrid(const QuadC& q) const;
    bool isEmptyTile(int u, int v) const;
    // Under tilesMutex.
    bool isEmptyTileCached(int u, int v) const;
    int tileIndex(int u, int v) const { return (u - llLoadedQ.u) * tilesV + (v - llLoadedQ.v); }
    // Makes the blocks within the far plane around p and lets go of the blocks and idle tiles beyond it; with
    // automatic updates on, tiles with a fine model beyond the reach are given back their coarse one. Main thread.
    void pageAround(const osg::Vec3f& p);
    void makeBlock(int bu, int bv);
    void releaseFar(const osg::Vec3f& p);
    // The far plane's distance, or infinity when none is set.
    float visibility() const;
    // The row after the current set's last real level.
    const DetailLevel* terminatorLevel() const;
    // Reach of the current set: maxDistance of its last real level.
    float currentReach() const;
    void queueLayers(Quad* q, const DetailLevel* level, float d2);
    bool anyTileWaits();
    template <typename Fn>
    void forEachQuad(const QuadC& ll, const QuadC& ur, Fn fn);

    int quadSize;
    QuadC llLoadedQ, urLoadedQ;
    int tilesU = 0, tilesV = 0;
    osg::ref_ptr<const osg::HeightField> coarseModel;
    osg::ref_ptr<const osg::Image> coarseTexture;
    // Guards the tiles, the blocks and what is known of empty tiles.
    mutable std::mutex tilesMutex;
    mutable std::unordered_map<int, osg::ref_ptr<Quad>> quads;
    // Per tile: 0 not yet known, 1 empty, 2 not empty.
    mutable std::vector<unsigned char> tileKinds;
    std::unordered_map<int, osg::ref_ptr<TileBlock>> blocks;
    std::unique_ptr<SpatialGrid> blockGrid;
    osg::Vec3f detailRefPoint;
    QuadC currentQuad;
    osg::ref_ptr<osg::Group> localGroup;
    std::string worldName;
    DataLoader* dataLoader;
    LayerBuilder* layerBuilder = nullptr;
    OmviConfig* cfg;
    std::mutex updateMutex;
    const DetailLevelSet* detailLevelSets = nullptr;
    int detailLevelSetCurrent = 0;
    int detailLevelSetCount = 0;
    int detailLevelMax = 0;
    bool doAutomaticUpdates = true;
    // Under tilesMutex: whether tiles show their layers.
    bool showLayers = true;
    bool tilesChanged = false;
    // A pass ran since the world last reported that it converged.
    bool passSinceRest = false;
    // Guards the reference point and the current set, which the worker reads.
    mutable std::mutex detailMutex;
    RepeatedWarning tileLoadFailures;
    // Ended first when the world goes, so that its workers stop before anything else does.
    std::unique_ptr<DrapeManager> drapeManager;
};
