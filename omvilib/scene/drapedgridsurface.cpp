#include "omvilib/scene/drapedgridsurface.h"

#include <algorithm>
#include <cmath>
#include <osg/Geometry>
#include <osg/NodeCallback>
#include <osg/Timer>

#include "omvilib/base/jobprogress.h"
#include "omvilib/base/redrawrequest.h"
#include "omvilib/scene/osgutils.h"
#include "omvilib/world/terrainchangehandler.h"
#include "omvilib/world/world.h"

namespace {

constexpr float colourScale = 255.0f;

// Opacity of water of the given depth: colour's alpha at depth 0, opaque from opaqueDepth on.
osg::Vec4ub depthColour(const osg::Vec4& colour, float depth, float opaqueDepth) {
    const float alpha = std::clamp(depth / opaqueDepth * (1.0f - colour.a()) + colour.a(), 0.0f, 1.0f);
    const auto byte = [](float f) { return static_cast<unsigned char>(std::lround(f * colourScale)); };
    return osg::Vec4ub(byte(colour.r()), byte(colour.g()), byte(colour.b()), byte(alpha));
}

class FollowTerrainCallback : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override {
        static_cast<DrapedGridSurface*>(node)->followTerrain();
        traverse(node, nv);
    }
};

}  // namespace

// Only notes the tile: the surface is re-placed in the next update traversal, never while it is still being built.
class DrapedGridSurface::TerrainListener final : public TerrainChangeHandler {
public:
    explicit TerrainListener(DrapedGridSurface& surface) : surface(surface) {}

    osg::Vec4 getTerrainBound() override {
        return osg::Vec4(surface.origin.x(), surface.origin.y(), (surface.columns - 1) * surface.xInterval,
                         (surface.rows - 1) * surface.yInterval);
    }
    bool handle(const osg::Vec4& tile) override {
        std::lock_guard<std::mutex> lock(surface.changedMutex);
        surface.changedTiles.push_back(tile);
        return true;
    }

private:
    DrapedGridSurface& surface;
};

DrapedGridSurface::DrapedGridSurface(osg::ref_ptr<const osg::HeightField> grid, const osg::Vec4& colour,
                                     float opaqueDepth, World& world, JobProgress* progress)
    : columns(static_cast<int>(grid->getNumColumns())),
      rows(static_cast<int>(grid->getNumRows())),
      origin(grid->getOrigin()),
      xInterval(grid->getXInterval()),
      yInterval(grid->getYInterval()),
      worldReference(&world) {
    osg::StateSet* state = getOrCreateStateSet();
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    const auto cancelled = [progress] { return progress && progress->cancelled(); };
    depths.resize(static_cast<size_t>(columns) * rows);
    for (int row = 0; row < rows && !cancelled(); ++row)
        for (int col = 0; col < columns; ++col)
            depths[static_cast<size_t>(row) * columns + col] = osgGetVec3FromHeightField(grid.get(), col, row).z();
    // Its heights are held once from here on, when the caller handed the grid over.
    grid = nullptr;
    // Listening before the first placing: a tile that changes meanwhile is placed again in the first update.
    listener = std::make_unique<TerrainListener>(*this);
    world.addTerrainChangeHandler(listener.get());
    const int blockRows = (rows + blockQuads - 1) / blockQuads, blockColumns = (columns + blockQuads - 1) / blockQuads;
    const int blockCount = blockRows * blockColumns;
    for (int b = 0; b < blockCount && !cancelled(); ++b) {
        buildBlock(b % blockColumns * blockQuads, b / blockColumns * blockQuads, colour, opaqueDepth, world, progress,
                   static_cast<double>(b) / blockCount, 1.0 / blockCount);
        if (progress) progress->report(static_cast<double>(b + 1) / blockCount);
    }
    setUpdateCallback(new FollowTerrainCallback);
}

DrapedGridSurface::~DrapedGridSurface() {
    osg::ref_ptr<World> world;
    if (listener && worldReference.lock(world)) world->removeTerrainChangeHandler(listener.get());
}

