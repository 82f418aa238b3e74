#pragma once

#include <memory>
#include <mutex>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Shape>
#include <osg/observer_ptr>
#include <string>
#include <vector>

#include "layer-support.h"
#include "omvilib/coords.h"
#include "omvilib/terrainchangehandler.h"

class StoredTerrain;
class WaterSurfaceGeometry;
class World;
class WorldStorage;

// Shades its water again when a tile under it changes.
class WaterTerrainChangeHandler final : public TerrainChangeHandler {
public:
    explicit WaterTerrainChangeHandler(WaterSurfaceGeometry* water) : water(water) {}
    osg::Vec4 getTerrainBound() override;
    bool handle(const osg::Vec4& tile) override;

private:
    WaterSurfaceGeometry* water;
};

// A water surface whose opacity follows the depth of the water over the terrain: opaque from 1 m of water up,
// invisible from 1 m below the terrain down. The depth is read over the heights the storage holds at the finest
// resolution of the detail set, so that the water looks the same whatever model the tiles under it show (a coarse
// one lies metres off and would cut shallow water into pieces). Where the storage has no such heights, the depth
// follows the models: it is read again whenever a tile under the water gets a model at least as fine as the one a
// vertex was last shaded against. Visible water is drawn just above a tile's current model where that lies above
// the water, so that a coarse model does not hide it either. It refers to its world without keeping it alive.
class WaterSurfaceGeometry : public osg::Geometry {
public:
    // The vertices must be set; starts listening to the terrain. The thread that builds.
    void followTerrain(World* world);
    // Reads the stored heights under the water; the thread that builds, after followTerrain.
    void shadeByDepth(WorldStorage* storage);
    // Only the vertices in the plan area (x, y, width, height): those over a changed tile.
    void shadeByDepthIn(const osg::Vec4& area);

protected:
    ~WaterSurfaceGeometry() override;

private:
    // Over the stored heights where they are given and known, else over the tiles' current models.
    void shade(const osg::Vec4* area, const StoredTerrain* stored);

    osg::observer_ptr<World> worldReference;
    std::unique_ptr<WaterTerrainChangeHandler> terrainHandler;
    // The builder may still shade when a tile change reaches the listener.
    std::mutex shadeMutex;
    // Per vertex: the height of the water, which the drawn vertex may lie above.
    std::vector<float> waterHeights;
    // Per vertex: the terrain resolution its opacity was read against, -1 before the first reading, the largest
    // int over the stored heights.
    std::vector<int> shadedResolution;
};

// State of one "surface" element: a water surface over a regular grid of water heights.
class LayerWaterSurfacePluginContext : public ZDLTextContext {
public:
    enum GridField { GRID_STEP = 1, GRID_LL = 2, GRID_UR = 4, GRID_ALL = 7 };

    float dx = zdlNotSet;
    float dy = zdlNotSet;
    Coords::GaussKr ll{zdlNotSet, zdlNotSet};
    Coords::GaussKr ur{zdlNotSet, zdlNotSet};
    osg::ref_ptr<osg::HeightField> hf;  // made once step, ll and ur are all known
    int hfData = 0;                     // the GridField values given so far
    bool refused = false;               // the grid those gave is unusable

    // Makes the grid when its three fields are known; refuses (with a warning) a grid of no sensible size, one far
    // outside the world, or one past the document's bound on water points.
    void makeGrid(ZDLLoaderContext* ctx);
    // Stores the water height h of the grid cell that holds (x, y); points outside the grid are ignored.
    void setPoint(double x, double y, float h);

    // The translucent blue surface; the caller owns it.
    osg::Geode* createSurfaceGeode(osg::HeightField* hf, ZDLLoaderContext* lb);
    // The vertex of one grid point, a hole filled from its neighbours.
    static osg::Vec3 getVec3FromHeightField(const osg::HeightField* hf, int col, int row);
};

// Water surfaces, such as the water level of a flood simulation.
class LayerWaterSurfacePlugin : public ZDLLoaderPlugin {
public:
    LayerWaterSurfacePlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerWaterSurfacePluginContext; }

private:
    static void endElement(void* userData, const xmlChar* name);
};
