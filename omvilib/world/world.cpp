/*
 * Builds a paged terrain from one coarse height field, split into square tiles and into blocks of
 * tilesPerBlock by tilesPerBlock tiles. setup checks the coarse model, fixes the tile grid
 * (llLoadedQ to urLoadedQ), then places the first reference point. From then on each move of the
 * detail reference point goes through setDetailRefPoint: it queues fine-model and layer loads by
 * distance, makes blocks near the point, and releases far blocks and tiles. Tiles and blocks live
 * in the quads and blocks maps under tilesMutex, and the reference point and detail level set live
 * under detailMutex. Update passes are serialized by updateMutex, and tiles are made lazily by
 * getQuad.
 */
#include "omvilib/world/world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <osg/Image>
#include <osg/Shape>
#include <osg/observer_ptr>

#include "omvilib/base/omviconfig.h"
#include "omvilib/base/xputils.h"
#include "omvilib/world/coarsefield.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/drapebudget.h"
#include "omvilib/world/drapemanager.h"
#include "omvilib/world/layerset.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/spatialgrid.h"
#include "omvilib/world/terrainchangehandler.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/worldloader.h"
#include "omvilib/world/worldupdatecallback.h"

namespace {

// The start point's height above the terrain when it comes without one.
constexpr float START_HEIGHT_ABOVE_TERRAIN = 50.0f;
// Lifts the first reference point far above the world, so that the move to the start point is accepted.
constexpr float FIRST_REF_POINT_Z = 100000.0f;
// getDefaultCameraPos turns by this many radians about the x axis, a little short of a quarter
// turn.
constexpr double DEFAULT_CAMERA_TILT = 1.5;

// Halves away from zero, in single precision.
int nearestIndex(float t) { return static_cast<int>(t >= 0 ? std::floor(t + 0.5f) : std::ceil(t - 0.5f)); }

// The tiles of that size along one axis that data from start over length reaches into; a tile that the data only
// touches at its edge holds none of it.
double dataTiles(double start, double length, int quadSize) {
    // Example: start 150, length 300, size 100 gives ceil(4.5) - floor(1.5) = 5 - 1 = 4 tiles.
    // Start 100, length 200 gives 3 - 1 = 2 tiles, because the tile from 300 only meets the data's
    // end.
    return std::ceil((start + length) / quadSize) - std::floor(start / quadSize);
}

// Tells the world's update callback about layers switched in the configuration while the world lives; the
// configuration keeps its listeners for ever, so this one goes quiet when the world goes.
class WorldConfigLink : public WorldConfigChangeHandlers {
public:
    explicit WorldConfigLink(World* world) : WorldConfigChangeHandlers(world), world(world) {}
    void onAddLayer(const std::string& name) override {
        // The base is given the plain world pointer. The observer pointer turns invalid once the
        // world is deleted, so calls after that stop here.
        if (world.valid()) WorldConfigChangeHandlers::onAddLayer(name);
    }
    void onRemoveLayer(const std::string& name) override {
        if (world.valid()) WorldConfigChangeHandlers::onRemoveLayer(name);
    }

private:
    osg::observer_ptr<World> world;
};

}  // namespace

// These stay out of line, so the handler's list of tile ref_ptrs is built and torn down where Quad
// is a complete type.
TerrainChangeHandler::TerrainChangeHandler() = default;
TerrainChangeHandler::~TerrainChangeHandler() = default;

World::World(const std::string& name, int quadSize, DataLoader* loader)
    : quadSize(quadSize),
      localGroup(new osg::Group),
      worldName(name),
      dataLoader(loader),
      cfg(OmviConfig::getInstance()),
      drapeManager(std::make_unique<DrapeManager>(*this, DrapeBudget::fromEnvironment())) {
    // The configuration keeps the link after the world is gone. The link's observer pointer is
    // what lets it outlive the world without harm.
    cfg->addChangeHandlers(new WorldConfigLink(this));
    setUpdateCallback(new WorldUpdateCallback);
    // Lighting set on the world's state set is inherited by the block grid and the local nodes
    // below it. GL_NORMALIZE rescales normals under scaling transforms.
    osg::StateSet* state = getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    state->setMode(GL_LIGHT0, osg::StateAttribute::ON);
    state->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
}

World::~World() {
    // The drape manager was built with a reference to this world, so it goes first, while the
    // other members still exist. Only after that is the loader told to stop.
    drapeManager.reset();
    if (dataLoader != nullptr) dataLoader->stop();
}