void DrapedGridSurface::buildBlock(int col0, int row0, const osg::Vec4& colour, float opaqueDepth, World& world,
                                   JobProgress* progress, double done, double share) {
    const int cols = std::min(blockQuads + 1, columns - col0), blockRows = std::min(blockQuads + 1, rows - row0);
    if (cols < 2 || blockRows < 2) return;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(static_cast<unsigned>(cols * blockRows));
    osg::ref_ptr<osg::Vec4ubArray> colours = new osg::Vec4ubArray(static_cast<unsigned>(cols * blockRows));
    for (int r = 0; r < blockRows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            (*vertices)[i].set(origin.x() + (col0 + c) * xInterval, origin.y() + (row0 + r) * yInterval, 0);
            (*colours)[i] = depthColour(colour, depth(col0 + c, row0 + r), opaqueDepth);
        }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    // Drawn from these arrays each frame: a display list or buffer object would keep a second copy of them.
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(false);
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec3Array> up = new osg::Vec3Array;
    up->push_back(osg::Vec3(0, 0, 1));
    geometry->setNormalArray(up.get(), osg::Array::BIND_OVERALL);
    const auto hasData = [&](int c, int r) { return !std::isnan(depth(col0 + c, row0 + r)); };
    // One triangle strip for the block: a run of quads along a pair of rows, the upper row first in each pair
    // (counter-clockwise seen from above), joined to the next run by two repeated indices, whose triangles have no
    // area and keep the next run's winding.
    std::vector<unsigned short> strip;
    for (int r = 0; r + 1 < blockRows; ++r) {
        int c = 0;
        while (c + 1 < cols) {
            int end = c;
            while (end + 1 < cols && hasData(end, r) && hasData(end, r + 1) && hasData(end + 1, r) &&
                   hasData(end + 1, r + 1))
                ++end;
            if (end > c) {
                const auto upper = [&](int k) { return static_cast<unsigned short>((r + 1) * cols + k); };
                if (!strip.empty()) {
                    strip.push_back(strip.back());
                    strip.push_back(upper(c));
                }
                for (int k = c; k <= end; ++k) {
                    strip.push_back(upper(k));
                    strip.push_back(static_cast<unsigned short>(r * cols + k));
                }
            }
            c = end + 1;
        }
    }
    if (strip.empty()) return;
    // Copied at its size: the vector grew by doubling.
    geometry->addPrimitiveSet(
        new osg::DrawElementsUShort(GL_TRIANGLE_STRIP, static_cast<unsigned>(strip.size()), strip.data()));
    Block block{col0, row0, cols, blockRows, geometry};
    // Each point placed reads the terrain: a block takes a while.
    for (int r = 0; r < blockRows; ++r) {
        if (progress && progress->cancelled()) return;
        placeRows(block, r, r + 1, world);
        if (progress) progress->report(done + share * (r + 1) / blockRows);
    }
    addDrawable(geometry.get());
    blocks.push_back(block);
}

void DrapedGridSurface::placeRows(const Block& block, int firstRow, int endRow, World& world) {
    auto* vertices = static_cast<osg::Vec3Array*>(block.geometry->getVertexArray());
    for (int r = firstRow; r < endRow; ++r)
        for (int c = 0; c < block.cols; ++c) {
            osg::Vec3& p = (*vertices)[r * block.cols + c];
            const float d = depth(block.col0 + c, block.row0 + r);
            // A point without data is drawn by no quad; on the terrain it keeps the block's bound true.
            p.z() = static_cast<float>(world.getTerrainHeight(p.x(), p.y()) + terrainClearance +
                                       (std::isnan(d) ? 0.0f : d));
        }
    vertices->dirty();
    block.geometry->dirtyBound();
}

osg::Vec4 DrapedGridSurface::planArea(const Block& block) const {
    return osg::Vec4(origin.x() + block.col0 * xInterval, origin.y() + block.row0 * yInterval,
                     (block.cols - 1) * xInterval, (block.rows - 1) * yInterval);
}

void DrapedGridSurface::followTerrain() {
    std::vector<osg::Vec4> tiles;
    {
        std::lock_guard<std::mutex> lock(changedMutex);
        tiles.swap(changedTiles);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const osg::Vec4 area = planArea(blocks[i]);
        const bool under = std::any_of(tiles.begin(), tiles.end(),
                                       [&](const osg::Vec4& tile) { return osgTestRectIntersection(area, tile); });
        // The block being placed goes again from its first row: those done lie on the former terrain.
        const auto waiting = toPlace.begin() + (nextRow > 0 ? 1 : 0);
        if (under && std::find(waiting, toPlace.end(), i) == toPlace.end()) toPlace.push_back(i);
    }
    osg::ref_ptr<World> world;
    if (toPlace.empty() || !worldReference.lock(world)) return;
    const osg::Timer_t start = osg::Timer::instance()->tick();
    while (!toPlace.empty() &&
           osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) < followSliceSeconds) {
        const Block& block = blocks[toPlace.front()];
        placeRows(block, nextRow, nextRow + 1, *world);
        if (++nextRow < block.rows) continue;
        toPlace.erase(toPlace.begin());
        nextRow = 0;
    }
    dirtyBound();
    if (!toPlace.empty()) RedrawRequest::post();
}
