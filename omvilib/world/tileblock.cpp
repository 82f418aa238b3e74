#include "omvilib/world/tileblock.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <osg/CullStack>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Shape>
#include <osg/StateSet>

#include "omvilib/world/coarsefield.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"

namespace {

// Compact arrays: the block geometries hold most of a large world's coarse samples.
constexpr float NORMAL_SCALE = 127.0f;
constexpr float COLOR_SCALE = 255.0f;
// The curtains hang this many sample spacings below the lowest sample of their edge, so that no seam of pixels shows
// where a neighbour's edge touches that sample.
constexpr float curtainMargin = 0.1f;
// Rows of cells in a band of the draw order: the software renderer splits a draw into runs of 1024 indices (256
// quads) and shades a vertex once per run, which a run of 16 x 16 cells uses best.
constexpr int cellsPerBand = 16;

// The largest sample step that divides the cells of a tile and leaves at least `keep` of them (all when fewer).
int sparseStep(int cells, int keep) {
    for (int step = cells; step > 1; --step)
        if (cells % step == 0 && cells / step >= keep) return step;
    return 1;
}

}  // namespace

// The geometry of the block's samples at every step-th one, followed by a copy of the samples on the tiles' edges
// lowered to the lowest sample of their edge, or of a fine model beside it (the feet of the curtains); the cells and
// curtains of each tile as index lists, all facing out (up, or away from their tile).
struct BlockGrid {
    const osg::HeightField* cmodel;
    const osg::Image* ctexture;
    CoarseCells first;  // the block's first sample and the cells of one tile
    int tilesU, tilesV;
    // The lowest height of the fine models beside each tile edge: those on the column lines (a * tilesV + b), then
    // those on the row lines ((tilesU + 1) * tilesV + b * tilesU + a); FLT_MAX beside none.
    const std::vector<float>& fineLows;

