#include "omvilib/scene/drapedshapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <osg/Geode>

#include "omvilib/decoding/shapefileshapes.h"
#include "omvilib/world/relativealtitudegeometry.h"
#include "omvilib/world/world.h"
#include "support/covered_area.h"
#include "support/local_data_files.h"
#include "support/recordingloader.h"
#include "support/tempdir.h"
#include "support/terrainfixtures.h"
#include "tools/shapefile.h"

namespace {

// Hills of 40 m on 100 m samples.
float hills(int col, int row) { return static_cast<float>(300 + 40 * std::sin(col * 1.7) * std::cos(row * 1.1)); }

}  // namespace

// A PolygonZ with two holes and a line lie on the hills between their vertices, whatever heights the file gives
// them, and the polygon still covers its outline less its holes.
TEST(DrapeShapes, ShapesLieOnTheTerrainWithTheirHolesOpen) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400), 0, hills);
    TempDir temp;
    const Shape field{
        "field",
        {{2100, 2100, 900}, {2100, 2500, 900}, {2500, 2500, 900}, {2500, 2100, 900}, {2100, 2100, 900}},
        {{{2150, 2150, 900}, {2250, 2150, 900}, {2250, 2250, 900}, {2150, 2250, 900}, {2150, 2150, 900}},
         {{2300, 2300, 900}, {2450, 2300, 900}, {2450, 2450, 900}, {2300, 2450, 900}, {2300, 2300, 900}}}};
    ASSERT_TRUE(writeShapefile(temp.file("field"), ShapeKind::PolygonZ, {field}));
    ASSERT_TRUE(writeShapefile(temp.file("road"), ShapeKind::PolyLine, {{"road", {{2050, 2620}, {2780, 2950}}}}));
    for (const char* name : {"field.shp", "road.shp"}) {
        osg::ref_ptr<osg::Node> shapes = readShapefileNode(temp.file(name));
        ASSERT_NE(shapes, nullptr) << name;
        fillShapeRings(*shapes);
        drapeShapes(*shapes, w.get());
        osg::Geode* geode = shapes->asGeode();
        ASSERT_NE(geode, nullptr) << name;
        ASSERT_GT(geode->getNumDrawables(), 0u) << name;
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            EXPECT_NE(dynamic_cast<RelativeAltitudeGeometry*>(geode->getDrawable(i)), nullptr) << name;
    }
    osg::ref_ptr<osg::Node> polygon = readShapefileNode(temp.file("field.shp"));
    fillShapeRings(*polygon);
    drapeShapes(*polygon, w.get());
    EXPECT_NEAR(coveredArea(polygon->asGeode()->getDrawable(0)), 400.0 * 400 - 100 * 100 - 150 * 150, 1);
    // Along a line through the polygon and its holes, every 7 m: on the terrain, or open over a hole.
    for (double x = 2103; x < 2500; x += 7) {
        const double y = 2120 + (x - 2100) * 0.8;
        const bool inHole =
            (x > 2150 && x < 2250 && y > 2150 && y < 2250) || (x > 2300 && x < 2450 && y > 2300 && y < 2450);
        if (inHole) {
            EXPECT_FALSE(coversPoint(polygon.get(), x, y)) << x << " " << y;
        } else {
            EXPECT_NEAR(topAt(polygon.get(), x, y),
                        w->getTerrainHeight(x, y) + RelativeAltitudeGeometry::terrainClearance, 0.02)
                << x << " " << y;
        }
    }
}