bool World::validCoarseModel(const osg::HeightField* cmodel, const osg::Image* ctexture) const {
    if (cmodel == nullptr) {
        logMessage(LOG_ERROR, "World: no coarse height model.");
        return false;
    }
    const float dx = cmodel->getXInterval(), dy = cmodel->getYInterval();
    const osg::Vec3& o = cmodel->getOrigin();
    const unsigned cols = cmodel->getNumColumns(), rows = cmodel->getNumRows();
    // The checks run in order: no model, then a bad spacing, origin, sample count or tile size,
    // then the size limits, then the texture, then the tile grid. Each failure logs and returns
    // false.
    if (quadSize <= 0 || !std::isfinite(dx) || !std::isfinite(dy) || dx <= 0 || dy <= 0 || !std::isfinite(o.x()) ||
        !std::isfinite(o.y()) || cols < 2 || rows < 2) {
        logMessage(LOG_ERROR, "World: unusable coarse height model (%u x %u samples, spacing %g x %g).", cols, rows, dx,
                   dy);
        return false;
    }
    // Widened before multiplying, so a huge cols * rows cannot wrap around in unsigned arithmetic.
    const long long samples = static_cast<long long>(cols) * rows;
    // The finer spacing decides. Example: tile size 1000 with spacings of 10 and 20 gives 1000 /
    // 10 = 100 cells per tile side.
    const double cellsPerTile = quadSize / static_cast<double>(std::min(dx, dy));
    if (samples > maxCoarseSamples || cellsPerTile > maxCoarseCellsPerTile) {
        logMessage(LOG_ERROR,
                   "World: coarse height model of %u x %u samples at %g m refused: a viewer draws at most %d cells "
                   "per tile side and %lld samples in all.",
                   cols, rows, std::min(dx, dy), maxCoarseCellsPerTile, maxCoarseSamples);
        return false;
    }
    if (ctexture != nullptr && static_cast<long long>(ctexture->s()) * ctexture->t() > maxCoarseSamples) {
        logMessage(LOG_ERROR, "World: coarse texture of %d x %d texels refused: a viewer draws at most %lld.",
                   ctexture->s(), ctexture->t(), maxCoarseSamples);
        return false;
    }
    // Counted in double, so the product below cannot overflow. Example: origin x 150, 4 columns
    // 100 apart and tile size 100 cover 150..450, which is 4 tiles.
    const double tilesU = dataTiles(o.x(), (cols - 1) * static_cast<double>(dx), quadSize);
    const double tilesV = dataTiles(o.y(), (rows - 1) * static_cast<double>(dy), quadSize);
    // An origin whose tile index leaves the int range gives no tile. setup takes llLoadedQ from
    // this same call.
    if (getQuadFromPoint(o.x(), o.y()).isNone()) {
        logMessage(LOG_ERROR, "World: the coarse height model gives no sensible tile grid.");
        return false;
    }
    if (tilesU * tilesV > maxTiles) {
        logMessage(LOG_ERROR, "World: coarse height model of %.0f x %.0f tiles refused: a viewer draws at most %lld.",
                   std::floor(tilesU), std::floor(tilesV), maxTiles);
        return false;
    }
    return true;
}

bool World::isEmptyTile(int u, int v) const {
    const osg::HeightField* cmodel = coarseModel.get();
    const Coords::GaussKr ll = getLLPointOfWorld();
    // Offsets are taken from the world's lower left point in double before narrowing, so a large u
    // * quadSize cannot overflow int.
    const float offX = static_cast<float>(static_cast<double>(u) * quadSize - ll.x);
    const float offY = static_cast<float>(static_cast<double>(v) * quadSize - ll.y);
    const float dx = cmodel->getXInterval(), dy = cmodel->getYInterval();
    const int cols = static_cast<int>(cmodel->getNumColumns()), rows = static_cast<int>(cmodel->getNumRows());
    // Both edges of the tile are sampled. Example: tile size 100 at spacing 10, with the tile
    // starting on a sample, checks columns 0..10, which is 11 samples.
    for (int c = nearestIndex(offX / dx); c <= nearestIndex((offX + quadSize) / dx); ++c)
        for (int r = nearestIndex(offY / dy); r <= nearestIndex((offY + quadSize) / dy); ++r) {
            // A sample beyond the field counts as missing.
            if (c < 0 || r < 0 || c >= cols || r >= rows) return true;
            if (std::isnan(cmodel->getHeight(c, r))) return true;
        }
    return false;
}

bool World::isEmptyTileCached(int u, int v) const {
    // The cache holds 0 for not yet known, 1 for empty and 2 for holding data. Every caller shown
    // holds tilesMutex, because this writes the shared cache.
    unsigned char& kind = tileKinds[tileIndex(u, v)];
    if (kind == 0) kind = isEmptyTile(u, v) ? 1 : 2;
    return kind == 1;
}

