#include "omvilib/scene/drapedshapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <osg/Geometry>

#include "omvilib/decoding/shapefileshapes.h"
#include "omvilib/world/drapecutter.h"
#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/world.h"
#include "support/covered_area.h"
#include "support/draped_pieces.h"
#include "support/local_data_files.h"
#include "support/recordingloader.h"
#include "support/tempdir.h"
#include "support/terrainfixtures.h"
#include "tools/shapefile.h"

namespace {

// Hills of 40 m on 100 m samples.
float hills(int col, int row) { return static_cast<float>(300 + 40 * std::sin(col * 1.7) * std::cos(row * 1.1)); }

class DrapeShapesTest : public testing::Test {
protected:
    void SetUp() override {
        const Shape field{
            "field",
            {{2100, 2100, 900}, {2100, 2500, 900}, {2500, 2500, 900}, {2500, 2100, 900}, {2100, 2100, 900}},
            {{{2150, 2150, 900}, {2250, 2150, 900}, {2250, 2250, 900}, {2150, 2250, 900}, {2150, 2150, 900}},
             {{2300, 2300, 900}, {2450, 2300, 900}, {2450, 2450, 900}, {2300, 2450, 900}, {2300, 2300, 900}}}};
        ASSERT_TRUE(writeShapefile(temp.file("field"), ShapeKind::PolygonZ, {field}));
        ASSERT_TRUE(writeShapefile(temp.file("road"), ShapeKind::PolyLine, {{"road", {{2050, 2620}, {2780, 2950}}}}));
    }

    // The file's shapes as the import reads and colours them, draped over the world.
    osg::ref_ptr<osg::Node> draped(const char* name) {
        osg::ref_ptr<osg::Node> shapes = readShapefileNode(temp.file(name));
        EXPECT_NE(shapes, nullptr) << name;
        if (!shapes) return nullptr;
        fillShapeRings(*shapes);
        colourShapes(*shapes);
        return drapeShapes(*shapes, w.get(), name);
    }

    TempDir temp;
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400), 0, hills);
};

}  // namespace

// A PolygonZ with two holes and a line become one draped node each, named after the file, and lie on the hills
// between their vertices, whatever heights the file gives them; the polygon still covers its outline less its holes.
TEST_F(DrapeShapesTest, ShapesLieOnTheTerrainWithTheirHolesOpen) {
    for (const char* name : {"field.shp", "road.shp"}) {
        osg::ref_ptr<osg::Node> node = draped(name);
        auto* layer = dynamic_cast<DrapedLayer*>(node.get());
        ASSERT_NE(layer, nullptr) << name;
        EXPECT_EQ(layer->getSource().getName(), name);
        settleDraping(w.get(), layer);
        EXPECT_GT(expectDrapedOnTerrain(w.get(), layer, 0, name), 0u) << name;
    }
    osg::ref_ptr<osg::Node> polygon = draped("field.shp");
    settleDraping(w.get(), polygon.get());
    EXPECT_NEAR(coveredAreaBelow(polygon.get()), 400.0 * 400 - 100 * 100 - 150 * 150, 1);
    // Along a line through the polygon and its holes, every 7 m: on the terrain, or open over a hole.
    for (double x = 2103; x < 2500; x += 7) {
        const double y = 2120 + (x - 2100) * 0.8;
        const bool inHole =
            (x > 2150 && x < 2250 && y > 2150 && y < 2250) || (x > 2300 && x < 2450 && y > 2300 && y < 2450);
        if (inHole) {
            EXPECT_FALSE(coversPoint(polygon.get(), x, y)) << x << " " << y;
        } else {
            EXPECT_NEAR(topAt(polygon.get(), x, y), drawnTerrainHeight(w.get(), x, y) + DrapeCutter::terrainClearance,
                        0.02)
                << x << " " << y;
        }
    }
}

// Shapefiles bring no light to their shapes: they are drawn unlit, in their colours.
TEST_F(DrapeShapesTest, ShapesAreDrawnUnlitInTheirColours) {
    for (const char* name : {"field.shp", "road.shp"}) {
        osg::ref_ptr<osg::Node> node = draped(name);
        auto* layer = dynamic_cast<DrapedLayer*>(node.get());
        ASSERT_NE(layer, nullptr) << name;
        ASSERT_FALSE(layer->getSource().getBatches().empty()) << name;
        for (const auto& batch : layer->getSource().getBatches()) {
            EXPECT_FALSE(batch.style.lit) << name;
            EXPECT_EQ(batch.state->getMode(GL_LIGHTING), osg::StateAttribute::OFF) << name;
        }
        for (const osg::Vec4ub& c : layer->getSource().getColours()) EXPECT_EQ(c, colourBytes(shapefileDefaultColour));
    }
}

// Without a world there is no terrain to lie on: the shapes stay as the file puts them.
TEST_F(DrapeShapesTest, WithoutAWorldTheShapesStayAsTheFilePutsThem) {
    osg::ref_ptr<osg::Node> shapes = readShapefileNode(temp.file("road.shp"));
    ASSERT_NE(shapes, nullptr);
    EXPECT_EQ(drapeShapes(*shapes, nullptr, "road.shp"), shapes);
}
