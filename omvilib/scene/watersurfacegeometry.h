#pragma once

#include <memory>
#include <mutex>
#include <osg/Geometry>
#include <osg/Node>
#include <osg/observer_ptr>
#include <vector>

#include "omvilib/world/terrainchangehandler.h"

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
// the water, so that a coarse model does not hide it either. A copy of a drawn surface keeps its colours: all of it
// is water, drawn just above the models in the same way. It refers to its world without keeping it alive.
class WaterSurfaceGeometry : public osg::Geometry {
public:
    WaterSurfaceGeometry() = default;
    // A copy of a drawn surface, its arrays its own.
    explicit WaterSurfaceGeometry(const osg::Geometry& drawn);

    // The vertices must be set; starts listening to the terrain. The thread that builds.
    void followTerrain(World* world);
    // Reads the stored heights under the water (a drawn copy reads none) and places it; the thread that builds,
    // after followTerrain.
    void shadeByDepth(WorldStorage* storage);
    // Only the vertices in the plan area (x, y, width, height): those over a changed tile.
    void shadeByDepthIn(const osg::Vec4& area);

protected:
    ~WaterSurfaceGeometry() override;

private:
    // Over the stored heights where they are given and known, else over the tiles' current models.
    void shade(const osg::Vec4* area, const StoredTerrain* stored);

    // False for a copy of a drawn surface.
    bool shadedByDepth = true;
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

// A copy of a model of water surfaces, such as a flood's absolute surface, whose geodes' geometries are drawn copies
// that follow the world's terrain; what lies under a transform is left as it is.
osg::ref_ptr<osg::Node> waterSurfaceCopy(const osg::Node& model, World* world);
