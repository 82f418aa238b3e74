// Shapefiles of our own writer, read back by the scene library's shapefile plug-in.
#include "tools/shapefile.h"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/NodeVisitor>

#include "support/local_data_files.h"
#include "support/tempdir.h"

namespace {

// Every vertex of every geometry under a node, in world coordinates of the file.
class VertexCollector : public osg::NodeVisitor {
public:
    // TRAVERSE_ALL_CHILDREN makes the visitor reach every drawable, however deep under the node it
    // lies.
    VertexCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    // Drawables that are not geometries are neither counted nor collected. Vertices are taken from
    // single- or double-precision arrays, and doubles are narrowed to floats.
    void apply(osg::Drawable& drawable) override {
        const osg::Geometry* geometry = drawable.asGeometry();
        if (!geometry) return;
        ++geometries;
        const auto* v = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
        if (v) vertices.insert(vertices.end(), v->begin(), v->end());
        const auto* d = dynamic_cast<const osg::Vec3dArray*>(geometry->getVertexArray());
        if (d)
            for (const osg::Vec3d& p : *d) vertices.push_back(p);
    }
    int geometries = 0;
    std::vector<osg::Vec3> vertices;
};

// Matches within 0.1. Floats near 520000 are 0.0625 apart, so rounding of the shapefile
// coordinates still matches.
bool hasVertex(const std::vector<osg::Vec3>& vertices, const osg::Vec3& want) {
    for (const osg::Vec3& v : vertices)
        if ((v - want).length() < 0.1f) return true;
    return false;
}

}  // namespace

TEST(Shapefile, LinesAndPolygonsReadBack) {
    const struct {
        ShapeKind kind;
        std::vector<Shape> shapes;
    } cases[] = {
        {ShapeKind::PolyLine,
         {{"Dolinska cesta", {{519300, 80820}, {519600, 80850}, {519900, 80830}}},
          {"Pot", {{519700, 80840}, {519780, 81060}}}}},
        {ShapeKind::Polygon, {{"Njiva", {{520000, 81000}, {520100, 81000}, {520100, 81100}, {520000, 81000}}}}},
    };
    for (const auto& c : cases) {
        TempDir temp;
        // writeShapefile gets the base name, and the reader is given the .shp file it produced.
        ASSERT_TRUE(writeShapefile(temp.file("oblike"), c.kind, c.shapes));
        osg::ref_ptr<osg::Node> node = readShapefileNode(temp.file("oblike.shp"));
        ASSERT_TRUE(node);
        VertexCollector collector;
        node->accept(collector);
        // The plug-in must give one geometry per shape.
        EXPECT_EQ(collector.geometries, static_cast<int>(c.shapes.size()));
        for (const Shape& shape : c.shapes)
            for (const ShapePoint& p : shape.points)
                EXPECT_TRUE(hasVertex(collector.vertices, osg::Vec3(p.x, p.y, 0))) << shape.name << " " << p.x;
    }
}

TEST(Shapefile, AShapeWithoutPointsWritesNothing) {
    TempDir temp;
    // Both a shape with no points and an empty list make the writer fail, and reading the .shp
    // path afterwards gives no content.
    EXPECT_FALSE(writeShapefile(temp.file("prazno"), ShapeKind::PolyLine, {{"nic", {}}}));
    EXPECT_FALSE(writeShapefile(temp.file("prazno"), ShapeKind::PolyLine, {}));
    EXPECT_EQ(readFile(temp.file("prazno.shp")), "");
}