bool World::setup(const osg::Vec3f& start, LayerBuilder* builder, const osg::HeightField* cmodel,
                  const osg::Image* ctexture) {
    layerBuilder = builder;
    {
        std::lock_guard<std::mutex> lock(detailMutex);
        // Taken under the lock because other threads read the reference point through
        // getDetailRefPoint.
        detailRefPoint = osg::Vec3f(start.x(), start.y(), FIRST_REF_POINT_Z);
    }
    // If the model is refused, the grid stays unset. tileKinds stays empty and blockGrid stays
    // null, so inGrid refuses every tile and pageAround does nothing, but the rest of setup still
    // runs.
    const bool usable = validCoarseModel(cmodel, ctexture);
    if (usable) {
        const float width = (cmodel->getNumColumns() - 1) * cmodel->getXInterval();
        const float height = (cmodel->getNumRows() - 1) * cmodel->getYInterval();
        const osg::Vec3& o = cmodel->getOrigin();
        llLoadedQ = getQuadFromPoint(o.x(), o.y());
        // Example: origin x 150, width 300 and tile size 100 give llLoadedQ.u = 1 and urLoadedQ.u
        // = int(1 + 3) = 4, so tilesU is 4.
        urLoadedQ =
            QuadC(static_cast<int>(llLoadedQ.u + width / quadSize), static_cast<int>(llLoadedQ.v + height / quadSize));
        tilesU = urLoadedQ.u - llLoadedQ.u + 1;
        tilesV = urLoadedQ.v - llLoadedQ.v + 1;
        coarseModel = cmodel;
        coarseTexture = ctexture;
        // Every tile starts as not yet known and is judged on first use by isEmptyTileCached.
        tileKinds.assign(static_cast<size_t>(tilesU) * tilesV, 0);
        // Block counts round up. Example: 10 tiles with 4 per block give 3 block columns, and the
        // last one holds 2 tiles.
        blockGrid = std::make_unique<SpatialGrid>((tilesU + tilesPerBlock - 1) / tilesPerBlock,
                                                  (tilesV + tilesPerBlock - 1) / tilesPerBlock);
        addChild(blockGrid->getRoot());
    }
    detailLevelSets = defaultDetailLevelSets;
    detailLevelSetCount = countDetailLevelSets(detailLevelSets);
    {
        std::lock_guard<std::mutex> lock(detailMutex);
        // Reset before setCurrentDetailLevelSet reads currentReach, so that read uses an index
        // into the fresh sets.
        detailLevelMax = 0;
        detailLevelSetCurrent = 0;
    }
    // This also runs a first detail pass, while the reference point is still lifted high above the
    // world.
    setCurrentDetailLevelSet(static_cast<int>(cfg->getDefaultDetailLevelSet()));
    osg::Vec3f startPoint = start;
    if (std::isnan(startPoint.z()))
        startPoint.z() = static_cast<float>(getTerrainHeight(start.x(), start.y())) + START_HEIGHT_ABOVE_TERRAIN;
    // The stored point is far above the world, so this move is never too small. It pages the
    // blocks around the start, runs a detail pass and enters the start tile.
    setDetailRefPoint(startPoint);
    addChild(localGroup.get());
    return usable;
}

float World::visibility() const {
    const float farPlane = cfg->getFarPlane();
    // A far plane of zero or less means no limit. pageAround then makes every block, and
    // getDetailLevel never picks the terminator level.
    return farPlane > 0 ? farPlane : std::numeric_limits<float>::infinity();
}

void World::makeBlock(int bu, int bv) {
    // Example: with 4 tiles per block, bu = 2 covers tiles llLoadedQ.u + 8 to + 11, cut off at
    // urLoadedQ.u.
    const QuadC first(llLoadedQ.u + bu * tilesPerBlock, llLoadedQ.v + bv * tilesPerBlock);
    const QuadC last(std::min(first.u + tilesPerBlock - 1, urLoadedQ.u),
                     std::min(first.v + tilesPerBlock - 1, urLoadedQ.v));
    std::vector<std::pair<int, int>> offsets;
    {
        std::lock_guard<std::mutex> lock(tilesMutex);
        for (int u = first.u; u <= last.u; ++u)
            for (int v = first.v; v <= last.v; ++v)
                if (!isEmptyTileCached(u, v)) offsets.emplace_back(u - first.u, v - first.v);
    }
    // A block with only empty tiles is not made. Its grid cell stays unfilled, and a later
    // pageAround may try it again.
    if (offsets.empty()) return;
    // Built outside tilesMutex. The lock is held only to read the tile kinds and, below, to
    // publish the block.
    osg::ref_ptr<TileBlock> block =
        new TileBlock(getLLPointOfQuad(first), quadSize, last.u - first.u + 1, last.v - first.v + 1, offsets,
                      coarseModel.get(), coarseTexture.get(), cfg->getFarPlane());
    std::vector<osg::ref_ptr<Quad>> fine;
    // The blocks beside it (-x, +x, -y, +y).
    std::array<osg::ref_ptr<TileBlock>, 4> beside;
    {
        std::lock_guard<std::mutex> lock(tilesMutex);
        const int cellsU = blockGrid->getCellsU(), cellsV = blockGrid->getCellsV();
        // Blocks are keyed by bu * cellsV + bv. releaseFar and listTerrainUnits split the key the
        // same way.
        blocks[bu * cellsV + bv] = block;
        const int sides[4][2] = {{bu - 1, bv}, {bu + 1, bv}, {bu, bv - 1}, {bu, bv + 1}};
        for (int side = 0; side < 4; ++side) {
            const auto [nu, nv] = sides[side];
            if (nu < 0 || nv < 0 || nu >= cellsU || nv >= cellsV) continue;
            const auto it = blocks.find(nu * cellsV + nv);
            if (it != blocks.end()) beside[side] = it->second;
        }
        // Tiles that getQuad made before this block existed got no block, so they are attached to
        // it here.
        for (const auto& [a, b] : offsets) {
            const auto it = quads.find(tileIndex(first.u + a, first.v + b));
            if (it == quads.end()) continue;
            it->second->setBlock(block.get());
            if (it->second->hasFine()) fine.push_back(it->second);
        }
    }
    // Neighbours and fine tiles are handled after the lock is released. The ref_ptrs gathered
    // under it keep them alive.
    for (int side = 0; side < 4; ++side)
        if (beside[side].valid()) block->setNeighbour(side, beside[side].get());
    // A tile that got its fine model before its block shows it now.
    for (const auto& q : fine) block->showOnItsOwn(q.get(), true);
    blockGrid->place(bu, bv, block.get());
}

