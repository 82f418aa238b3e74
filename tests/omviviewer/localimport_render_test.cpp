// Imports drawn together under Xvfb: each keeps the colour it has when drawn alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <osg/PolygonMode>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/decoding/shapefileshapes.h"
#include "omviviewer/localimport.h"
#include "support/draped_pieces.h"
#include "support/flat_world.h"
#include "support/local_data_files.h"
#include "support/offscreen_render.h"
#include "support/recording_local_scene.h"
#include "support/tempdir.h"
#include "tools/shapefile.h"

namespace {

// Size in pixels of every rendered image, and the height of the flat world, which draw() also aims
// the camera at.
constexpr int width = 320, height = 240;
constexpr float ground = 300;
// A shade this far apart in any channel is another colour.
constexpr float colourTolerance = 3.0f / 255;

std::string kmlPlacemark(const std::string& colour, const std::string& geometry) {
    return "<kml><Document><Style id=\"s\"><PolyStyle><color>" + colour + "</color></PolyStyle><LineStyle><color>" +
           colour + "</color><width>3</width></LineStyle></Style><Placemark><styleUrl>#s</styleUrl>" + geometry +
           "</Placemark></Document></kml>\n";
}

// Compares red, green and blue only, so alpha is ignored; each channel may differ by up to 3/255,
// about 0.0118, so 0.50 against 0.51 counts as the same colour and 0.50 against 0.52 does not.
bool sameColour(const osg::Vec4& a, const osg::Vec4& b) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i] - b[i]) > colourTolerance) return false;
    return true;
}

// Reads the four bytes at column x, row y as red, green, blue and alpha and scales them to 0..1,
// so a byte of 255 becomes 1.0.
osg::Vec4 pixel(const osg::Image* image, int x, int y) {
    const unsigned char* p = image->data(x, y);
    return osg::Vec4(p[0], p[1], p[2], p[3]) / 255.0f;
}

// Members are built in declaration order, and the scene is handed the flat world's node, so flat
// must stay declared before scene.
class LocalImportRender : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
        // A closed ring whose last point repeats the first: a 100 by 100 square from (400, 450) to
        // (500, 550).
        const std::vector<osg::Vec2d> field = {{400, 450}, {500, 450}, {500, 550}, {400, 550}, {400, 450}};
        std::vector<ShapePoint> ring;
        for (const osg::Vec2d& p : field) ring.push_back({p.x(), p.y()});
        ASSERT_TRUE(writeShapefile(temp.file("polje"), ShapeKind::Polygon, {{"polje", ring}}));
        // Two roads at y 580 and y 420, each from x 380 to 620, lying above and below the field
        // and apart from the KML lines at y 440 and 560.
        ASSERT_TRUE(writeShapefile(temp.file("ceste"), ShapeKind::PolyLine,
                                   {{"cesta", {{380, 580}, {620, 580}}}, {"pot", {{380, 420}, {620, 420}}}}));
        // An orange square beside the field, x 520 to 620, with 310, ten above the ground of 300,
        // passed to kmlTuples.
        const std::string orangeField = "<Polygon><outerBoundaryIs><LinearRing><coordinates>" +
                                        kmlTuples({{520, 450}, {620, 450}, {620, 550}, {520, 550}, {520, 450}}, 310) +
                                        "</coordinates></LinearRing></outerBoundaryIs></Polygon>";
        // A KML line from x 380 to 620 at the given y, with settings such as extrude placed before
        // its coordinates.
        const auto line = [](double y, const char* settings) {
            return std::string("<LineString>") + settings + "<coordinates>" + kmlTuples({{380, y}, {620, y}}, 310) +
                   "</coordinates></LineString>";
        };
        ASSERT_TRUE(writeFile(temp.file("oranzna.kml"), kmlPlacemark("ff0080ff", orangeField)));
        ASSERT_TRUE(writeFile(temp.file("zelena.kml"), kmlPlacemark("ff00ff00", line(440, ""))));
        ASSERT_TRUE(writeFile(temp.file("modra.kml"), kmlPlacemark("ffff4000", line(560, "<extrude>1</extrude>"))));
    }

    // The import, with what it drapes laid on the terrain.
    osg::ref_ptr<osg::Node> import(const char* name) {
        // A failed import marks the test failed and returns a null node; draping is settled only
        // on a valid node.
        osg::ref_ptr<osg::Node> node = importHere(temp.file(name), scene);
        EXPECT_TRUE(node.valid()) << name;
        if (node.valid()) settleDraping(flat.world.get(), node.get());
        return node;
    }

    // The imports drawn in this order under the viewer's lighting, seen from the south-west above; the wireframe
    // key's mode when asked for.
    osg::ref_ptr<osg::Image> draw(const std::vector<osg::Node*>& imports, bool wireframe) {
        // A new root per call keeps the state set here out of every other image; OVERRIDE makes
        // the line polygon mode win over any mode the imports set themselves.
        osg::ref_ptr<osg::Group> root = new osg::Group;
        osg::StateSet* ss = root->getOrCreateStateSet();
        for (GLenum mode : {GL_LIGHTING, GL_LIGHT0, GL_NORMALIZE}) ss->setMode(mode, osg::StateAttribute::ON);
        if (wireframe)
            ss->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
                                     osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
        for (osg::Node* node : imports) root->addChild(node);
        // Eye at (450, 250, 700), aimed at (500, 500, ground), near the middle of the imported
        // shapes.
        osg::ref_ptr<osg::Image> image =
            renderOffscreen(root.get(), osg::Vec3d(450, 250, 700), osg::Vec3d(500, 500, ground), width, height);
        EXPECT_TRUE(image.valid()) << "no graphics context on the display";
        return image;
    }

    TempDir temp;
    FlatWorld flat{ground};
    RecordingLocalScene scene{flat.world.get()};
};

}  // namespace

