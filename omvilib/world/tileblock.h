#pragma once

#include <array>
#include <cfloat>
#include <osg/Geode>
#include <osg/Group>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <utility>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/world/drapesurface.h"

namespace osg {
class Geometry;
class HeightField;
class Image;
}  // namespace osg

class Quad;
struct BlockGrid;

// The coarse terrain of a square of tiles, drawn as one geometry at one of a few densities: every sample of the
// coarse model, or every few samples, each as one primitive set for all its tiles, so that the many tiles without
// a fine model cost one node and one draw (and one or two for the curtains that face the eye). Each cull draws the
// sparsest density whose height error, seen from the cull's eye, spans at most maxScreenError pixels and whose blended
// colours cover at most maxBlendedCellArea pixels a cell; curtains hang from the edges of the block (and of its empty
// tiles) to a little below their lowest sample, so that neighbours of other densities leave no gap. A tile that
// shows a fine model leaves the geometry and hangs below the block as its own node until it goes back to coarse;
// curtains hang toward it too, as its fine edge runs between the coarse samples and may lie below the cells' edge,
// and the curtains beside a fine model, in this block or the next, reach down to its lowest edge sample.
// The sparsest geometry is built at once; a denser one when a cull asks for it, and it goes again when the culls ask
// for one two densities sparser, so that the far blocks of a large world cost neither the time nor the memory.
class TileBlock : public osg::Group {
public:
    // The sparsest geometry keeps at most this many cells per tile side.
    static constexpr int farCellsPerTile = 2;
    // The height error a density may show on screen, in pixels.
    static constexpr float maxScreenError = 1.0f;
    // A density whose colours differ from the samples' by more than this (in steps of 1/255) may blend them over
    // cells of at most this area on screen, in pixels.
    static constexpr float maxColourError = 2.0f;
    static constexpr float maxBlendedCellArea = 0.25f;

    // tilesU x tilesV tiles of quadSize from base; tiles holds the grid offsets of the non-empty ones. A block
    // wholly beyond the visibility range (none when not positive) is not drawn. Main thread.
    TileBlock(const Coords::GaussKr& base, int quadSize, int tilesU, int tilesV,
              const std::vector<std::pair<int, int>>& tiles, const osg::HeightField* cmodel, const osg::Image* ctexture,
              float visibility);

    // Shows the tile as its own node (true) or as cells of the block (false); again with true when its fine model
    // changed. Main thread.
    void showOnItsOwn(Quad* q, bool own);
    // Makes the block beside this one on a side (0 to 3: -x, +x, -y, +y) and this one neighbours, whose curtains
    // reach down to the fine models of each other's tiles along their common edge. Main thread.
    void setNeighbour(int side, TileBlock* block);
    bool isOnItsOwn(const Quad* q) const;
    // Whether some tile is shown as its own node. Main thread.
    bool anyOnItsOwn() const;

    // The geometry of every sample; null until built.
    osg::Geometry* getNearGeometry() const;
    // The sparsest geometry.
    osg::Geometry* getFarGeometry() const;
    // Samples between drawn vertices of the density that the last cull drew (1: every sample).
    int getDrawnStep() const { return densities[drawn].step; }
    // Counts the changes of which tiles are shown on their own. Main thread.
    unsigned getOwnRevision() const { return ownRevision; }
    // The coarse samples at the drawn step and the squares of the tiles that the block's cells draw, what draped
    // data is cut along over the block. Main thread.
    osg::ref_ptr<DrapeSurface> drawnSurface() const;

    // A cull draws the density its view asks for, building it first; other visits see the densest one built.
    // Main thread.
    void traverse(osg::NodeVisitor& nv) override;

protected:
    ~TileBlock() override;

private:
    struct Density {
        int step;           // samples between vertices
        float heightError;  // the largest height difference between the samples and the drawn surface
        float colourError;  // the same of the colours' channels, in steps of 1/255
        osg::ref_ptr<osg::Geode> geode;
        osg::ref_ptr<osg::Geometry> cells;
        // The curtains that face -x and -y, and those that face +x and +y: a cull leaves out a side whose curtains
        // all face away from its eye.
        std::array<osg::ref_ptr<osg::Geometry>, 2> curtains;
    };
    struct Tile {
        int a, b;  // offset in the block
        bool own = false;
        // While on its own: the lowest heights along its fine model's edges (-x, +x, -y, +y).
        std::array<float, 4> fineLow{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    };

    void build(Density& density);
    void drop(Density& density);
    // The density a cull asks for: the sparsest one whose error fits on its screen; the densest without a view.
    size_t densityFor(osg::NodeVisitor& nv) const;
    // The geometries draw the cells of the tiles that are not on their own, and their curtains.
    void showCells(Density& density);
    // Index in `tiles`, or -1.
    int indexOf(const Quad* q) const;
    BlockGrid blockGrid() const;
    // The lowest height along an edge (-x, +x, -y, +y) of tile (a, b), here or just beyond the block's edge in the
    // block beside it, when it shows a fine model; FLT_MAX else.
    float fineEdgeLow(int a, int b, int edge) const;
    // Lowers the curtains' feet to the fine models beside their edges, and raises them again where those went.
    void reachFineEdges();

    std::vector<Tile> tiles;
    // As BlockGrid reads them.
    std::vector<float> fineLows;
    std::array<osg::observer_ptr<TileBlock>, 4> neighbours;
    // Densest first; the last one is always built.
    std::vector<Density> densities;
    size_t drawn;
    // What the geometries are built from.
    osg::ref_ptr<const osg::HeightField> coarseHeights;
    osg::ref_ptr<const osg::Image> coarseTexture;
    Coords::GaussKr base;
    int quadSize;
    int tilesU, tilesV;
    // The block's extent, and the distance from its centre beyond which it is not drawn.
    osg::Vec3 boxMin, boxMax;
    float lowest;   // the lowest sample
    float spacing;  // between samples
    float lastDistance;
    unsigned ownRevision = 0;
};