void World::pageAround(const osg::Vec3f& p) {
    if (!blockGrid || !std::isfinite(p.x()) || !std::isfinite(p.y())) return;
    const double side = static_cast<double>(quadSize) * tilesPerBlock;
    const Coords::GaussKr ll = getLLPointOfWorld();
    // Blocks within the far plane (and one more) come; they go one block further out, so that a camera going to
    // and fro over a line does not make them again and again.
    const double reach = static_cast<double>(visibility()) + side;
    const auto block = [&](double t, double origin, int count) {
        // Clamped to -1..count in double before the cast, so an infinite reach or a far point
        // cannot overflow int.
        return static_cast<int>(std::clamp<double>(std::floor((t - origin) / side), -1, count));
    };
    const int countU = blockGrid->getCellsU(), countV = blockGrid->getCellsV();
    // Example: tile size 1000, 4 tiles per block (side 4000), far plane 10000 gives a reach of
    // 14000. A point at x 20000 with the world origin at 0 asks for blocks 1 to 8, cut off at
    // countU - 1.
    const int loU = std::max(block(p.x() - reach, ll.x, countU), 0);
    const int hiU = std::min(block(p.x() + reach, ll.x, countU), countU - 1);
    const int loV = std::max(block(p.y() - reach, ll.y, countV), 0);
    const int hiV = std::min(block(p.y() + reach, ll.y, countV), countV - 1);
    for (int bu = loU; bu <= hiU; ++bu)
        for (int bv = loV; bv <= hiV; ++bv)
            if (blockGrid->get(bu, bv) == nullptr) makeBlock(bu, bv);
    releaseFar(p);
}

void World::releaseFar(const osg::Vec3f& p) {
    const double side = static_cast<double>(quadSize) * tilesPerBlock;
    // This is one block side beyond pageAround's reach, so a block is made well before it can be
    // released again.
    const double blockReach = static_cast<double>(visibility()) + 2 * side;
    const Coords::GaussKr ll = getLLPointOfWorld();
    // Held until the grid lets go of them, outside the lock.
    std::vector<osg::ref_ptr<TileBlock>> goneBlocks;
    std::vector<std::pair<int, int>> goneCells;
    // Tiles beyond the update frame and one more tile.
    QuadC keepLL, keepUR;
    getUpdateFrame(p, currentReach() + quadSize, keepLL, keepUR);
    const auto kept = [&](int u, int v) { return u >= keepLL.u && u <= keepUR.u && v >= keepLL.v && v <= keepUR.v; };
    std::vector<osg::ref_ptr<Quad>> fine;
    {
        std::lock_guard<std::mutex> lock(tilesMutex);
        for (auto it = blocks.begin(); it != blocks.end();) {
            const int bu = it->first / blockGrid->getCellsV(), bv = it->first % blockGrid->getCellsV();
            // The gap on each axis between the point and the block's square is 0 when the point
            // lies inside it. The larger of the two gaps is then compared below.
            const double dx = std::max({ll.x + bu * side - p.x(), p.x() - (ll.x + (bu + 1) * side), 0.0});
            const double dy = std::max({ll.y + bv * side - p.y(), p.y() - (ll.y + (bv + 1) * side), 0.0});
            // Example: side 4000 and far plane 10000 give a reach of 18000. Block 0 spans 0..4000,
            // so a point at x 25000 is 21000 away, and the block goes unless one of its tiles is
            // shown on its own.
            if (std::max(dx, dy) <= blockReach || it->second->anyOnItsOwn()) {
                ++it;
                continue;
            }
            goneBlocks.push_back(it->second);
            goneCells.emplace_back(bu, bv);
            it = blocks.erase(it);
        }
        for (auto it = quads.begin(); it != quads.end();) {
            Quad* q = it->second.get();
            // This is the inverse of tileIndex. Example: tilesV 5 and index 12 give tile offsets u
            // 2 and v 2.
            const int u = llLoadedQ.u + it->first / tilesV, v = llLoadedQ.v + it->first % tilesV;
            if (kept(u, v)) {
                ++it;
                continue;
            }
            // A far tile that still holds a fine model stays in the map. Unless a LoadDetails task
            // is already pending for it, it is given a terminator-level task below.
            if (q->hasFine()) {
                if (!q->hasLoaderTask(LoadDetails::taskId)) fine.push_back(q);
                ++it;
                continue;
            }
            // Only the grid holds an idle tile: no task, listener, layer or block refers to it.
            const bool idle = q->referenceCount() == 1 && !q->hasLayers();
            it = idle ? quads.erase(it) : std::next(it);
        }
    }
    for (const auto& [bu, bv] : goneCells) blockGrid->remove(bu, bv);
    // Blocks and idle tiles are released in any case, but terminator tasks are queued only under
    // automatic updates and with a loader.
    if (!doAutomaticUpdates || dataLoader == nullptr) return;
    const DetailLevel* terminator = terminatorLevel();
    for (const auto& q : fine)
        dataLoader->pushTask(
            new LoadDetails(q.get(), this, terminator, terminator->pri, -getDistanceFromQuad(q.get(), p)));
}