// Where an import shows alone and the others do not, it shows in the same colour when the others are drawn before
// it: a shapefile polygon and shapefile lines (in the default colour) and an extruded KML line after an orange KML
// polygon and lines of other colours, filled and in the wireframe key's mode.
TEST_F(LocalImportRender, AnImportKeepsItsColourWhateverWasDrawnBefore) {
    // Each file is imported once, and the same nodes are then drawn under every root.
    osg::ref_ptr<osg::Node> field = import("polje.shp"), roads = import("ceste.shp");
    osg::ref_ptr<osg::Node> orange = import("oranzna.kml"), green = import("zelena.kml"), blue = import("modra.kml");
    ASSERT_TRUE(field && roads && orange && green && blue);
    // before lists what is drawn ahead of watched; defaultColour says whether watched must show in
    // shapefileDefaultColour.
    const struct {
        const char* what;
        osg::Node* watched;
        std::vector<osg::Node*> before;
        bool defaultColour;
    } cases[] = {
        {"shapefile polygon", field.get(), {orange.get(), green.get()}, true},
        {"shapefile lines", roads.get(), {green.get(), orange.get(), blue.get()}, true},
        {"extruded KML line", blue.get(), {orange.get(), field.get()}, false},
    };
    for (const auto& c : cases) {
        for (bool wireframe : {false, true}) {
            const std::string what = std::string(c.what) + (wireframe ? " in wireframe" : "");
            // Four images per pass: background only, watched alone, the others alone, and all of
            // them with watched last.
            osg::ref_ptr<osg::Image> empty = draw({}, wireframe);
            osg::ref_ptr<osg::Image> alone = draw({c.watched}, wireframe);
            osg::ref_ptr<osg::Image> others = draw(c.before, wireframe);
            std::vector<osg::Node*> all = c.before;
            all.push_back(c.watched);
            osg::ref_ptr<osg::Image> together = draw(all, wireframe);
            ASSERT_TRUE(empty && alone && others && together);
            int shown = 0, kept = 0, defaulted = 0;
            for (int x = 0; x < width; ++x) {
                for (int y = 0; y < height; ++y) {
                    const osg::Vec4 background = pixel(empty.get(), x, y);
                    // Only pixels where watched alone differs from the background and the others
                    // alone match it are counted, so overlap with the others never enters the
                    // comparison.
                    if (sameColour(pixel(alone.get(), x, y), background) ||
                        !sameColour(pixel(others.get(), x, y), background))
                        continue;
                    ++shown;
                    if (sameColour(pixel(together.get(), x, y), pixel(alone.get(), x, y))) ++kept;
                    if (sameColour(pixel(alone.get(), x, y), shapefileDefaultColour)) ++defaulted;
                }
            }
            // More than 50 pixels are required, so a case cannot pass with almost nothing shown.
            EXPECT_GT(shown, 50) << what;
            EXPECT_EQ(kept, shown) << what;
            // Only the shapefile cases check the default colour; the KML line carries the colour
            // of its own style.
            if (c.defaultColour) {
                EXPECT_EQ(defaulted, shown) << what;
            }
        }
    }
}
