#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>

#include "omvilib/base/omviconfig.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldloader.h"
#include "omvilib/world/worldupdatecallback.h"
#include "support/recordingloader.h"
#include "support/resident_memory.h"
#include "support/terrainfixtures.h"

// A world of 512 x 512 tiles of 1000 m costs what lies around its camera: tiles within the detail reach, blocks
// within the far plane. Tiles and blocks left behind go and come back as they were.

namespace {

constexpr int tilesPerSide = 512;
const osg::Vec3f start(256500, 256500, 1000);

// Heights rise 1 m per 1000 m east and per 10 km north: any point's height is known.
float heightAt(double x, double y) { return static_cast<float>(x / 1000 + y / 10000); }

osg::ref_ptr<World> countryWorld(DataLoader* loader) {
    auto coarse = makeHeightField(tilesPerSide + 1, tilesPerSide + 1, 0, 0, 1000,
                                  [](int c, int r) { return heightAt(c * 1000.0, r * 1000.0); });
    osg::ref_ptr<World> world = new World("country", 1000, loader);
    EXPECT_TRUE(world->setup(start, nullptr, coarse.get(), nullptr));
    return world;
}

// Tiles within the reach of the start set and the margins of the update frame, in each direction.
size_t tilesAcross(float reach) { return static_cast<size_t>(2 * (reach / 1000 + 3)); }
// Blocks within the far plane and the paging margins, in each direction.
size_t blocksAcross() {
    const float side = 1000.0f * World::tilesPerBlock;
    return static_cast<size_t>(2 * (OmviConfig::getInstance()->getFarPlane() + 2 * side) / side + 2);
}

// Sets the far plane for one test.
class FarPlane {
public:
    explicit FarPlane(float distance) : old(OmviConfig::getInstance()->getFarPlane()) {
        OmviConfig::getInstance()->setFarPlane(distance);
    }
    ~FarPlane() { OmviConfig::getInstance()->setFarPlane(old); }

private:
    float old;
};

// Runs a queued task that gives the tile its coarse model back and drops the other queued tasks.
void applyCoarsening(RecordingLoader& loader, const Quad* tile) {
    for (LoadDetails* task : loader.pushedOf<LoadDetails>())
        if (task->getQuad() == tile && task->getDetailLevel() != nullptr && isTerminatorLevel(task->getDetailLevel())) {
            task->load();
            task->updateWorld();
        }
    loader.dropPushed();
}

// The layers key's toggle, applied in the next update traversal as the viewer does.
void toggleLayers(World* w) {
    w->getUpdateCallback()->toggleDetails();
    osg::NodeVisitor nv(osg::NodeVisitor::UPDATE_VISITOR);
    (*w->getUpdateCallback())(w, &nv);
}

// What a toggle may add to the process: far less than one small object per tile of the world.
constexpr long maxToggleGrowth = 16L << 20;

}  // namespace

TEST(WorldRange, ALargeWorldStartsWithWhatIsAroundTheCamera) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = countryWorld(&loader);
    const size_t across = tilesAcross(w->getLowestDetailLevel()->maxDistance);
    EXPECT_GT(w->countTiles(), 0u);
    EXPECT_LE(w->countTiles(), across * across);
    EXPECT_LE(w->countBlocks(), blocksAcross() * blocksAcross());
    EXPECT_EQ(w->getURQuadC(), QuadC(tilesPerSide, tilesPerSide));

    // Tiles anywhere answer their position and heights.
    const struct { double x, y; } far[] = {{1500.5, 3000}, {511999, 511999}, {3000, 500000}};
    for (const auto& p : far) {
        EXPECT_NEAR(w->getTerrainHeight(p.x, p.y), heightAt(p.x, p.y), 1e-2) << p.x << " " << p.y;
        osg::ref_ptr<Quad> tile = w->getQuad(p.x, p.y);
        ASSERT_TRUE(tile.valid());
        EXPECT_DOUBLE_EQ(tile->getBase().x, std::floor(p.x / 1000) * 1000);
        EXPECT_DOUBLE_EQ(tile->getBase().y, std::floor(p.y / 1000) * 1000);
    }
    EXPECT_EQ(w->getQuad(QuadC(tilesPerSide, 3)), nullptr);  // beyond the samples
}