osg::ref_ptr<Quad> World::getQuad(const QuadC& q) const {
    // Returns null for a tile outside the grid, for one the coarse model marks empty, and for
    // every tile before a successful setup.
    if (!inGrid(q)) return nullptr;
    const int key = tileIndex(q.u, q.v);
    std::lock_guard<std::mutex> lock(tilesMutex);
    const auto it = quads.find(key);
    if (it != quads.end()) return it->second;
    if (isEmptyTileCached(q.u, q.v)) return nullptr;
    osg::ref_ptr<Quad> tile = new Quad(getLLPointOfQuad(q), quadSize, coarseModel.get(), coarseTexture.get());
    // Nothing else sees the tile yet, so any thread may set it.
    tile->setShowLayers(showLayers);
    // Example: with 4 tiles per block, a tile 9 columns past llLoadedQ lies in block column 2.
    const int bu = (q.u - llLoadedQ.u) / tilesPerBlock, bv = (q.v - llLoadedQ.v) / tilesPerBlock;
    const auto block = blocks.find(bu * blockGrid->getCellsV() + bv);
    if (block != blocks.end()) tile->setBlock(block->second.get());
    quads.emplace(key, tile);
    return tile;
}

osg::ref_ptr<Quad> World::getQuad(const Coords::GaussKr& p) const { return getQuad(getQuadFromPoint(p)); }

osg::ref_ptr<Quad> World::getQuad(double x, double y) const { return getQuad(getQuadFromPoint(x, y)); }

void World::setShowLayers(bool show) {
    std::vector<osg::ref_ptr<Quad>> tiles;
    {
        std::lock_guard<std::mutex> lock(tilesMutex);
        // The flag changes under the lock that getQuad reads it under. A tile made at the same
        // time therefore either sees the new flag or is in the copied list.
        showLayers = show;
        tiles.reserve(quads.size());
        for (const auto& entry : quads) tiles.push_back(entry.second);
    }
    // Applied outside tilesMutex, so Quad::setShowLayers never runs with the tile map locked.
    for (const auto& q : tiles) q->setShowLayers(show);
}

bool World::getShowLayers() const {
    std::lock_guard<std::mutex> lock(tilesMutex);
    return showLayers;
}

bool World::inGrid(const QuadC& q) const {
    // An empty tileKinds means setup never accepted a coarse model, so no tile is in the grid.
    return q.u >= llLoadedQ.u && q.u <= urLoadedQ.u && q.v >= llLoadedQ.v && q.v <= urLoadedQ.v && !tileKinds.empty();
}

bool World::hasTile(const QuadC& q) const {
    if (!inGrid(q)) return false;
    std::lock_guard<std::mutex> lock(tilesMutex);
    return !isEmptyTileCached(q.u, q.v);
}

size_t World::countTiles() const {
    std::lock_guard<std::mutex> lock(tilesMutex);
    return quads.size();
}

size_t World::countBlocks() const {
    std::lock_guard<std::mutex> lock(tilesMutex);
    return blocks.size();
}

QuadC World::getQuadFromPoint(double x, double y) const {
    // floor rounds down for negative coordinates too. Example: tile size 1000 puts x -1 in tile -1
    // and x 999.9 in tile 0.
    const double u = std::floor(x / quadSize), v = std::floor(y / quadSize);
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // NaN fails every comparison and lands here too.
    if (!(u >= lo && u <= hi && v >= lo && v <= hi)) return QuadC();
    return QuadC(static_cast<int>(u), static_cast<int>(v));
}

Coords::GaussKr World::getLLPointOfQuad(const QuadC& q) const {
    // Computed in double, so u * quadSize cannot overflow int.
    return Coords::GaussKr(static_cast<double>(q.u) * quadSize, static_cast<double>(q.v) * quadSize);
}

Coords::GaussKr World::getURPointOfQuad(const QuadC& q) const {
    return Coords::GaussKr((static_cast<double>(q.u) + 1) * quadSize, (static_cast<double>(q.v) + 1) * quadSize);
}

osg::Vec3f World::getDetailRefPoint() const {
    std::lock_guard<std::mutex> lock(detailMutex);
    return detailRefPoint;
}

void World::setDetailRefPoint(const osg::Vec3f& eye) {
    // Moves shorter than the square root of minRefPointMove2 change nothing: no pass, no paging
    // and no tile change.
    const osg::Vec3f old = getDetailRefPoint();
    // A NaN distance is not less, so such a point is always taken.
    if ((eye - old).length2() < minRefPointMove2) return;
    if (doAutomaticUpdates) {
        QuadC ll, ur;
        // The frame is taken before the new point is stored. getUpdateFrame spans both the stored
        // point and eye, so tiles near the old place also get a pass.
        getUpdateFrame(eye, ll, ur);
        {
            std::lock_guard<std::mutex> lock(detailMutex);
            detailRefPoint = eye;
        }
        updateDetailLevel(ll, ur);
    } else {
        std::lock_guard<std::mutex> lock(detailMutex);
        detailRefPoint = eye;
    }
    // Paging runs on every accepted move, whether or not automatic updates are on.
    pageAround(eye);
    const QuadC entered = getQuadFromPoint(eye.x(), eye.y());
    // onLeave and onEnter fire only when the tile index changes. getQuad may create either tile to
    // call them on.
    if (entered == currentQuad) return;
    if (!currentQuad.isNone())
        if (osg::ref_ptr<Quad> q = getQuad(currentQuad)) q->onLeave();
    currentQuad = entered;
    if (entered.isNone()) return;
    if (osg::ref_ptr<Quad> q = getQuad(entered)) q->onEnter();
}

