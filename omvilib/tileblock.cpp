/*
 * Builds and switches the coarse terrain of one block of tiles. The constructor builds only a
 * sparse geometry, whose per-tile index lists are merged into one primitive set, and puts it under
 * the LOD node at every distance. A cull visit near the block builds the full geometry, whose
 * tiles each keep their own primitive set, and makes it the LOD's first child with the sparse one
 * behind it; a far cull removes it again. showOnItsOwn takes a tile's cells out of both geometries
 * and hangs its Quad below the block. The LOD's child order is shared state: buildNear and
 * dropNear rely on it.
 */
#include "tileblock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/Shape>

#include "omvilib/coarsefield.h"
#include "omvilib/quad.h"
#include "omvilib/quadsingle.h"

namespace {

// Compact arrays: the block geometries hold most of a large world's coarse samples.
constexpr float NORMAL_SCALE = 127.0f;
constexpr float COLOR_SCALE = 255.0f;

// The largest sample step that divides the cells of a tile and leaves at least `keep` of them (all when fewer).
int sparseStep(int cells, int keep) {
    // Tries steps from the largest down. For cells 8 and keep 2, step 8 leaves 1 cell, 7 to 5 do
    // not divide 8, and 4 leaves 2, so the result is 4. For cells 3, only step 3 divides, and it
    // leaves 1, so the result is 1 and every cell is kept.
    for (int step = cells; step > 1; --step)
        if (cells % step == 0 && cells / step >= keep) return step;
    return 1;
}

// The geometry of the block's samples at every step-th one, with the cells of each tile as one primitive set.
struct BlockGrid {
    const osg::HeightField* cmodel;
    const osg::Image* ctexture;
    CoarseCells first;  // the block's first sample and the cells of one tile
    int tilesU, tilesV;

    osg::ref_ptr<osg::Geometry> build(int step) const {
        const int perTile = first.cells / step;
        // For 2 x 2 tiles of 8 cells at step 4, perTile is 2, so the grid has 5 x 5 = 25 vertices.
        const int cols = tilesU * perTile + 1, rows = tilesV * perTile + 1;
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec3bArray> normals = new osg::Vec3bArray;
        osg::ref_ptr<osg::Vec4ubArray> colors = new osg::Vec4ubArray;
        v->reserve(cols * rows);
        normals->reserve(cols * rows);
        colors->reserve(cols * rows);
        // Vertices go column by column, so the vertex of grid column i and row j has index i *
        // rows + j, the numbering that cellsOf relies on.
        for (int i = 0; i < cols; ++i)
            for (int j = 0; j < rows; ++j) {
                const int c = first.col + i * step, r = first.row + j * step;
                v->push_back(coarseVertex(cmodel, c, r));
                osg::Vec3 n = coarseNormal(cmodel, c, r);
                n.normalize();
                // A normalized component lies in -1..1, so after scaling by 127 and rounding it
                // fits a signed char; setNormalize below maps it back to -1..1 when drawn.
                normals->push_back(osg::Vec3b(static_cast<signed char>(std::lround(n.x() * NORMAL_SCALE)),
                                              static_cast<signed char>(std::lround(n.y() * NORMAL_SCALE)),
                                              static_cast<signed char>(std::lround(n.z() * NORMAL_SCALE))));
                // A colour component of 1 becomes 255; setNormalize maps the bytes back to 0..1.
                const osg::Vec4 k = coarseColor(ctexture, cmodel, c, r) * COLOR_SCALE;
                colors->push_back(osg::Vec4ub(
                    static_cast<unsigned char>(std::lround(k.r())), static_cast<unsigned char>(std::lround(k.g())),
                    static_cast<unsigned char>(std::lround(k.b())), static_cast<unsigned char>(std::lround(k.a()))));
            }
        normals->setNormalize(true);
        colors->setNormalize(true);
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(v.get());
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setColorArray(colors.get(), osg::Array::BIND_PER_VERTEX);
        // The primitive sets change after building (showFarCells, showOnItsOwn), and each change
        // calls dirtyGLObjects so that the buffers are sent again.
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
        return geometry;
    }

    // The cells of tile (a, b) of the block in a geometry built at this step.
    osg::ref_ptr<osg::DrawElementsUInt> cellsOf(int a, int b, int step) const {
        const int perTile = first.cells / step;
        const unsigned rows = tilesV * perTile + 1;
        osg::ref_ptr<osg::DrawElementsUInt> quads = new osg::DrawElementsUInt(GL_QUADS);
        // Each cell adds four corner indices to a quads set.
        quads->reserve(4 * perTile * perTile);
        for (int i = a * perTile; i < (a + 1) * perTile; ++i)
            for (int j = b * perTile; j < (b + 1) * perTile; ++j) {
                // With rows 5, the cell at grid column 2 and row 0 has corners 10, 15, 16 and 11.
                const unsigned k = i * rows + j;
                for (unsigned corner : {k, k + rows, k + rows + 1, k + 1}) quads->push_back(corner);
            }
        return quads;
    }
};

osg::Geode* terrainGeode(osg::Geometry* geometry) {
    osg::Geode* geode = new osg::Geode;
    // Picks on the block are picks on the terrain.
    geode->addDescription(QuadSingle::terrainDescription);
    geode->addDrawable(geometry);
    return geode;
}

}  // namespace

