#pragma once

#include <osg/Group>
#include <osg/LOD>
#include <osg/ref_ptr>
#include <vector>

#include "omvilib/coords.h"

namespace osg {
class Geometry;
class HeightField;
class Image;
class PrimitiveSet;
}  // namespace osg

class Quad;

// The coarse terrain of a square of tiles, drawn as one geometry (and a sparser one from afar) with one primitive
// set per tile, so that the many tiles without a fine model cost one node. A tile that shows a fine model leaves
// the geometry and hangs below the block as its own node until it goes back to coarse. The sparse geometry is
// built at once; the full one when the first cull comes near, so that the far blocks of a large world cost
// neither the time nor the memory.
class TileBlock : public osg::Group {
public:
    // Beyond this many block sides from its centre a block is drawn from every few samples only.
    static constexpr float farSides = 1.0f;
    // The sparse geometry keeps at most this many cells per tile side.
    static constexpr int farCellsPerTile = 2;

    // tilesU x tilesV tiles of quadSize from base; tiles holds the non-empty ones. A block wholly beyond the
    // visibility range (none when not positive) is not drawn. Start-up thread.
    TileBlock(const Coords::GaussKr& base, int quadSize, int tilesU, int tilesV, const std::vector<Quad*>& tiles,
              const osg::HeightField* cmodel, const osg::Image* ctexture, float visibility);

    // Shows the tile as its own node (true) or as cells of the block (false). Main thread.
    void showOnItsOwn(Quad* q, bool own);
    bool isOnItsOwn(const Quad* q) const;

    // Null until built.
    osg::Geometry* getNearGeometry() const { return nearGeometry.get(); }
    osg::Geometry* getFarGeometry() const { return farGeometry.get(); }

    // A cull visit within the near range builds the full geometry first. Main thread.
    void traverse(osg::NodeVisitor& nv) override;

protected:
    ~TileBlock() override;

private:
    void buildNear();

    struct Tile {
        osg::ref_ptr<Quad> quad;
        osg::ref_ptr<osg::PrimitiveSet> nearCells, farCells;
        bool own = false;
    };
    Tile* find(const Quad* q);

    std::vector<Tile> tiles;
    osg::ref_ptr<osg::Geometry> nearGeometry, farGeometry;
    osg::ref_ptr<osg::LOD> lod;
    // What the full geometry is built from; dropped once it is.
    osg::ref_ptr<const osg::HeightField> coarseHeights;
    osg::ref_ptr<const osg::Image> coarseTexture;
    Coords::GaussKr base;
    int quadSize;
    int tilesU, tilesV;
    float farDistance, lastDistance;
};

// Groups the nodes of a grid (nulls allowed) two by two in each direction up to one root, so that culling drops
// a whole region at once; null for a grid without nodes.
osg::ref_ptr<osg::Node> groupSpatially(const std::vector<std::vector<osg::ref_ptr<osg::Node>>>& grid);