// Returns the squared distance from p to the nearest point of the tile's square in plan, with the
// height taken from the coarse model at that point. Example: tile at (0,0) of size 100, p = (150,
// 50, 80) and a coarse height of 30 at (100, 50) give 50² + 0² + 50² = 5000.
float World::getDistanceFromQuad(Quad* q, const osg::Vec3f& p) const {
    const float cx = static_cast<float>(q->getBase().x), cy = static_cast<float>(q->getBase().y);
    const float size = static_cast<float>(q->getSize());
    const auto axis = [size](float pc, float corner, float& closest) {
        if (pc < corner) {
            closest = corner;
            return corner - pc;
        }
        if (pc > corner + size) {
            closest = corner + size;
            return pc - size - corner;
        }
        closest = pc;
        return 0.0f;
    };
    float nearX, nearY;
    const float dx = axis(p.x(), cx, nearX);
    const float dy = axis(p.y(), cy, nearY);
    const float dz = p.z() - coarseHeightAt(coarseModel.get(), nearX, nearY);
    return dx * dx + dy * dy + dz * dz;
}

void World::getUpdateFrame(const osg::Vec3f& p, float r, QuadC& ll, QuadC& ur) const {
    // An empty frame unless a finite point gives one.
    ll = llLoadedQ;
    // ur lies below ll here, so loops over this frame run zero times.
    ur = QuadC(llLoadedQ.u - 1, llLoadedQ.v - 1);
    const osg::Vec3f ref = getDetailRefPoint();
    const auto finite = [](const osg::Vec3f& pt) { return std::isfinite(pt.x()) && std::isfinite(pt.y()); };
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    // The frame spans the stored reference point and p, skipping either one that is not finite.
    for (const osg::Vec3f* pt : {&ref, &p}) {
        if (!finite(*pt)) continue;
        minX = std::min<double>(minX, pt->x());
        minY = std::min<double>(minY, pt->y());
        maxX = std::max<double>(maxX, pt->x());
        maxY = std::max<double>(maxY, pt->y());
    }
    if (minX > maxX || llLoadedQ.isNone()) return;
    const double reach = std::isfinite(r) ? r : 0.0;
    // Clipped to the grid in double before any conversion, so that far points index nothing.
    const auto clip = [](double t, int lo, int hi) { return static_cast<int>(std::clamp<double>(t, lo - 1, hi + 1)); };
    // One extra tile is added on each side. Example: tile size 100, points at x 250 and 450, r
    // 100: floor(1.5) - 1 = 0 and floor(5.5) + 1 = 6, before clipping to the grid.
    ll = QuadC(clip(std::floor((minX - reach) / quadSize) - 1, llLoadedQ.u, urLoadedQ.u),
               clip(std::floor((minY - reach) / quadSize) - 1, llLoadedQ.v, urLoadedQ.v));
    ur = QuadC(clip(std::floor((maxX + reach) / quadSize) + 1, llLoadedQ.u, urLoadedQ.u),
               clip(std::floor((maxY + reach) / quadSize) + 1, llLoadedQ.v, urLoadedQ.v));
    // Pulls the lo - 1 and hi + 1 values left by the clip back onto the grid. A frame wholly
    // beyond the grid stays empty, with ur below ll.
    ll = QuadC(std::max(ll.u, llLoadedQ.u), std::max(ll.v, llLoadedQ.v));
    ur = QuadC(std::min(ur.u, urLoadedQ.u), std::min(ur.v, urLoadedQ.v));
}

void World::getUpdateFrame(const osg::Vec3f& p, QuadC& ll, QuadC& ur) const {
    getUpdateFrame(p, currentReach(), ll, ur);
}

// This is the maxDistance of the coarsest real level of the current set.
float World::currentReach() const { return static_cast<float>(getLowestDetailLevel()->maxDistance); }

template <typename Fn>
void World::forEachQuad(const QuadC& ll, const QuadC& ur, Fn fn) {
    // getQuad creates missing tiles, so a visit fills the tile map over the whole frame. Empty
    // tiles are skipped, and fn runs without tilesMutex held.
    for (int u = std::max(ll.u, llLoadedQ.u); u <= std::min(ur.u, urLoadedQ.u); ++u)
        for (int v = std::max(ll.v, llLoadedQ.v); v <= std::min(ur.v, urLoadedQ.v); ++v)
            if (osg::ref_ptr<Quad> q = getQuad(QuadC(u, v))) fn(q.get());
}

void World::queueLayers(Quad* q, const DetailLevel* level, float d2) {
    // Nothing is queued while a layer task is pending, when the level asks for no layers, or when
    // the tile already has layers. dataLoader is used without a null check.
    if (q->hasLoaderTask(LoadLayers::taskId) || !level->layers || q->hasLayers()) return;
    dataLoader->pushTask(new LoadLayers(q, this, d2, cfg->getVisibleLayers()));
}

void World::updateDetailLevel(const QuadC& ll, const QuadC& ur) {
    std::lock_guard<std::mutex> lock(updateMutex);
    passSinceRest = true;
    const osg::Vec3f ref = getDetailRefPoint();
    forEachQuad(ll, ur, [&](Quad* q) {
        // A tile with a pending LoadDetails task is skipped whole, including its layers, until
        // that task is gone.
        if (q->hasLoaderTask(LoadDetails::taskId)) return;
        const float d2 = getDistanceFromQuad(q, ref);
        const DetailLevel* level = getDetailLevel(q, d2);
        if (isTerminatorLevel(level)) {
            // A terminator level only matters for a tile that holds a fine model. One without a
            // fine model gets no details task.
            if (q->hasFine()) dataLoader->pushTask(new LoadDetails(q, this, level, level->pri, -d2));
        } else if (!q->hasFine()) {
            // A tile always gets the coarsest fine model first; later passes refine it.
            dataLoader->pushTask(new LoadDetails(q, this, getLowestDetailLevel(), PRIORITY_TERRAIN_LO_RES, d2));
        } else if (!q->hasFine(level->hfResolution, level->txtResolution, level->subdivision)) {
            // The tile has a fine model, but not with this level's height field resolution,
            // texture resolution and subdivision.
            dataLoader->pushTask(new LoadDetails(q, this, nullptr, level->pri, d2));
        }
        queueLayers(q, level, d2);
    });
}

