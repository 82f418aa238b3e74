#pragma once

#include <memory>
#include <mutex>
#include <osg/Geode>
#include <osg/Shape>
#include <osg/observer_ptr>
#include <vector>

class JobProgress;
class World;

// Depths of a grid draped on a world's terrain, kept compact for grids of millions of samples: one float per
// sample, and for drawing, blocks of shared vertices (a position and a colour of four bytes each) joined by 16-bit
// indices into one triangle strip per block, drawn from the scene's own arrays so that the graphics library keeps no
// second copy.
// Every grid point with data lies at its own depth above the terrain, so the water follows a terrain that bends
// between grid points, and it follows the terrain again when the tiles under it change. The surface is lit as
// water lying level. It refers to its world without keeping it alive.
class DrapedGridSurface : public osg::Geode {
public:
    // Quads along a block's side: a block's vertices fit 16-bit indices.
    static constexpr int blockQuads = 255;
    // Time one update may spend following the terrain, in seconds.
    static constexpr double followSliceSeconds = 0.01;
    // Lift above the terrain, so that the surface is not hidden in it.
    static constexpr double terrainClearance = 0.5;

    // Any thread. Grid points without data (NaN, infinite, or above 100000) take the mean of their direct neighbours
    // with data; quads need all four corners with data. Opaque from opaqueDepth on, colour's alpha at depth 0. A
    // cancelled progress stops the build early (it looks at each row of grid points), leaving the blocks built so
    // far. The surface lets go of the grid once
    // it has taken its depths: a caller that hands its only reference over holds a grid of millions of samples once,
    // not twice, while the surface is built.
    DrapedGridSurface(osg::ref_ptr<const osg::HeightField> grid, const osg::Vec4& colour, float opaqueDepth,
                      World& world, JobProgress* progress = nullptr);

    // The depth kept for a grid point, NaN without data.
    float depth(int col, int row) const { return depths[static_cast<size_t>(row) * columns + col]; }
    // Main thread (the update traversal calls it): places the grid points over the tiles changed since the last
    // call on the terrain now there, a slice at a time, so that a frame never waits long for it; while some are
    // left it asks for another frame.
    void followTerrain();
    // Whether grid points wait to follow a changed terrain.
    bool following() const { return !toPlace.empty(); }

protected:
    ~DrapedGridSurface() override;

private:
    class TerrainListener;
    struct Block {
        int col0, row0, cols, rows;  // grid points, shared with the neighbouring blocks along the edges
        osg::ref_ptr<osg::Geometry> geometry;
    };

    // Builds and places one block, telling progress of each row placed (as a share of the blocks, from done on);
    // one whose placing is cancelled is left out.
    void buildBlock(int col0, int row0, const osg::Vec4& colour, float opaqueDepth, World& world, JobProgress* progress,
                    double done, double share);
    // Places rows [firstRow, endRow) of a block's grid points.
    void placeRows(const Block& block, int firstRow, int endRow, World& world);
    osg::Vec4 planArea(const Block& block) const;

    int columns, rows;
    osg::Vec3 origin;
    float xInterval, yInterval;
    std::vector<float> depths;  // row by row
    std::vector<Block> blocks;
    // Blocks under changed tiles, by index, the first one placed from row nextRow on.
    std::vector<size_t> toPlace;
    int nextRow = 0;
    osg::observer_ptr<World> worldReference;
    std::unique_ptr<TerrainListener> listener;
    // Tiles that changed since the last update; the listener is called while the surface may still be building.
    std::mutex changedMutex;
    std::vector<osg::Vec4> changedTiles;
};
