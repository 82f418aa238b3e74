// The files for importing by hand in the generated demo world, read as the local data list reads them.
#include <gtest/gtest.h>

#include <osgDB/ReadFile>
#include <string>

#include "loaders/kml/kmlloader.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/world.h"
#include "support/covered_area.h"
#include "support/demo_worlds.h"
#include "support/local_data_files.h"
#include "support/recordingloader.h"

namespace {

std::string importDir() { return demoWorld().path + "/import"; }

// The placemark, the line and the polygon lie north-east of the viewer's default start point (519870, 80660).
TEST(DemoImports, KmlHoldsAPlacemarkALineAndAPolygonNearTheStart) {
    KMLLoader loader;
    osg::ref_ptr<osg::Group> group = loader.readFile((importDir() + "/demo.kml").c_str());
    ASSERT_TRUE(group);
    int placemarks = 0;
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        if (osg::Group* document = group->getChild(i)->asGroup()) placemarks += document->getNumChildren();
    EXPECT_EQ(placemarks, 3);
    const osg::BoundingSphere b = group->getBound();
    EXPECT_NEAR(b.center().x(), 520300, 150);
    EXPECT_NEAR(b.center().y(), 81100, 150);
}

// The placemark, 30 m above the ground, stands there over the demo world's terrain: seen from above, the top of its
// 5 m symbol is the highest thing the file draws at the field's middle.
TEST(DemoImports, ThePlacemarkStandsAboveTheTerrain) {
    registerTileReaderWriters();
    osg::ref_ptr<WorldStorage> storage = new LocalStorage(demoWorldName, demoWorld().path);
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    ASSERT_TRUE(coarse.valid());
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = new World(demoWorldName, 1000, &dataLoader);
    const osg::Vec2d fieldMiddle(520300, 81100);
    ASSERT_TRUE(world->setup(osg::Vec3f(fieldMiddle.x(), fieldMiddle.y(), 600), nullptr, coarse.get(), nullptr));
    KMLLoader loader;
    loader.setWorldReference(world.get());
    osg::ref_ptr<osg::Group> group = loader.readFile((importDir() + "/demo.kml").c_str());
    ASSERT_TRUE(group);
    const double ground = world->getTerrainHeight(fieldMiddle.x(), fieldMiddle.y());
    EXPECT_GT(ground, 100);
    EXPECT_NEAR(topAt(group.get(), fieldMiddle.x(), fieldMiddle.y()), ground + 30 + KMLLoader::pointRadius, 0.5);
}

TEST(DemoImports, ShapefileHoldsTwoRoads) {
    osg::ref_ptr<osg::Node> roads = readShapefileNode(importDir() + "/ceste.shp");
    ASSERT_TRUE(roads);
    const osg::BoundingSphere b = roads->getBound();
    EXPECT_NEAR(b.center().x(), 519750, 250);
    EXPECT_NEAR(b.center().y(), 80900, 150);
}

// Its name begins with r: the local data list drapes it on the terrain as water depths.
TEST(DemoImports, PondGridHoldsDepths) {
    registerGrd6ReaderWriter();
    osg::ref_ptr<osg::HeightField> pond = osgDB::readRefHeightFieldFile(importDir() + "/ribnik.grd");
    ASSERT_TRUE(pond);
    EXPECT_EQ(pond->getNumColumns(), 13u);
    EXPECT_EQ(pond->getNumRows(), 9u);
    for (float depth : *pond->getFloatArray()) {
        EXPECT_GT(depth, 0);
        EXPECT_LE(depth, 3);
    }
}

}  // namespace