void World::updateDetailLevel() {
    QuadC ll, ur;
    getUpdateFrame(getDetailRefPoint(), ll, ur);
    updateDetailLevel(ll, ur);
}

void World::convergeWhenIdle() {
    // This works only when the loader's queue is empty. One call does at most one step: a new
    // pass, noting that drapes are busy, or the report.
    if (!doAutomaticUpdates || dataLoader->getTaskCount() != 0) return;
    // Passes only follow real changes, so a tile whose model cannot be loaded is not asked for again and again.
    if (tilesChanged) {
        tilesChanged = false;
        updateDetailLevel();
        return;
    }
    // Draped data still being laid on the terrain: the world reports once it lies there.
    if (drapeManager->isBusy()) {
        passSinceRest = true;
        return;
    }
    // The loader does not count the task it runs; the tiles know it.
    if (!passSinceRest || anyTileWaits()) return;
    passSinceRest = false;
    const osg::Vec3f ref = getDetailRefPoint();
    logMessage(LOG_INFO, "The world has converged around (%.0f, %.0f).", ref.x(), ref.y());
}

bool World::anyTileWaits() {
    QuadC ll, ur;
    getUpdateFrame(getDetailRefPoint(), ll, ur);
    bool waits = false;
    // getQuad inside forEachQuad may create tiles while checking, like any pass over the frame.
    forEachQuad(ll, ur, [&](Quad* q) {
        waits = waits || q->hasLoaderTask(LoadDetails::taskId) || q->hasLoaderTask(LoadLayers::taskId);
    });
    return waits;
}

void World::updateLayers(const QuadC& ll, const QuadC& ur) {
    // Serialized with detail passes by updateMutex. This pass only queues layer loads, never model
    // loads.
    std::lock_guard<std::mutex> lock(updateMutex);
    const osg::Vec3f ref = getDetailRefPoint();
    forEachQuad(ll, ur, [&](Quad* q) {
        const float d2 = getDistanceFromQuad(q, ref);
        queueLayers(q, getDetailLevel(q, d2), d2);
    });
}

void World::updateLayers() {
    QuadC ll, ur;
    getUpdateFrame(getDetailRefPoint(), ll, ur);
    updateLayers(ll, ur);
}

void World::clearLayers() {
    logMessage(LOG_INFO, "Clearing layers.");
    QuadC ll, ur;
    // The frame is taken before updateMutex, since getUpdateFrame locks detailMutex on its own.
    getUpdateFrame(getDetailRefPoint(), ll, ur);
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        forEachQuad(ll, ur, [](Quad* q) { q->removeAllLayers(); });
    }
    logMessage(LOG_INFO, "Clearing layers END.");
}

const DetailLevelSet* World::getCurrentDetailLevelSet() const {
    std::lock_guard<std::mutex> lock(detailMutex);
    // The returned pointer points into detailLevelSets and stays usable after the lock is
    // released.
    return &detailLevelSets[detailLevelSetCurrent];
}

void World::setCurrentDetailLevelSet(int index) {
    const float oldReach = currentReach();
    {
        std::lock_guard<std::mutex> lock(detailMutex);
        // Negative indices wrap too, so that every index names a set.
        detailLevelSetCurrent = ((index % detailLevelSetCount) + detailLevelSetCount) % detailLevelSetCount;
        // Clamped to 0, so the lowest level is the first level even for a set with no real level.
        detailLevelMax = std::max(lastRealDetailLevel(detailLevelSets[detailLevelSetCurrent].levels), 0);
    }
    const float newReach = currentReach();
    const int chosen = static_cast<int>(getCurrentDetailLevelSet() - detailLevelSets);
    if (chosen == index)
        logMessage(LOG_INFO, "Using detail level set %d", index);
    else
        logMessage(LOG_INFO, "Using detail level set %d (wrapped to %d: %s)", index, chosen,
                   detailLevelSets[chosen].description);
    // The loader is purged before the pass below queues work for the new set.
    if (dataLoader != nullptr) dataLoader->purge();
    QuadC ll, ur;
    // The larger of the two reaches is used. Tiles that fall outside a shrunk reach are still
    // visited and can be handed the terminator level.
    getUpdateFrame(getDetailRefPoint(), std::max(oldReach, newReach), ll, ur);
    updateDetailLevel(ll, ur);
}

void World::nextDetailLevelSet() {
    const int next = static_cast<int>(getCurrentDetailLevelSet() - detailLevelSets) + 1;
    // Steps past the last set back to the first.
    setCurrentDetailLevelSet(next < detailLevelSetCount ? next : 0);
}

void World::prevDetailLevelSet() {
    const int prev = static_cast<int>(getCurrentDetailLevelSet() - detailLevelSets) - 1;
    // Steps before the first set to the last.
    setCurrentDetailLevelSet(prev >= 0 ? prev : detailLevelSetCount - 1);
}