TileBlock::TileBlock(const Coords::GaussKr& base, int quadSize, int tilesU, int tilesV,
                     const std::vector<std::pair<int, int>>& offsets, const osg::HeightField* cmodel,
                     const osg::Image* ctexture, float visibility)
    : lod(new osg::LOD),
      coarseHeights(cmodel),
      coarseTexture(ctexture),
      base(base),
      quadSize(quadSize),
      tilesU(tilesU),
      tilesV(tilesV) {
    // One vertex step is used for every tile, so the per-tile lists index one shared sparse vertex
    // array.
    const BlockGrid grid{cmodel, ctexture, coarseCellsOf(cmodel, base, quadSize), tilesU, tilesV};
    const int farStep = sparseStep(grid.first.cells, farCellsPerTile);
    farGeometry = grid.build(farStep);
    // Tiles start as cells of the block. Their near cells stay null until buildNear.
    for (const auto& [a, b] : offsets) tiles.push_back(Tile{a, b, nullptr, grid.cellsOf(a, b, farStep)});
    showFarCells();
    const float side = static_cast<float>(quadSize) * std::max(tilesU, tilesV);
    // farDistance equals one block side. side * sqrt(0.5) is half the block's diagonal. With side
    // 500 and visibility 1000, lastDistance is max(500, 1000 + 353.6) = 1353.6.
    farDistance = farSides * side;
    // Ranges run from the block's centre: the block goes only when its nearest corner is out of sight.
    lastDistance = visibility > 0 ? std::max(farDistance, visibility + side * std::sqrt(0.5f)) : FLT_MAX;
    // Until the full geometry is built, the sparse one stands in at every distance (picks included).
    lod->addChild(terrainGeode(farGeometry.get()), 0, lastDistance);
    addChild(lod.get());
}

TileBlock::~TileBlock() = default;

void TileBlock::buildNear() {
    const BlockGrid grid{coarseHeights.get(), coarseTexture.get(), coarseCellsOf(coarseHeights.get(), base, quadSize),
                         tilesU, tilesV};
    // Every tile gets near cells, including one shown on its own, so that showOnItsOwn(q, false)
    // can later return that tile's cells to the full geometry.
    nearGeometry = grid.build(1);
    for (Tile& tile : tiles) {
        tile.nearCells = grid.cellsOf(tile.a, tile.b, 1);
        if (!tile.own) nearGeometry->addPrimitiveSet(tile.nearCells.get());
    }
    // The sparse geode is held here so that removing it from the LOD does not free it before it is
    // added back with the far range.
    osg::ref_ptr<osg::Node> sparse = lod->getChild(0);
    lod->removeChildren(0, lod->getNumChildren());
    lod->addChild(terrainGeode(nearGeometry.get()), 0, farDistance);
    lod->addChild(sparse.get(), farDistance, lastDistance);
}

void TileBlock::showFarCells() {
    osg::ref_ptr<osg::DrawElementsUInt> shown = new osg::DrawElementsUInt(GL_QUADS);
    for (const Tile& tile : tiles)
        if (!tile.own) shown->insert(shown->end(), tile.farCells->begin(), tile.farCells->end());
    farGeometry->removePrimitiveSet(0, farGeometry->getNumPrimitiveSets());
    if (!shown->empty()) farGeometry->addPrimitiveSet(shown.get());
    // When every tile is on its own, the sparse geometry is left with no primitive set and draws
    // nothing.
    farGeometry->dirtyGLObjects();
}

void TileBlock::dropNear() {
    for (Tile& tile : tiles) tile.nearCells = nullptr;
    nearGeometry = nullptr;
    // Child 1 is the sparse geode that buildNear placed. dropNear runs only while the full
    // geometry exists, so that child is there.
    osg::ref_ptr<osg::Node> sparse = lod->getChild(1);
    lod->removeChildren(0, lod->getNumChildren());
    lod->addChild(sparse.get(), 0, lastDistance);
}

void TileBlock::traverse(osg::NodeVisitor& nv) {
    if (nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR) {
        // Building below farDistance and dropping only beyond twice that distance leaves a band
        // where neither happens, so a view near the edge does not rebuild every frame.
        const float distance = nv.getDistanceToViewPoint(getBound().center(), true);
        if (!nearGeometry.valid() && distance < farDistance)
            buildNear();
        else if (nearGeometry.valid() && distance > dropNearRanges * farDistance)
            dropNear();
    }
    osg::Group::traverse(nv);
}

int TileBlock::indexOf(const Quad* q) const {
    // The tile offset is rounded, so a base of x + 2 * quadSize gives a = 2 even with floating
    // error.
    const int a = static_cast<int>(std::lround((q->getBase().x - base.x) / quadSize));
    const int b = static_cast<int>(std::lround((q->getBase().y - base.y) / quadSize));
    const auto it = std::find_if(tiles.begin(), tiles.end(), [a, b](const Tile& t) { return t.a == a && t.b == b; });
    return it == tiles.end() ? -1 : static_cast<int>(it - tiles.begin());
}

bool TileBlock::isOnItsOwn(const Quad* q) const {
    const int i = indexOf(q);
    return i >= 0 && tiles[i].own;
}

bool TileBlock::anyOnItsOwn() const {
    return std::any_of(tiles.begin(), tiles.end(), [](const Tile& t) { return t.own; });
}

void TileBlock::showOnItsOwn(Quad* q, bool own) {
    const int i = indexOf(q);
    // Ignoring a quad outside the block, or a state it already has, keeps the quad from being
    // added or removed twice.
    if (i < 0 || tiles[i].own == own) return;
    Tile* tile = &tiles[i];
    tile->own = own;
    showFarCells();
    if (nearGeometry.valid()) {
        osg::PrimitiveSet* cells = tile->nearCells.get();
        if (own)
            nearGeometry->removePrimitiveSet(nearGeometry->getPrimitiveSetIndex(cells));
        else
            nearGeometry->addPrimitiveSet(cells);
        nearGeometry->dirtyGLObjects();
    }
    // The quad becomes a child only after its cells have left both geometries, so the same ground
    // is not drawn twice.
    if (own)
        addChild(q);
    else
        removeChild(q);
}
