#include "omvilib/world/tileblock.h"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

// A world of 20 x 20 tiles of 1000 m over 201 x 201 samples of 100 m, height 10 * column + row.
osg::ref_ptr<World> wideWorld(DataLoader* loader) {
    auto coarse = makeHeightField(201, 201, 0, 0, 100, [](int c, int r) { return 10.0f * c + r; });
    osg::ref_ptr<World> world = new World("wide", 1000, loader);
    world->setup(osg::Vec3f(500, 500, 1000), nullptr, coarse.get(), nullptr);
    return world;
}

// Whether the node lies below the root (the update and cull traversals reach it).
bool reaches(osg::Node* root, osg::Node* node) {
    if (root == node) return true;
    osg::Group* group = root->asGroup();
    if (group == nullptr) return false;
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        if (reaches(group->getChild(i), node)) return true;
    return false;
}

// The first height a vertical ray meets below the root, and the path's terrain description; -1 for a miss.
double pickHeight(osg::Node* root, double x, double y, bool& onTerrain) {
    osg::ref_ptr<osgUtil::LineSegmentIntersector> ray =
        new osgUtil::LineSegmentIntersector(osg::Vec3d(x, y, 10000), osg::Vec3d(x, y, -1));
    osgUtil::IntersectionVisitor visitor(ray.get());
    root->accept(visitor);
    onTerrain = false;
    if (!ray->containsIntersections()) return -1;
    for (osg::Node* node : ray->getFirstIntersection().nodePath)
        for (const std::string& d : node->getDescriptions()) onTerrain |= d == QuadSingle::terrainDescription;
    return ray->getFirstIntersection().getWorldIntersectPoint().z();
}

// A cull visit from the blocks' centres: every block builds its full geometry.
void cullFromNear(osg::Node* root) {
    osg::NodeVisitor cull(osg::NodeVisitor::CULL_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    root->accept(cull);
}

}  // namespace

TEST(TileBlock, WorldGroupsItsTilesInBlocksBelowOneHierarchy) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = wideWorld(&loader);
    ASSERT_EQ(w->getNumChildren(), 2u);  // the hierarchy and the local group
    // Blocks of 8 x 8 tiles: 3 x 3 of them, the last row and column 4 tiles wide.
    TileBlock* first = w->getQuad(QuadC(0, 0))->getBlock();
    TileBlock* last = w->getQuad(QuadC(19, 19))->getBlock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, w->getQuad(QuadC(7, 7))->getBlock());
    EXPECT_NE(first, w->getQuad(QuadC(8, 7))->getBlock());
    EXPECT_EQ(cellsDrawn(first->getFarGeometry()), 64u * 4);
    EXPECT_EQ(cellsDrawn(last->getFarGeometry()), 16u * 4);
    EXPECT_EQ(first->getNearGeometry(), nullptr);  // until a cull comes near
    EXPECT_TRUE(reaches(w->getChild(0), first));
    EXPECT_TRUE(reaches(w->getChild(0), last));
    EXPECT_FALSE(reaches(w.get(), w->getQuad(QuadC(0, 0))));
}

TEST(TileBlock, BlockDrawsTheCoarseTerrainWhereTheTilesAnswer) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = wideWorld(&loader);
    const struct { double x, y; } points[] = {{250, 350}, {8500, 12700}, {19950, 19950}};
    // The sparse geometry first, then the full one.
    for (const bool near : {false, true}) {
        if (near) cullFromNear(w.get());
        for (const auto& p : points) {
            bool onTerrain = false;
            const double picked = pickHeight(w.get(), p.x, p.y, onTerrain);
            EXPECT_NEAR(picked, w->getTerrainHeight(p.x, p.y), 1e-2) << p.x << " " << p.y << " " << near;
            EXPECT_NEAR(picked, p.x / 10 + p.y / 100, 1e-2) << p.x << " " << p.y << " " << near;
            EXPECT_TRUE(onTerrain) << p.x << " " << p.y << " " << near;
        }
    }
    EXPECT_NE(w->getQuad(QuadC(0, 0))->getBlock()->getNearGeometry(), nullptr);
}