const DetailLevel* World::getDetailLevel(Quad* /*q*/, float d2) const {
    // A tile beyond the far plane is never seen: it needs no fine model.
    const float reach = visibility();
    // Example: a far plane of 1000 sends every tile with d2 above 1000000 to the terminator level.
    // An unlimited far plane never does.
    if (d2 > reach * reach) return terminatorLevel();
    return findDetailLevel(getCurrentDetailLevelSet()->levels, d2);
}

const DetailLevel* World::getDetailLevel(Quad* q) const {
    return getDetailLevel(q, getDistanceFromQuad(q, getDetailRefPoint()));
}

// This is the entry right after the coarsest real level of the current set. updateDetailLevel and
// releaseFar hand it to LoadDetails.
const DetailLevel* World::terminatorLevel() const { return getLowestDetailLevel() + 1; }

const DetailLevel* World::getLowestDetailLevel() const {
    std::lock_guard<std::mutex> lock(detailMutex);
    return &detailLevelSets[detailLevelSetCurrent].levels[detailLevelMax];
}

double World::getTerrainHeight(float x, float y) const {
    const osg::ref_ptr<Quad> q = getQuad(getQuadFromPoint(x, y));
    // Gives 0 outside the grid and over empty tiles. A tile found here may be newly created.
    return q.valid() ? q->getTerrainHeight(x, y) : 0.0;
}

int World::getTerrainResolution(float x, float y) const {
    const osg::ref_ptr<Quad> q = getQuad(getQuadFromPoint(x, y));
    return q.valid() ? q->getTerrainResolution() : 0;
}

osg::Matrixd World::getDefaultCameraPos() const {
    // With osg's row vector order, the rotation applies first and the translation second. The
    // camera therefore sits at the reference point, tilted about its own x axis.
    return osg::Matrixd::rotate(DEFAULT_CAMERA_TILT, osg::X_AXIS) * osg::Matrixd::translate(getDetailRefPoint());
}

void World::listTerrainUnits(std::vector<TerrainUnit>& units) const {
    units.clear();
    std::lock_guard<std::mutex> lock(tilesMutex);
    // Only tiles that hold a fine model are listed. Each one is placed by splitting its key as
    // tileIndex builds it.
    for (const auto& [index, q] : quads) {
        osg::ref_ptr<QuadSingle> fine = q->getFine();
        if (!fine.valid()) continue;
        const QuadC c(llLoadedQ.u + index / tilesV, llLoadedQ.v + index % tilesV);
        const Coords::GaussKr ll = getLLPointOfQuad(c), ur = getURPointOfQuad(c);
        units.push_back({UnitKey{UnitKey::Tile, c.u, c.v}, PlanRect{osg::Vec2d(ll.x, ll.y), osg::Vec2d(ur.x, ur.y)},
                         fine, nullptr});
    }
    const double side = static_cast<double>(quadSize) * tilesPerBlock;
    const Coords::GaussKr origin = getLLPointOfWorld();
    for (const auto& [index, block] : blocks) {
        const int bu = index / blockGrid->getCellsV(), bv = index % blockGrid->getCellsV();
        const osg::Vec2d lo(origin.x + bu * side, origin.y + bv * side);
        // A block's rectangle is always a full side square, also for a block at the grid's upper
        // edge that holds fewer tiles.
        units.push_back({UnitKey{UnitKey::Block, bu, bv}, PlanRect{lo, lo + osg::Vec2d(side, side)}, nullptr, block});
    }
}

void World::addTerrainChangeHandler(TerrainChangeHandler* handler) {
    const osg::Vec4 b = handler->getTerrainBound();
    const QuadC ll = getQuadFromPoint(b.x(), b.y());
    // The bound is read as x, y, width and height. The far corner is summed in double, and a
    // corner outside the int range registers nothing.
    const QuadC ur = getQuadFromPoint(static_cast<double>(b.x()) + b.z(), static_cast<double>(b.y()) + b.w());
    if (ll.isNone() || ur.isNone()) return;
    std::vector<osg::ref_ptr<Quad>> added;
    // Tiles in the frame are created if needed. Each one is recorded so that
    // removeTerrainChangeHandler can undo exactly these registrations.
    forEachQuad(ll, ur, [&](Quad* q) {
        q->addTerrainChangeHandler(handler);
        added.push_back(q);
    });
    std::lock_guard<std::mutex> lock(handler->tilesMutex);
    handler->registeredTiles.insert(handler->registeredTiles.end(), added.begin(), added.end());
}

void World::removeTerrainChangeHandler(TerrainChangeHandler* handler) {
    std::vector<osg::ref_ptr<Quad>> tiles;
    {
        std::lock_guard<std::mutex> lock(handler->tilesMutex);
        // Emptied under the handler's lock before the tiles are told. A second removal finds an
        // empty list and does nothing.
        tiles.swap(handler->registeredTiles);
    }
    for (const auto& q : tiles) q->removeTerrainChangeHandler(handler);
}

// localGroup becomes a child of the world at the end of setup, after the block grid.
void World::addLocalNode(osg::Node* node) { localGroup->addChild(node); }

void World::removeLocalNode(osg::Node* node) { localGroup->removeChild(node); }

WorldUpdateCallback* World::getUpdateCallback() {
    // This is null when the callback set on the group is not a WorldUpdateCallback.
    return dynamic_cast<WorldUpdateCallback*>(osg::Group::getUpdateCallback());
}