TEST(WorldRange, TilesAndBlocksLeftBehindGoAndComeBackAsTheyWere) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = countryWorld(&loader);
    osg::observer_ptr<Quad> startTile = w->getQuad(start.x(), start.y()).get();
    osg::observer_ptr<TileBlock> startBlock = startTile->getBlock();
    ASSERT_TRUE(startBlock.valid());
    const unsigned blockCells = cellsDrawn(startBlock->getFarGeometry());
    startTile->setFine(flatFineModel(startTile->getBase().x, startTile->getBase().y, 10, 32, 700).get());
    loader.dropPushed();

    const size_t across = tilesAcross(w->getLowestDetailLevel()->maxDistance);
    size_t mostTiles = 0, mostBlocks = 0;
    const auto flyTo = [&](float x) {
        w->setDetailRefPoint(osg::Vec3f(x, start.y(), start.z()));
        if (startTile.valid()) applyCoarsening(loader, startTile.get());
        loader.dropPushed();
        mostTiles = std::max(mostTiles, w->countTiles());
        mostBlocks = std::max(mostBlocks, w->countBlocks());
    };
    for (float x = start.x(); x <= start.x() + 100000; x += 1000) flyTo(x);
    // The fine model went back to coarse, then the tile and its block went.
    EXPECT_FALSE(startTile.valid());
    EXPECT_FALSE(startBlock.valid());
    for (float x = start.x() + 100000; x >= start.x(); x -= 1000) flyTo(x);
    EXPECT_LE(mostTiles, across * across);
    EXPECT_LE(mostBlocks, blocksAcross() * blocksAcross());

    osg::ref_ptr<Quad> back = w->getQuad(start.x(), start.y());
    ASSERT_TRUE(back.valid());
    EXPECT_FALSE(back->hasFine());
    ASSERT_NE(back->getBlock(), nullptr);
    EXPECT_FALSE(back->getBlock()->isOnItsOwn(back.get()));
    EXPECT_EQ(cellsDrawn(back->getBlock()->getFarGeometry()), blockCells);
    EXPECT_NEAR(w->getTerrainHeight(start.x(), start.y()), heightAt(start.x(), start.y()), 1e-2);
    // Near the camera again, it asks for its fine model.
    w->updateDetailLevel();
    const auto details = loader.pushedOf<LoadDetails>();
    EXPECT_TRUE(std::any_of(details.begin(), details.end(), [&](LoadDetails* t) { return t->getQuad() == back; }));
}

TEST(WorldRange, FineModelsAreNotAskedForBeyondTheFarPlane) {
    FarPlane farPlane(3000);
    RecordingLoader loader;
    osg::ref_ptr<World> w = countryWorld(&loader);
    ASSERT_GT(w->getLowestDetailLevel()->maxDistance, 3000);
    const auto details = loader.pushedOf<LoadDetails>();
    EXPECT_FALSE(details.empty());
    for (LoadDetails* t : details)
        EXPECT_LE(w->getDistanceFromQuad(t->getQuad(), w->getDetailRefPoint()), 3000.0f * 3000.0f)
            << t->getQuad()->getBase().x << " " << t->getQuad()->getBase().y;
    loader.dropPushed();

    // A tile beyond it that has a fine model gives it back.
    osg::ref_ptr<Quad> beyond = w->getQuad(start.x() + 5000, start.y());
    beyond->setFine(flatFineModel(beyond->getBase().x, beyond->getBase().y, 10, 32, 700).get());
    w->updateDetailLevel();
    applyCoarsening(loader, beyond.get());
    EXPECT_FALSE(beyond->hasFine());
}

// Hiding the layers switches the tiles that exist and makes none; tiles made later take the setting, and tiles left
// behind still go while the layers are hidden.
TEST(WorldRange, HidingLayersTouchesOnlyTheTilesThatExistAndTilesStillGo) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = countryWorld(&loader);
    loader.dropPushed();
    osg::observer_ptr<Quad> startTile = w->getQuad(start.x(), start.y()).get();
    const size_t tiles = w->countTiles();
    const long before = residentBytes();
    toggleLayers(w.get());
    loader.dropPushed();
    EXPECT_EQ(w->countTiles(), tiles);
    EXPECT_LT(residentBytes() - before, maxToggleGrowth);
    EXPECT_FALSE(w->getShowLayers());
    ASSERT_TRUE(startTile.valid());
    EXPECT_FALSE(startTile->getShowLayers());
    EXPECT_FALSE(w->getQuad(QuadC(3, 500))->getShowLayers());

    const size_t across = tilesAcross(w->getLowestDetailLevel()->maxDistance);
    size_t mostTiles = 0;
    for (float x = start.x(); x <= start.x() + 100000; x += 1000) {
        w->setDetailRefPoint(osg::Vec3f(x, start.y(), start.z()));
        loader.dropPushed();
        mostTiles = std::max(mostTiles, w->countTiles());
    }
    EXPECT_FALSE(startTile.valid());
    EXPECT_LE(mostTiles, across * across);

    toggleLayers(w.get());
    loader.dropPushed();
    EXPECT_TRUE(w->getShowLayers());
    EXPECT_TRUE(w->getQuad(w->getDetailRefPoint().x(), start.y())->getShowLayers());
    EXPECT_TRUE(w->getQuad(start.x(), start.y())->getShowLayers());
}
