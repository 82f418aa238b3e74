#pragma once

#include <osg/Group>
#include <osg/LOD>
#include <osg/PrimitiveSet>
#include <osg/ref_ptr>
#include <utility>
#include <vector>

#include "omvilib/coords.h"

namespace osg {
class Geometry;
class HeightField;
class Image;
class PrimitiveSet;
}  // namespace osg

class Quad;

// The coarse terrain of a square of tiles, drawn as one geometry with one primitive set per tile (and a sparser
// one from afar with one primitive set for all), so that the many tiles without a fine model cost one node and
// the far ones one draw. A tile that shows a fine model leaves
// the geometry and hangs below the block as its own node until it goes back to coarse. The sparse geometry is
// built at once; the full one when a cull comes near, and it goes again when the culls stay far, so that the far
// blocks of a large world cost neither the time nor the memory.
class TileBlock : public osg::Group {
public:
    // Beyond this many block sides from its centre a block is drawn from every few samples only.
    static constexpr float farSides = 1.0f;
    // The sparse geometry keeps at most this many cells per tile side.
    static constexpr int farCellsPerTile = 2;

    // Beyond this many near ranges from its centre a block drops its full geometry.
    static constexpr float dropNearRanges = 2.0f;

    // tilesU x tilesV tiles of quadSize from base; tiles holds the grid offsets of the non-empty ones. A block
    // wholly beyond the visibility range (none when not positive) is not drawn. Main thread.
    TileBlock(const Coords::GaussKr& base, int quadSize, int tilesU, int tilesV,
              const std::vector<std::pair<int, int>>& tiles, const osg::HeightField* cmodel, const osg::Image* ctexture,
              float visibility);

    // Shows the tile as its own node (true) or as cells of the block (false). Main thread.
    void showOnItsOwn(Quad* q, bool own);
    bool isOnItsOwn(const Quad* q) const;
    // Whether some tile is shown as its own node. Main thread.
    bool anyOnItsOwn() const;

    // Null until built.
    osg::Geometry* getNearGeometry() const { return nearGeometry.get(); }
    osg::Geometry* getFarGeometry() const { return farGeometry.get(); }

    // A cull visit within the near range builds the full geometry first; one beyond the dropping range lets it
    // go. Main thread.
    void traverse(osg::NodeVisitor& nv) override;

protected:
    ~TileBlock() override;

private:
    void buildNear();
    void dropNear();
    // The sparse geometry draws the cells of the tiles that are not on their own.
    void showFarCells();

    struct Tile {
        int a, b;  // offset in the block
        osg::ref_ptr<osg::PrimitiveSet> nearCells;
        osg::ref_ptr<osg::DrawElementsUInt> farCells;  // not drawn itself: copied into the sparse geometry's one set
        bool own = false;
    };
    // Index in `tiles`, or -1.
    int indexOf(const Quad* q) const;

    std::vector<Tile> tiles;
    osg::ref_ptr<osg::Geometry> nearGeometry, farGeometry;
    osg::ref_ptr<osg::LOD> lod;
    // What the full geometry is built from.
    osg::ref_ptr<const osg::HeightField> coarseHeights;
    osg::ref_ptr<const osg::Image> coarseTexture;
    Coords::GaussKr base;
    int quadSize;
    int tilesU, tilesV;
    float farDistance, lastDistance;
};
