#include "omvilib/decoding/shapefileshapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <string>
#include <vector>

#include "omvilib/decoding/decodeserver.h"
#include "support/covered_area.h"
#include "support/tempdir.h"
#include "tools/shapefile.h"

namespace {

std::vector<ShapePoint> closedSquare(double x0, double y0, double side, bool clockwise, double z = 0) {
    std::vector<ShapePoint> ring = {{x0, y0, z}, {x0 + side, y0, z}, {x0 + side, y0 + side, z}, {x0, y0 + side, z}};
    if (clockwise) std::reverse(ring.begin(), ring.end());
    ring.push_back(ring.front());
    return ring;
}

bool inside(double x, double y, double x0, double y0, double side) {
    return x > x0 && x < x0 + side && y > y0 && y < y0 + side;
}

class GeometryList : public osg::NodeVisitor {
public:
    GeometryList() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override { geometries.push_back(&g); }
    std::vector<osg::Geometry*> geometries;
};

}  // namespace

// A field with a courtyard and a yard beside it, written with rings wound as the format says (outer clockwise,
// holes counter-clockwise) and the other way round: as a Polygon and as a PolygonZ, seen from above, a point is
// covered exactly where it lies in the field and outside both holes. The points lie off the lines between corners,
// where a ray may slip between two triangles.
TEST(ShapefileShapes, HolesStayOpenInPolygonsWithAndWithoutHeights) {
    for (ShapeKind kind : {ShapeKind::Polygon, ShapeKind::PolygonZ}) {
        for (bool formatWinding : {true, false}) {
            TempDir temp;
            const double z = kind == ShapeKind::PolygonZ ? 12 : 0;
            Shape field{"njiva", closedSquare(500, 500, 300, formatWinding, z)};
            field.moreParts = {closedSquare(600, 600, 100, !formatWinding, z),
                               closedSquare(520, 720, 40, !formatWinding, z)};
            ASSERT_TRUE(writeShapefile(temp.file("njiva"), kind, {field}));
            osg::ref_ptr<osg::Node> shapes = readShapefileHere(temp.file("njiva.shp"));
            ASSERT_TRUE(shapes);
            const std::string what =
                std::to_string(static_cast<int>(kind)) + (formatWinding ? " format winding" : " reversed");
            for (double x = 485.3; x < 820; x += 10) {
                for (double y = 484.6; y < 820; y += 10) {
                    const bool covered =
                        inside(x, y, 500, 500, 300) && !inside(x, y, 600, 600, 100) && !inside(x, y, 520, 720, 40);
                    EXPECT_EQ(coversPoint(shapes.get(), x, y), covered) << what << " at " << x << "," << y;
                }
            }
        }
    }
}

// A concave ring with heights is filled as it runs, not as a fan from its first point.
TEST(ShapefileShapes, ConcaveRingsWithHeightsAreFilledAsTheyRun) {
    TempDir temp;
    // An L whose notch the fan from its first point, (300, 100), would cover.
    const std::vector<ShapePoint> l = {{300, 100, 5}, {300, 0, 5},   {0, 0, 5},    {0, 300, 5},
                                       {100, 300, 5}, {100, 100, 5}, {300, 100, 5}};
    ASSERT_TRUE(writeShapefile(temp.file("kot"), ShapeKind::PolygonZ, {{"kot", l}}));
    osg::ref_ptr<osg::Node> shapes = readShapefileHere(temp.file("kot.shp"));
    ASSERT_TRUE(shapes);
    for (double x = 5.3; x < 300; x += 10)
        for (double y = 4.6; y < 300; y += 10)
            EXPECT_EQ(coversPoint(shapes.get(), x, y), x < 100 || y < 100) << x << "," << y;
}

// Shapes that bring no colour get the default one, and none is lit: nothing drawn before them shows through.
TEST(ShapefileShapes, ShapesWithoutColoursGetTheDefaultUnlit) {
    TempDir temp;
    ASSERT_TRUE(writeShapefile(temp.file("ceste"), ShapeKind::PolyLine,
                               {{"a", {{0, 0}, {100, 50}}}, {"b", {{0, 100}, {100, 150}, {200, 100}}}}));
    osg::ref_ptr<osg::Node> shapes = readShapefileHere(temp.file("ceste.shp"));
    ASSERT_TRUE(shapes);
    ASSERT_NE(shapes->getStateSet(), nullptr);
    EXPECT_EQ(shapes->getStateSet()->getMode(GL_LIGHTING) & osg::StateAttribute::ON, 0u);
    GeometryList list;
    shapes->accept(list);
    ASSERT_EQ(list.geometries.size(), 2u);
    for (osg::Geometry* g : list.geometries) {
        const auto* colours = dynamic_cast<const osg::Vec4Array*>(g->getColorArray());
        ASSERT_NE(colours, nullptr);
        EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
        EXPECT_EQ((*colours)[0], shapefileDefaultColour);
    }
}