TEST(TileBlock, FineTileLeavesTheBlockGeometryAndComesBack) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = wideWorld(&loader);
    Quad* q = w->getQuad(QuadC(9, 2));
    TileBlock* block = q->getBlock();
    const unsigned tiles = cellsDrawn(block->getFarGeometry()) / 4;  // two by two sparse cells per tile
    const unsigned nearCells = 10 * 10;                              // a tile of 1000 m at 100 m samples

    q->setFine(flatFineModel(q->getBase().x, q->getBase().y, 10, 32, 5000).get());
    EXPECT_EQ(cellsDrawn(block->getFarGeometry()), (tiles - 1) * 4);
    cullFromNear(w.get());  // the full geometry, built now, leaves the tile out too
    EXPECT_TRUE(block->isOnItsOwn(q));
    EXPECT_TRUE(reaches(w.get(), q));
    EXPECT_EQ(cellsDrawn(block->getNearGeometry()), (tiles - 1) * nearCells);
    EXPECT_EQ(cellsDrawn(block->getFarGeometry()), (tiles - 1) * 4);
    bool onTerrain = false;
    EXPECT_NEAR(pickHeight(w.get(), 9500, 2500, onTerrain), 5000, 1e-2);  // the fine model, not the block
    EXPECT_TRUE(onTerrain);

    q->setFine(flatFineModel(q->getBase().x, q->getBase().y, 20, 64, 5000).get());  // a finer model stays on its own
    EXPECT_EQ(cellsDrawn(block->getNearGeometry()), (tiles - 1) * nearCells);

    q->clearFine();
    EXPECT_FALSE(block->isOnItsOwn(q));
    EXPECT_FALSE(reaches(w.get(), q));
    EXPECT_EQ(cellsDrawn(block->getNearGeometry()), tiles * nearCells);
    EXPECT_EQ(cellsDrawn(block->getFarGeometry()), tiles * 4);
    EXPECT_NEAR(pickHeight(w.get(), 9500, 2500, onTerrain), 950 + 25, 1e-2);
}

// A fine model whose edge lies below the coarse samples beside it: the curtains of both blocks along that edge, of
// every density, hang down to it while it shows, and back up when it goes.
TEST(TileBlock, CurtainsBesideAFineModelReachDownToItsEdge) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = wideWorld(&loader);
    Quad* q = w->getQuad(QuadC(8, 2));  // on the west edge of the second block
    TileBlock* own = q->getBlock();
    TileBlock* west = w->getQuad(QuadC(7, 2))->getBlock();
    TileBlock* north = w->getQuad(QuadC(8, 9))->getBlock();
    ASSERT_NE(own, west);
    ASSERT_NE(own, north);
    // The lowest point of a geometry's node: its cells and curtains.
    const auto lowestOf = [](const osg::Geometry* geometry) {
        return geometry->getParent(0)->asGeode()->getBoundingBox().zMin();
    };
    const auto lowest = [&](const TileBlock* block) { return lowestOf(block->getFarGeometry()); };
    // A little below the lowest sample: 10 * 0 + 0 in the first block, 10 * 80 + 0 in the second, 10 * 80 + 80 in
    // the one north of it, by a tenth of the 100 m spacing.
    const float westFeet = lowest(west), ownFeet = lowest(own), northFeet = lowest(north);
    EXPECT_FLOAT_EQ(westFeet, -10);
    EXPECT_FLOAT_EQ(ownFeet, 790);
    EXPECT_FLOAT_EQ(northFeet, 870);

    q->setFine(flatFineModel(q->getBase().x, q->getBase().y, 10, 32, -500).get());
    EXPECT_FLOAT_EQ(lowest(west), -510);
    EXPECT_FLOAT_EQ(lowest(own), -510);
    EXPECT_FLOAT_EQ(lowest(north), northFeet);  // no edge in common
    cullFromNear(w.get());                      // the full geometries, built now, reach down too
    EXPECT_FLOAT_EQ(lowestOf(west->getNearGeometry()), -510);
    EXPECT_FLOAT_EQ(lowestOf(own->getNearGeometry()), -510);

    q->setFine(flatFineModel(q->getBase().x, q->getBase().y, 20, 64, -200).get());  // a finer model, less deep
    EXPECT_FLOAT_EQ(lowest(west), -210);

    q->clearFine();
    EXPECT_FLOAT_EQ(lowest(west), westFeet);
    EXPECT_FLOAT_EQ(lowest(own), ownFeet);
    EXPECT_FLOAT_EQ(lowestOf(west->getNearGeometry()), westFeet);
}