    osg::ref_ptr<osg::Geometry> build(int step) const {
        const int perTile = first.cells / step;
        const int cols = tilesU * perTile + 1, rows = tilesV * perTile + 1;
        const size_t count = cols * rows + (tilesU + 1) * rows + (tilesV + 1) * cols;
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec3bArray> normals = new osg::Vec3bArray;
        osg::ref_ptr<osg::Vec4ubArray> colors = new osg::Vec4ubArray;
        v->reserve(count);
        normals->reserve(count);
        colors->reserve(count);
        const auto push = [&](int i, int j, float footZ) {
            const int c = first.col + i * step, r = first.row + j * step;
            osg::Vec3 p = coarseVertex(cmodel, c, r);
            if (!std::isnan(footZ)) p.z() = footZ;
            v->push_back(p);
            osg::Vec3 n = coarseNormal(cmodel, c, r);
            n.normalize();
            normals->push_back(osg::Vec3b(static_cast<signed char>(std::lround(n.x() * NORMAL_SCALE)),
                                          static_cast<signed char>(std::lround(n.y() * NORMAL_SCALE)),
                                          static_cast<signed char>(std::lround(n.z() * NORMAL_SCALE))));
            const osg::Vec4 k = coarseColor(ctexture, cmodel, c, r) * COLOR_SCALE;
            colors->push_back(osg::Vec4ub(
                static_cast<unsigned char>(std::lround(k.r())), static_cast<unsigned char>(std::lround(k.g())),
                static_cast<unsigned char>(std::lround(k.b())), static_cast<unsigned char>(std::lround(k.a()))));
        };
        for (int i = 0; i < cols; ++i)
            for (int j = 0; j < rows; ++j) push(i, j, NAN);
        forEachFoot(step, push);
        normals->setNormalize(true);
        colors->setNormalize(true);
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(v.get());
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setColorArray(colors.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
        return geometry;
    }

    // Where tile line `line` lies in the geometry: its x for a column line (alongV), else its y.
    float lineAt(bool alongV, int line) const {
        const osg::Vec3 p = coarseVertex(cmodel, first.col + line * first.cells, first.row + line * first.cells);
        return alongV ? p.x() : p.y();
    }

    // The feet of a geometry built at this step, in the order of its vertices: fn(i, j, height) with the grid
    // position of the sample above.
    template <typename Fn>
    void forEachFoot(int step, Fn fn) const {
        const int perTile = first.cells / step;
        const int cols = tilesU * perTile + 1, rows = tilesV * perTile + 1;
        for (int a = 0; a <= tilesU; ++a)
            for (int j = 0; j < rows; ++j) fn(a * perTile, j, footHeight(true, a, j * step));
        for (int b = 0; b <= tilesV; ++b)
            for (int i = 0; i < cols; ++i) fn(i, b * perTile, footHeight(false, b, i * step));
    }

    // Sets the feet of a geometry built at this step to their heights of now.
    void placeFeet(osg::Geometry* geometry, int step) const {
        auto* v = static_cast<osg::Vec3Array*>(geometry->getVertexArray());
        const int perTile = first.cells / step;
        size_t k = static_cast<size_t>(tilesU * perTile + 1) * (tilesV * perTile + 1);
        forEachFoot(step, [&](int, int, float height) { (*v)[k++].z() = height; });
        v->dirty();
    }

    // The lowest sample of tile `tile`'s edge on line `line` (a column of samples when alongV, else a row), or of the
    // fine models beside it where they reach lower. Every density draws that edge through its own samples only, so
    // that no neighbour's coarse edge passes below it; a fine edge runs between the samples.
    float edgeLow(bool alongV, int line, int tile) const {
        float low = fineLows[alongV ? line * tilesV + tile : (tilesU + 1) * tilesV + line * tilesU + tile];
        for (int k = tile * first.cells; k <= (tile + 1) * first.cells; ++k) {
            const int c = alongV ? line * first.cells : k, r = alongV ? k : line * first.cells;
            low = std::min(low, coarseVertex(cmodel, first.col + c, first.row + r).z());
        }
        return low;
    }

    // The height of the foot below sample k of a line: a little below the lowest of the tile edges it lies on.
    float footHeight(bool alongV, int line, int k) const {
        const int last = (alongV ? tilesV : tilesU) - 1;
        const int before = k > 0 ? (k - 1) / first.cells : 0, after = std::min(k / first.cells, last);
        return std::min(edgeLow(alongV, line, before), edgeLow(alongV, line, after)) -
               curtainMargin * cmodel->getXInterval();
    }

    // The cells of the tiles marked in drawn (indexed a * tilesV + b) in a geometry built at this step, added to
    // quads column by column along bands of cellsPerBand rows.
    void addCells(osg::DrawElementsUInt* quads, const std::vector<bool>& drawn, int step) const {
        const int perTile = first.cells / step;
        const unsigned rows = tilesV * perTile + 1;
        for (int band = 0; band < tilesV * perTile; band += cellsPerBand)
            for (int i = 0; i < tilesU * perTile; ++i)
                for (int j = band; j < std::min(band + cellsPerBand, tilesV * perTile); ++j) {
                    if (!drawn[(i / perTile) * tilesV + j / perTile]) continue;
                    const unsigned k = i * rows + j;
                    for (unsigned corner : {k, k + rows, k + rows + 1, k + 1}) quads->push_back(corner);
                }
    }

    // The curtain below one edge of tile (a, b): its west or east edge (alongV) at column line `line`, else its
    // south or north edge at row line `line`; it faces away from the tile (0 to 3: -x, +x, -y, +y, which it
    // returns), and goes to the list of its side: bySide[0] for -x and -y, bySide[1] for +x and +y.
    int addCurtain(const std::array<osg::DrawElementsUInt*, 2>& bySide, int a, int b, int step, bool alongV,
                   int line) const {
        const int perTile = first.cells / step;
        const unsigned cols = tilesU * perTile + 1, rows = tilesV * perTile + 1;
        const unsigned grid = cols * rows, vFeet = grid, hFeet = grid + (tilesU + 1) * rows;
        // Wound to face -x along a column line and +y along a row line, else the other way round.
        const bool west = alongV && line == a, north = !alongV && line == b + 1;
        const int facing = alongV ? (west ? 0 : 1) : (north ? 3 : 2);
        osg::DrawElementsUInt* quads = bySide[facing % 2];
        for (int k = 0; k < perTile; ++k) {
            unsigned top0, top1, foot0, foot1;
            if (alongV) {
                const unsigned i = line * perTile, j = b * perTile + k;
                top0 = i * rows + j;
                top1 = top0 + 1;
                foot0 = vFeet + line * rows + j;
                foot1 = foot0 + 1;
            } else {
                const unsigned i = a * perTile + k, j = line * perTile;
                top0 = i * rows + j;
                top1 = top0 + rows;
                foot0 = hFeet + line * cols + i;
                foot1 = foot0 + 1;
            }
            if (west || north)
                for (unsigned corner : {top0, top1, foot1, foot0}) quads->push_back(corner);
            else
                for (unsigned corner : {foot0, foot1, top1, top0}) quads->push_back(corner);
        }
        return facing;
    }
};

namespace {

// The largest difference between a value of the block's samples (column-major) and the value the cells of a
// geometry at this step interpolate there, whichever diagonal splits its cells.
float interpolationError(const std::vector<float>& values, int samplesV, int cellsU, int cellsV, int step) {
    const auto h = [&](int i, int j) { return values[i * samplesV + j]; };
    float worst = 0;
    for (int ci = 0; ci < cellsU; ci += step)
        for (int cj = 0; cj < cellsV; cj += step) {
            const float h00 = h(ci, cj), h10 = h(ci + step, cj), h11 = h(ci + step, cj + step), h01 = h(ci, cj + step);
            for (int di = 0; di <= step; ++di)
                for (int dj = 0; dj <= step; ++dj) {
                    const float u = static_cast<float>(di) / step, w = static_cast<float>(dj) / step;
                    const float z = h(ci + di, cj + dj);
                    // Split along (0,0)-(1,1), then along (1,0)-(0,1).
                    const float first =
                        u >= w ? h00 + u * (h10 - h00) + w * (h11 - h10) : h00 + w * (h01 - h00) + u * (h11 - h01);
                    const float second = u + w <= 1 ? h00 + u * (h10 - h00) + w * (h01 - h00)
                                                    : h11 + (1 - u) * (h01 - h11) + (1 - w) * (h10 - h11);
                    const float e = std::max(std::abs(z - first), std::abs(z - second));
                    if (e > worst) worst = e;  // NaN (a hole) compares false
                }
        }
    return worst;
}

// Leaves out the curtains that face -x and -y (or +x and +y) where the eye of a perspective cull lies behind every one
// of them, as the rasteriser would drop them anyway, only after shading their vertices. (What faces an orthographic
// view depends on its direction, not its eye.)
class CurtainSide : public osg::DrawableCullCallback {
public:
    // front: the x of the curtain facing -x (+x) farthest to the front, and the y of the one facing -y (+y).
    CurtainSide(bool towardPlus, const osg::Vec2& front) : towardPlus(towardPlus), front(front) {}
    bool cull(osg::NodeVisitor* nv, osg::Drawable*, osg::RenderInfo*) const override {
        const osg::CullStack* view = nv->asCullStack();
        if (view == nullptr || view->getProjectionMatrix() == nullptr || (*view->getProjectionMatrix())(3, 3) != 0)
            return false;
        const osg::Vec3& eye = view->getEyeLocal();
        return towardPlus ? eye.x() <= front.x() && eye.y() <= front.y() : eye.x() >= front.x() && eye.y() >= front.y();
    }

private:
    bool towardPlus;
    osg::Vec2 front;
};

// One state for the cells and curtains of every block, so that drawing them changes no state between blocks.
osg::StateSet* oneSided() {
    static const osg::ref_ptr<osg::StateSet> state = [] {
        osg::ref_ptr<osg::StateSet> s = new osg::StateSet;
        s->setMode(GL_CULL_FACE, osg::StateAttribute::ON);
        return s;
    }();
    return state.get();
}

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
    : coarseHeights(cmodel), coarseTexture(ctexture), base(base), quadSize(quadSize), tilesU(tilesU), tilesV(tilesV) {
    const CoarseCells first = coarseCellsOf(cmodel, base, quadSize);
    const int cellsU = tilesU * first.cells, cellsV = tilesV * first.cells;
    // Heights, then the colour's channels in steps of 1/255.
    std::vector<float> samples[4];
    for (int i = 0; i <= cellsU; ++i)
        for (int j = 0; j <= cellsV; ++j) {
            samples[0].push_back(coarseVertex(cmodel, first.col + i, first.row + j).z());
            const osg::Vec4 k = coarseColor(ctexture, cmodel, first.col + i, first.row + j) * COLOR_SCALE;
            for (int c = 0; c < 3; ++c) samples[c + 1].push_back(k[c]);
        }
    const auto [low, top] = std::minmax_element(samples[0].begin(), samples[0].end());
    lowest = *low;
    spacing = cmodel->getXInterval();
    const int farStep = sparseStep(first.cells, farCellsPerTile);
    for (int step = 1; step <= farStep; ++step) {
        if (first.cells % step != 0) continue;
        float colourError = 0;
        for (int c = 1; c < 4; ++c)
            colourError = std::max(colourError, interpolationError(samples[c], cellsV + 1, cellsU, cellsV, step));
        densities.push_back(
            Density{step, interpolationError(samples[0], cellsV + 1, cellsU, cellsV, step), colourError, {}, {}, {}});
    }
    for (const auto& [a, b] : offsets) tiles.push_back(Tile{a, b});
    fineLows.assign((tilesU + 1) * tilesV + (tilesV + 1) * tilesU, FLT_MAX);
    drawn = densities.size() - 1;
    build(densities.back());
    const float side = static_cast<float>(quadSize) * std::max(tilesU, tilesV);
    boxMin.set(static_cast<float>(base.x), static_cast<float>(base.y), std::min(0.0f, lowest));
    boxMax.set(static_cast<float>(base.x) + static_cast<float>(quadSize) * tilesU,
               static_cast<float>(base.y) + static_cast<float>(quadSize) * tilesV, std::max(0.0f, *top));
    // Ranges run from the block's centre: the block goes only when its nearest corner is out of sight.
    lastDistance = visibility > 0 ? visibility + side * std::sqrt(0.5f) : FLT_MAX;
}

TileBlock::~TileBlock() = default;

BlockGrid TileBlock::blockGrid() const {
    return BlockGrid{coarseHeights.get(),
                     coarseTexture.get(),
                     coarseCellsOf(coarseHeights.get(), base, quadSize),
                     tilesU,
                     tilesV,
                     fineLows};
}

osg::Geometry* TileBlock::getNearGeometry() const {
    return densities.front().step == 1 ? densities.front().cells.get() : nullptr;
}

osg::Geometry* TileBlock::getFarGeometry() const { return densities.back().cells.get(); }

osg::ref_ptr<DrapeSurface> TileBlock::drawnSurface() const {
    const BlockGrid grid = blockGrid();
    const int step = getDrawnStep(), perTile = grid.first.cells / step;
    const int cols = tilesU * perTile + 1, rows = tilesV * perTile + 1;
    std::vector<float> heights;
    heights.reserve(static_cast<size_t>(cols) * rows);
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j)
            heights.push_back(
                coarseVertex(coarseHeights.get(), grid.first.col + i * step, grid.first.row + j * step).z());
    const osg::Vec3 origin = coarseVertex(coarseHeights.get(), grid.first.col, grid.first.row);
    const SampleGrid samples{osg::Vec2d(origin.x(), origin.y()), static_cast<double>(step) * spacing};
    const double side = samples.spacing * perTile;
    std::vector<PlanRect> squares;
    for (const Tile& tile : tiles) {
        if (tile.own) continue;
        const osg::Vec2d lo = samples.origin + osg::Vec2d(tile.a * side, tile.b * side);
        squares.push_back(PlanRect{lo, lo + osg::Vec2d(side, side)});
    }
    return new DrapeSurface(new TerrainSamples(samples, cols, rows, std::move(heights)), std::move(squares));
}

void TileBlock::build(Density& density) {
    const BlockGrid grid = blockGrid();
    density.cells = grid.build(density.step);
    for (int side = 0; side < 2; ++side) {
        osg::ref_ptr<osg::Geometry> hanging = new osg::Geometry;
        hanging->setVertexArray(density.cells->getVertexArray());
        hanging->setNormalArray(density.cells->getNormalArray(), osg::Array::BIND_PER_VERTEX);
        hanging->setColorArray(density.cells->getColorArray(), osg::Array::BIND_PER_VERTEX);
        hanging->setUseDisplayList(false);
        hanging->setUseVertexBufferObjects(true);
        hanging->setStateSet(oneSided());
        density.curtains[side] = hanging;
    }
    // The cells face up and the curtains out, and the eye stays above the terrain: a cell or curtain seen from
    // behind lies behind nearer ones, so the rasteriser may drop it unshaded.
    density.cells->setStateSet(oneSided());
    density.geode = terrainGeode(density.cells.get());
    for (const auto& hanging : density.curtains) density.geode->addDrawable(hanging.get());
    showCells(density);
    addChild(density.geode.get());
}

void TileBlock::drop(Density& density) {
    removeChild(density.geode.get());
    density.geode = nullptr;
    density.cells = nullptr;
    density.curtains = {};
}

void TileBlock::showCells(Density& density) {
    const BlockGrid grid = blockGrid();
    osg::Geometry* cells = density.cells.get();
    cells->removePrimitiveSet(0, cells->getNumPrimitiveSets());
    osg::ref_ptr<osg::DrawElementsUInt> shown = new osg::DrawElementsUInt(GL_QUADS);
    std::array<osg::ref_ptr<osg::DrawElementsUInt>, 2> curtains{new osg::DrawElementsUInt(GL_QUADS),
                                                                new osg::DrawElementsUInt(GL_QUADS)};
    // A curtain hangs from each edge of a drawn tile whose other side is not drawn by this block's cells: the
    // block's edge, an empty tile or a tile on its own (whose curtains hang from its fine edge, which may run below
    // the cells' edge between their samples).
    const auto outside = [&](int a, int b) {
        const bool inBlock = a >= 0 && b >= 0 && a < tilesU && b < tilesV;
        return !inBlock || std::none_of(tiles.begin(), tiles.end(),
                                        [a, b](const Tile& t) { return t.a == a && t.b == b && !t.own; });
    };
    // The front line of each facing's curtains (-x, +x, -y, +y), in tile lines: the largest for -x and -y, the
    // smallest else; none behind every eye.
    constexpr int none = INT_MIN;
    std::array<int, 4> front{none, none, none, none};
    const auto hang = [&](const Tile& tile, bool alongV, int line) {
        const int facing =
            grid.addCurtain({curtains[0].get(), curtains[1].get()}, tile.a, tile.b, density.step, alongV, line);
        front[facing] = front[facing] == none ? line
                        : facing % 2 == 0     ? std::max(front[facing], line)
                                              : std::min(front[facing], line);
    };
    std::vector<bool> drawn(tilesU * tilesV, false);
    for (const Tile& tile : tiles) {
        if (tile.own) continue;
        drawn[tile.a * tilesV + tile.b] = true;
        if (outside(tile.a - 1, tile.b)) hang(tile, true, tile.a);
        if (outside(tile.a + 1, tile.b)) hang(tile, true, tile.a + 1);
        if (outside(tile.a, tile.b - 1)) hang(tile, false, tile.b);
        if (outside(tile.a, tile.b + 1)) hang(tile, false, tile.b + 1);
    }
    grid.addCells(shown.get(), drawn, density.step);
    if (!shown->empty()) cells->addPrimitiveSet(shown.get());
    cells->dirtyGLObjects();
    const auto at = [&](int facing) {
        if (front[facing] == none) return facing % 2 == 0 ? -FLT_MAX : FLT_MAX;
        return grid.lineAt(facing < 2, front[facing]);
    };
    for (int side = 0; side < 2; ++side) {
        osg::Geometry* hanging = density.curtains[side].get();
        hanging->removePrimitiveSet(0, hanging->getNumPrimitiveSets());
        if (!curtains[side]->empty()) hanging->addPrimitiveSet(curtains[side].get());
        hanging->dirtyGLObjects();
        hanging->setCullCallback(new CurtainSide(side == 1, osg::Vec2(at(side), at(side + 2))));
    }
}

size_t TileBlock::densityFor(osg::NodeVisitor& nv) const {
    const osg::CullStack* view = nv.asCullStack();
    if (view == nullptr || view->getProjectionMatrix() == nullptr || view->getViewport() == nullptr) return 0;
    const osg::Matrix& projection = *view->getProjectionMatrix();
    // Pixels per metre at unit distance (perspective) or at any distance (orthographic), vertically.
    const float scale = 0.5f * static_cast<float>(view->getViewport()->height() * projection(1, 1));
    const bool perspective = projection(3, 3) == 0;
    const osg::Vec3& eye = view->getEyeLocal();
    osg::Vec3 nearest;
    for (int k = 0; k < 3; ++k) nearest[k] = std::clamp(eye[k], boxMin[k], boxMax[k]);
    const float distance = (eye - nearest).length() * view->getLODScale();
    // Pixels per metre across the view at the block, and along the ground away from the eye, foreshortened.
    const float across = scale / (perspective ? distance : 1.0f);
    const float along = across * std::clamp((eye.z() - lowest) / std::max(distance, 1.0f), 0.0f, 1.0f);
    for (size_t k = densities.size(); k-- > 1;) {
        const Density& d = densities[k];
        const float cell = d.step * spacing;
        const bool colourFits = d.colourError <= maxColourError || cell * across * cell * along <= maxBlendedCellArea;
        if (d.heightError * across <= maxScreenError && colourFits) return k;
    }
    return 0;
}

void TileBlock::traverse(osg::NodeVisitor& nv) {
    const bool cull = nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR;
    if (!cull && nv.getTraversalMode() == osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {
        osg::Group::traverse(nv);
        return;
    }
    osg::Geode* shown = nullptr;
    if (cull) {
        drawn = densityFor(nv);
        if (!densities[drawn].geode.valid()) build(densities[drawn]);
        // A denser geometry goes when the view asks for one two densities sparser; the sparsest stays.
        for (size_t k = 0; k + 1 < drawn; ++k)
            if (densities[k].geode.valid()) drop(densities[k]);
        if (nv.getDistanceToViewPoint(getBound().center(), true) <= lastDistance) shown = densities[drawn].geode.get();
    } else {
        for (const Density& density : densities)
            if (density.geode.valid()) {
                shown = density.geode.get();
                break;
            }
    }
    for (unsigned i = 0; i < getNumChildren(); ++i) {
        osg::Node* child = getChild(i);
        const bool isDensity = std::any_of(densities.begin(), densities.end(),
                                           [child](const Density& d) { return d.geode.get() == child; });
        if (!isDensity || child == shown) child->accept(nv);
    }
}

int TileBlock::indexOf(const Quad* q) const {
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

float TileBlock::fineEdgeLow(int a, int b, int edge) const {
    const bool inBlock = a >= 0 && b >= 0 && a < tilesU && b < tilesV;
    if (!inBlock) {
        // The blocks of a world line up their tiles along the edges they share.
        const int side = a < 0 ? 0 : a >= tilesU ? 1 : b < 0 ? 2 : 3;
        const TileBlock* beside = neighbours[side].get();
        if (beside == nullptr) return FLT_MAX;
        const int na = a < 0 ? a + beside->tilesU : a >= tilesU ? a - tilesU : a;
        const int nb = b < 0 ? b + beside->tilesV : b >= tilesV ? b - tilesV : b;
        return na >= 0 && nb >= 0 && na < beside->tilesU && nb < beside->tilesV ? beside->fineEdgeLow(na, nb, edge)
                                                                                : FLT_MAX;
    }
    const auto it = std::find_if(tiles.begin(), tiles.end(), [a, b](const Tile& t) { return t.a == a && t.b == b; });
    return it != tiles.end() && it->own ? it->fineLow[edge] : FLT_MAX;
}

void TileBlock::reachFineEdges() {
    std::vector<float> lows;
    lows.reserve(fineLows.size());
    // A column line's edge between tiles (a - 1, b) and (a, b): the east edge of the one, the west edge of the other.
    for (int a = 0; a <= tilesU; ++a)
        for (int b = 0; b < tilesV; ++b) lows.push_back(std::min(fineEdgeLow(a - 1, b, 1), fineEdgeLow(a, b, 0)));
    for (int b = 0; b <= tilesV; ++b)
        for (int a = 0; a < tilesU; ++a) lows.push_back(std::min(fineEdgeLow(a, b - 1, 3), fineEdgeLow(a, b, 2)));
    if (lows == fineLows) return;
    fineLows.swap(lows);
    const BlockGrid grid = blockGrid();
    for (Density& density : densities) {
        if (!density.geode.valid()) continue;
        grid.placeFeet(density.cells.get(), density.step);
        density.cells->dirtyBound();
        for (const auto& hanging : density.curtains) hanging->dirtyBound();
    }
}

void TileBlock::setNeighbour(int side, TileBlock* block) {
    neighbours[side] = block;
    block->neighbours[side ^ 1] = this;
    reachFineEdges();
    block->reachFineEdges();
}

void TileBlock::showOnItsOwn(Quad* q, bool own) {
    const int i = indexOf(q);
    if (i < 0) return;
    const osg::ref_ptr<QuadSingle> fine = own ? q->getFine() : nullptr;
    for (int edge = 0; edge < 4; ++edge) tiles[i].fineLow[edge] = fine.valid() ? fine->getEdgeLow(edge) : FLT_MAX;
    const bool changed = tiles[i].own != own;
    tiles[i].own = own;
    if (changed) ++ownRevision;
    reachFineEdges();
    for (const auto& beside : neighbours)
        if (beside.valid()) beside->reachFineEdges();
    if (!changed) return;
    for (Density& density : densities)
        if (density.geode.valid()) showCells(density);
    if (own)
        addChild(q);
    else
        removeChild(q);
}
