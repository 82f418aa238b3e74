#include "loaders/kml/kmlloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <osg/Geode>
#include <osg/LineWidth>
#include <osg/PolygonMode>
#include <osg/ShapeDrawable>
#include <osg/Transform>
#include <random>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/base/jobprogress.h"
#include "omvilib/scene/outlinecrossing.h"
#include "omvilib/world/drapecutter.h"
#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/layerset.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"
#include "support/comma_locale.h"
#include "support/covered_area.h"
#include "support/draped_pieces.h"
#include "support/local_data_files.h"
#include "support/log_lines.h"
#include "support/recordingloader.h"
#include "support/tempdir.h"
#include "support/terrainfixtures.h"
#include "support/utf_encodings.h"

namespace {

// WGS84 lon 15, lat 46 in Gauss-Krueger metres.
const osg::Vec3 known(500370.87f, 95090.54f, 0);
const float gkTolerance = 0.05f;  // float vertices at these magnitudes

struct Read {
    osg::ref_ptr<osg::Group> group;
    std::string out;             // standard output
    std::string log;             // standard error
    size_t placed = 0, far = 0;  // coordinate tuples in the world and far outside it
    std::string error, cutShort;
};

// Reads a KML file with the given text, capturing what the loader prints.
Read readKml(const std::string& text, World* world = nullptr, JobProgress* progress = nullptr) {
    TempDir dir;
    const std::string file = dir.file("doc.kml");
    EXPECT_TRUE(writeFile(file, text));
    KMLLoader loader;
    loader.setWorldReference(world);
    loader.setProgress(progress);
    Read r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    r.group = loader.readFile(file.c_str());
    r.placed = loader.getPlacedCoordinates();
    r.far = loader.getFarCoordinates();
    r.error = loader.getError();
    r.cutShort = loader.getCutShort();
    fflush(stdout);
    r.log = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

std::string kml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n" + body +
           "\n</kml>\n";
}

// The geodes below node, in depth-first order.
void collectGeodes(osg::Node* node, std::vector<osg::Geode*>& out) {
    if (osg::Geode* g = node->asGeode()) {
        out.push_back(g);
        return;
    }
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) collectGeodes(group->getChild(i), out);
}

std::vector<osg::Geode*> geodesOf(osg::Node* node) {
    std::vector<osg::Geode*> out;
    if (node) collectGeodes(node, out);
    return out;
}

// Where the point symbols below node stand, in depth-first order: each is a transform over a sphere round the
// origin.
void collectSymbolCentres(osg::Node* node, std::vector<osg::Vec3d>& out) {
    if (osg::Transform* t = node->asTransform()) {
        auto* sphere = dynamic_cast<osg::Sphere*>(t->getChild(0)->asGeode()->getDrawable(0)->getShape());
        osg::Matrixd toWorld;
        t->computeLocalToWorldMatrix(toWorld, nullptr);
        if (sphere) out.push_back(osg::Vec3d(sphere->getCenter()) * toWorld);
        return;
    }
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) collectSymbolCentres(group->getChild(i), out);
}

std::vector<osg::Vec3d> symbolCentres(osg::Node* node) {
    std::vector<osg::Vec3d> out;
    if (node) collectSymbolCentres(node, out);
    return out;
}

const osg::Vec3Array& verticesOf(const osg::Drawable* d) {
    return *static_cast<const osg::Vec3Array*>(d->asGeometry()->getVertexArray());
}

osg::Vec4 colourOf(const osg::Drawable* d) {
    if (auto* s = dynamic_cast<const osg::ShapeDrawable*>(d)) return s->getColor();
    return (*static_cast<const osg::Vec4Array*>(d->asGeometry()->getColorArray()))[0];
}

bool isTransparent(const osg::Drawable* d) {
    const osg::StateSet* ss = d->getStateSet();
    return ss && ss->getRenderingHint() == osg::StateSet::TRANSPARENT_BIN &&
           (ss->getMode(GL_BLEND) & osg::StateAttribute::ON);
}

std::string placemark(const std::string& inner) { return "<Placemark>" + inner + "</Placemark>"; }

// The draped node of a file's group (its last child), or null.
DrapedLayer* drapedOf(osg::Group* group) {
    if (!group || group->getNumChildren() == 0) return nullptr;
    return dynamic_cast<DrapedLayer*>(group->getChild(group->getNumChildren() - 1));
}

// Primitives of a kind in a draped source.
size_t countOf(const DrapedSource& source, DrapedSource::Shape shape) {
    size_t n = 0;
    for (const auto& p : source.getPrimitives()) n += p.shape == shape;
    return n;
}

const char* const square =
    "<Polygon><outerBoundaryIs><LinearRing><coordinates>15,46 15.01,46 15.01,46.01 15,46.01 15,46"
    "</coordinates></LinearRing></outerBoundaryIs></Polygon>";

// Draped geometry lies on the terrain: a little above it (so as not to be hidden in it), never more than this.
constexpr double onTheGround = 1.0;

}  // namespace

TEST(KMLLoader, BuildsOneGroupPerContainerNamedByItsName) {
    Read r =
        readKml(kml("<Document><name>Doc</name><Folder><name>Trips</name>"
                    "<Placemark><name>Hut</name><Point><coordinates>15,46,300</coordinates></Point></Placemark>"
                    "<Placemark><name>Path</name><description>a <b>walk</b></description><LineString>"
                    "<coordinates>15,46,10 15.01,46,20</coordinates></LineString></Placemark>"
                    "<Placemark>" +
                    std::string(square) + "</Placemark></Folder></Document>"));
    ASSERT_NE(r.group, nullptr);
    ASSERT_EQ(r.group->getNumChildren(), 1u);
    osg::Group* doc = r.group->getChild(0)->asGroup();
    EXPECT_EQ(doc->getName(), "Doc");
    osg::Group* folder = doc->getChild(0)->asGroup();
    EXPECT_EQ(folder->getName(), "Trips");
    ASSERT_EQ(folder->getNumChildren(), 3u);
    EXPECT_EQ(folder->getChild(0)->getName(), "Hut");
    EXPECT_EQ(folder->getChild(1)->getName(), "Path");

    std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
    ASSERT_EQ(geodes.size(), 3u);
    auto* sphere = dynamic_cast<osg::Sphere*>(geodes[0]->getDrawable(0)->getShape());
    ASSERT_NE(sphere, nullptr);
    const osg::Vec3d centre = symbolCentres(r.group.get()).at(0);
    EXPECT_NEAR(centre.x(), known.x(), gkTolerance);
    EXPECT_NEAR(centre.y(), known.y(), gkTolerance);
    EXPECT_EQ(centre.z(), 300);
    EXPECT_EQ(sphere->getRadius(), 5);
    EXPECT_EQ(colourOf(geodes[0]->getDrawable(0)), osg::Vec4(1, 0.25f, 0.25f, 1));

    const osg::Drawable* line = geodes[1]->getDrawable(0);
    ASSERT_NE(line->asGeometry(), nullptr);
    const osg::Vec3Array& v = verticesOf(line);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0].x(), known.x(), gkTolerance);
    EXPECT_NEAR(v[0].y(), known.y(), gkTolerance);
    EXPECT_EQ(v[0].z(), 10);
    EXPECT_EQ(v[1].z(), 20);
    EXPECT_EQ(line->asGeometry()->getPrimitiveSet(0)->getMode(), GL_LINE_STRIP);
    EXPECT_EQ(colourOf(line), osg::Vec4(0.75f, 1, 0.5f, 1));
    const auto* mode =
        dynamic_cast<const osg::PolygonMode*>(line->getStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->getMode(osg::PolygonMode::BACK), osg::PolygonMode::LINE);

    const osg::Geometry* polygon = geodes[2]->getDrawable(0)->asGeometry();
    EXPECT_EQ(verticesOf(polygon).size(), 5u);
    // The tessellator has turned the outline into triangles.
    EXPECT_NE(polygon->getPrimitiveSet(0)->getMode(), GL_POLYGON);
    EXPECT_NE(polygon->getNormalArray(), nullptr);
}

TEST(KMLLoader, PolygonColourComesFromTheStyleCurrentWhenItIsRead) {
    const std::string greenStyle = "<Style id=\"green\"><PolyStyle><color>7f00ff00</color></PolyStyle></Style>";
    const osg::Vec4 green(0, 1, 0, 127 / 255.0f), fallback(0.5f, 0.5f, 1, 1);
    const struct {
        const char* what;
        std::string body;
        osg::Vec4 want;
        bool transparent;
        bool defaultNote;
    } cases[] = {
        {"style url", greenStyle + placemark("<styleUrl>#green</styleUrl>" + std::string(square)), green, true, false},
        {"no style", placemark(square), fallback, false, true},
        {"unknown url", greenStyle + placemark("<styleUrl>#blue</styleUrl>" + std::string(square)), fallback, false,
         true},
        {"style after geometry", greenStyle + placemark(std::string(square) + "<styleUrl>#green</styleUrl>"), fallback,
         false, true},
        {"no color",
         "<Style id=\"s\"><PolyStyle/></Style>" + placemark("<styleUrl>#s</styleUrl>" + std::string(square)),
         osg::Vec4(0, 0, 0, 0), true, false},
        {"upper-case digits",
         "<Style id=\"s\"><PolyStyle><color>FF0000FF</color></PolyStyle></Style>" +
             placemark("<styleUrl>#s</styleUrl>" + std::string(square)),
         osg::Vec4(1, 0, 0, 1), false, false},
        {"short colour",
         "<Style id=\"s\"><PolyStyle><color>ff</color></PolyStyle></Style>" +
             placemark("<styleUrl>#s</styleUrl>" + std::string(square)),
         osg::Vec4(0, 0, 0, 1), false, false},
        {"ids differ in case",
         greenStyle + "<Style id=\"GREEN\"><PolyStyle><color>ff0000ff</color></PolyStyle></Style>" +
             placemark("<styleUrl>#green</styleUrl>" + std::string(square)),
         osg::Vec4(1, 0, 0, 1), false, false},
        {"inline style",
         placemark("<Style><PolyStyle><color>ffff0000</color></PolyStyle></Style>" + std::string(square)),
         osg::Vec4(0, 0, 1, 1), false, false},
        {"style map",
         greenStyle +
             "<StyleMap id=\"m\"><Pair><key>highlight</key><styleUrl>#x</styleUrl></Pair>"
             "<Pair><key>normal</key><styleUrl>#green</styleUrl></Pair></StyleMap>" +
             placemark("<styleUrl>#m</styleUrl>" + std::string(square)),
         green, true, false},
        {"style map before its style",
         "<StyleMap id=\"m\"><Pair><key>normal</key><styleUrl>#green</styleUrl></Pair></StyleMap>" + greenStyle +
             placemark("<styleUrl>#m</styleUrl>" + std::string(square)),
         fallback, false, true},
    };
    for (const auto& c : cases) {
        Read r = readKml(kml("<Document>" + c.body + "</Document>"));
        std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        ASSERT_EQ(geodes.size(), 1u) << c.what;
        const osg::Drawable* polygon = geodes[0]->getDrawable(0);
        const osg::Vec4 got = colourOf(polygon);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.what << " component " << i;
        EXPECT_EQ(isTransparent(polygon), c.transparent) << c.what;
        EXPECT_EQ(r.out, c.defaultNote ? "parsePolygon:PolyColour:using Default colour\n" : "") << c.what;
    }
}

TEST(KMLLoader, LineStyleGivesColourAndWidth) {
    Read r = readKml(kml("<Style id=\"l\"><LineStyle><color>80ffffff</color><width>3.5</width></LineStyle></Style>" +
                         placemark("<styleUrl>#l</styleUrl><LineString><coordinates>15,46 15.01,46</coordinates>"
                                   "</LineString>")));
    std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
    ASSERT_EQ(geodes.size(), 1u);
    const osg::Drawable* line = geodes[0]->getDrawable(0);
    EXPECT_NEAR(colourOf(line).a(), 128 / 255.0f, 1e-6);
    EXPECT_TRUE(isTransparent(line));
    const auto* width =
        dynamic_cast<const osg::LineWidth*>(line->getStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->getWidth(), 3.5f);
}

TEST(KMLLoader, CoordinateTuplesUntilTheFirstThatIsNotOne) {
    const struct {
        std::string text;
        std::vector<float> heights;
    } cases[] = {
        {"15,46,10 15.01,46,20", {10, 20}},
        {"\n\t15,46\n15.01,46.01\r\n ", {0, 0}},
        {"15,46,10 15.01 15.02,46", {10}},
        {"15,46,10 abc,46 15.02,46", {10}},
        {"15,46,5 15.01,nan", {5}},
        {"15,46,inf", {}},
        {"15,46,1,2", {}},
        {"15;46", {}},
        // However long the text, it is read whole.
        {std::string(40000, ' ') + "15,46", {0}},
    };
    for (const auto& c : cases) {
        Read r = readKml(kml(placemark("<LineString><coordinates>" + c.text + "</coordinates></LineString>")));
        std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        std::vector<float> heights;
        if (!geodes.empty()) {
            for (const osg::Vec3& p : verticesOf(geodes[0]->getDrawable(0))) heights.push_back(p.z());
        }
        EXPECT_EQ(heights, c.heights) << c.text.substr(0, 40);
    }
}

TEST(KMLLoader, NumbersAreReadInTheCLocale) {
    locale_t comma = commaDecimalLocale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma can be built here";
    locale_t previous = uselocale(comma);
    Read r = readKml(kml(placemark("<LineString><coordinates>15.0,46.0,12.5 15.01,46,0</coordinates></LineString>")));
    uselocale(previous);
    std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
    ASSERT_EQ(geodes.size(), 1u);
    const osg::Vec3Array& v = verticesOf(geodes[0]->getDrawable(0));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0].x(), known.x(), gkTolerance);
    EXPECT_EQ(v[0].z(), 12.5f);
}

TEST(KMLLoader, GroundRelativeGeometryIsDrapedOnTheTerrain) {
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    std::string coords;
    for (const Coords::GaussKr& p : {Coords::GaussKr(2100, 2100), {2300, 2100}, {2300, 2300}}) {
        char tuple[80];
        snprintf(tuple, sizeof tuple, "%.9f,%.9f,10 ", p.toWGS84().longit, p.toWGS84().latit);
        coords += tuple;
    }
    const struct {
        const char* settings;
        float z;
    } cases[] = {
        {"<altitudeMode>clampToGround</altitudeMode>", 300.5f},
        {"<tessellate>1</tessellate>", 300.5f},
        {"<altitudeMode>relativeToGround</altitudeMode>", 310.5f},
        {"<altitudeMode>absolute</altitudeMode>", 10},
        // KML's default where a geometry names no mode (or a mode KML does not define).
        {"", 300.5f},
        {"<altitudeMode>ClampToGround</altitudeMode>", 300.5f},
        {"<altitudeMode> clampToGround</altitudeMode>", 300.5f},
        {"<altitudeMode>absolute</altitudeMode><altitudeMode>onTheSea</altitudeMode>", 10},
    };
    for (const auto& c : cases) {
        for (const char* kind : {"LineString", "Polygon"}) {
            const std::string geometry = std::string(kind) == "LineString"
                                             ? std::string("<LineString>") + c.settings + "<coordinates>" + coords +
                                                   "</coordinates></LineString>"
                                             : std::string("<Polygon>") + c.settings +
                                                   "<outerBoundaryIs><LinearRing><coordinates>" + coords +
                                                   "</coordinates></LinearRing></outerBoundaryIs></Polygon>";
            Read r = readKml(kml(placemark(geometry)), world.get());
            const std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
            DrapedLayer* draped = drapedOf(r.group.get());
            // Geometry at its altitude keeps its own geode; draped geometry is the file's draped node.
            if (c.z == 10) {
                ASSERT_EQ(geodes.size(), 1u) << kind << c.settings;
                EXPECT_EQ(draped, nullptr) << kind << c.settings;
                for (const osg::Vec3& p : verticesOf(geodes[0]->getDrawable(0))) EXPECT_EQ(p.z(), 10) << kind;
                continue;
            }
            EXPECT_TRUE(geodes.empty()) << kind << c.settings;
            ASSERT_NE(draped, nullptr) << kind << c.settings;
            settleDraping(world.get(), draped);
            const std::vector<osg::Vec3> v = drapedVertices(draped);
            ASSERT_GE(v.size(), std::string(kind) == "LineString" ? 4u : 3u) << kind << c.settings;
            for (const osg::Vec3& p : v) EXPECT_NEAR(p.z(), c.z, 1e-3) << kind << c.settings;
        }
    }
}

// A point 30 m up over terrain at 300 m, plain and extruded, in tiles across the world: its symbol stands at 30
// (absolute), 330 (relative to the ground) or on the ground (clamped), the top of its extrusion with it (which reaches
// down to the terrain for a point relative to it, and is nothing for one clamped onto it), and both follow the terrain
// when the tile under them gets a fine model and loses it again.
TEST(KMLLoader, PointsStandByTheirAltitudeModeAndFollowTheTerrain) {
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    const struct {
        const char* mode;
        double above;  // the symbol's height above the terrain; NaN: at 30 whatever the terrain
    } cases[] = {
        // KML's default, clampToGround, where a point names no mode.
        {"", 0},
        {"<altitudeMode>absolute</altitudeMode>", NAN},
        {"<altitudeMode>relativeToGround</altitudeMode>", 30},
        {"<altitudeMode>clampToGround</altitudeMode>", 0},
    };
    const osg::Vec2d places[] = {{2500, 2500}, {1130, 3870}, {4410, 620}, {3999, 2001}};
    for (const auto& c : cases) {
        for (const osg::Vec2d& at : places) {
            for (bool extrude : {false, true}) {
                const Coords::WGS84 p = Coords::GaussKr(at.x(), at.y()).toWGS84();
                char point[400];
                snprintf(point, sizeof point, "<Point>%s%s<coordinates>%.9f,%.9f,30</coordinates></Point>",
                         extrude ? "<extrude>1</extrude>" : "", c.mode, p.longit, p.latit);
                Read r = readKml(kml("<Style id=\"s\"/>" + placemark("<styleUrl>#s</styleUrl>" + std::string(point))),
                                 world.get());
                const std::string what = std::string(c.mode) + (extrude ? " extruded at " : " at ") +
                                         std::to_string(at.x()) + "," + std::to_string(at.y());
                osg::ref_ptr<Quad> tile = world->getQuad(at.x(), at.y());
                ASSERT_NE(tile, nullptr) << what;
                for (double terrain : {300.0, 320.0, 300.0}) {
                    if (terrain == 320) {
                        tile->setFine(flatFineModel(tile->getBase().x, tile->getBase().y, 10, 32, 320).get());
                    } else {
                        tile->clearFine();
                    }
                    settleDraping(world.get(), r.group.get());
                    const double want = std::isnan(c.above) ? 30 : terrain + c.above;
                    const std::vector<osg::Vec3d> centres = symbolCentres(r.group.get());
                    ASSERT_EQ(centres.size(), 1u) << what;
                    EXPECT_NEAR(centres[0].x(), at.x(), gkTolerance) << what;
                    EXPECT_NEAR(centres[0].y(), at.y(), gkTolerance) << what;
                    EXPECT_NEAR(centres[0].z(), want, 1e-3) << what << " over " << terrain;
                    if (!extrude) continue;
                    DrapedLayer* draped = drapedOf(r.group.get());
                    if (std::isnan(c.above)) {
                        EXPECT_EQ(draped, nullptr) << what;
                        const std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
                        ASSERT_EQ(geodes.size(), 2u) << what;
                        const osg::Vec3Array& outline = verticesOf(geodes[1]->getDrawable(1));
                        EXPECT_EQ(outline[0].z(), want) << what;
                        continue;
                    }
                    if (c.above == 0) {
                        EXPECT_EQ(draped, nullptr) << what;
                        continue;
                    }
                    ASSERT_NE(draped, nullptr) << what;
                    const std::vector<osg::Vec3> post = drapedDrawing(draped).lines;
                    ASSERT_EQ(post.size(), 2u) << what << " over " << terrain;
                    EXPECT_NEAR(std::min(post[0].z(), post[1].z()), terrain, 1e-3) << what << " over " << terrain;
                    EXPECT_NEAR(std::max(post[0].z(), post[1].z()), want + DrapeCutter::terrainClearance, 1e-3)
                        << what << " over " << terrain;
                }
            }
        }
    }
}

TEST(KMLLoader, WithoutAWorldGroundRelativeGeometryKeepsItsHeights) {
    Read r = readKml(kml(placemark("<LineString><tessellate>1</tessellate><coordinates>15,46,7 15.01,46,7"
                                   "</coordinates></LineString>") +
                         placemark("<LineString><tessellate>1</tessellate><coordinates>15,46 15.01,46"
                                   "</coordinates></LineString>")));
    std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
    ASSERT_EQ(geodes.size(), 2u);
    for (const osg::Vec3& p : verticesOf(geodes[0]->getDrawable(0))) EXPECT_EQ(p.z(), 0);
    EXPECT_EQ(countLinesStartingWith(r.log, "Warning : "), 1) << r.log;
}

TEST(KMLLoader, ExtrusionBuildsAWallAndOutlinePerSegment) {
    const char* const ring = "15,46,10 15.01,46,10 15.01,46.01,10 15,46.01,10 15,46,10";
    const struct {
        std::string geometry;
        unsigned walls;
        int verticalEdges;
        bool point;  // its symbol is a geode of its own, before the geode of its extrusion
    } cases[] = {
        {"<LineString><extrude>1</extrude><coordinates>15,46,10 15.01,46,10 15.01,46.01,10 15,46.01,10"
         "</coordinates></LineString>",
         3, 4, false},
        {std::string("<Polygon><extrude>1</extrude><outerBoundaryIs><LinearRing><coordinates>") + ring +
             "</coordinates></LinearRing></outerBoundaryIs></Polygon>",
         5, 5, false},
        {"<Point><extrude>1</extrude><coordinates>15,46,10</coordinates></Point>", 1, 1, true},
        {"<LineString><extrude>1</extrude><coordinates>15,46,10</coordinates></LineString>", 0, 0, false},
        {"<LineString><extrude>0</extrude><coordinates>15,46,10 15.01,46,10</coordinates></LineString>", 0, 0, false},
    };
    for (const auto& c : cases) {
        Read r = readKml(kml("<Style id=\"s\"/>" + placemark("<styleUrl>#s</styleUrl>" + c.geometry)));
        std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        ASSERT_EQ(geodes.size(), c.point ? 2u : 1u) << c.geometry;
        // The geometry itself, then a wall and an outline per segment.
        const osg::Geode* walls = geodes.back();
        const unsigned first = c.point ? 0 : 1;
        ASSERT_EQ(walls->getNumDrawables(), first + 2 * c.walls) << c.geometry;
        int verticalEdges = 0;
        for (unsigned i = 0; i < c.walls; ++i) {
            const osg::Vec3Array& wall = verticesOf(walls->getDrawable(first + 2 * i));
            EXPECT_EQ(wall[2].z(), -300);
            const osg::Geometry* outline = walls->getDrawable(first + 1 + 2 * i)->asGeometry();
            EXPECT_EQ(outline->getPrimitiveSet(0)->getMode(), GL_LINES);
            const osg::Vec3Array& e = verticesOf(outline);
            for (unsigned k = 0; k + 1 < e.size(); k += 2)
                if (e[k].x() == e[k + 1].x() && e[k].y() == e[k + 1].y() && e[k + 1].z() == -300) ++verticalEdges;
        }
        EXPECT_EQ(verticalEdges, c.verticalEdges) << c.geometry;
    }
}

TEST(KMLLoader, PlacemarkContentsThatAreNotDrawn) {
    const struct {
        const char* what;
        std::string body;
        unsigned geodes;
        unsigned vertices;
    } cases[] = {
        {"visibility first", placemark("<visibility>1</visibility>" + std::string(square)), 0, 0},
        {"visibility after", placemark(std::string(square) + "<visibility>0</visibility>" + square), 1, 5},
        {"two-vertex ring",
         placemark("<Polygon><outerBoundaryIs><LinearRing><coordinates>15,46 15.1,46"
                   "</coordinates></LinearRing></outerBoundaryIs></Polygon>"),
         0, 0},
        {"empty ring", placemark("<Polygon><outerBoundaryIs><LinearRing/></outerBoundaryIs></Polygon>"), 0, 0},
        {"multi geometry",
         placemark("<MultiGeometry><Point><coordinates>15,46</coordinates></Point>" + std::string(square) +
                   "</MultiGeometry>"),
         2, 0},
    };
    for (const auto& c : cases) {
        Read r = readKml(kml(c.body));
        ASSERT_NE(r.group, nullptr) << c.what;
        ASSERT_EQ(r.group->getNumChildren(), 1u) << c.what;
        std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        EXPECT_EQ(geodes.size(), c.geodes) << c.what;
        if (c.vertices && !geodes.empty()) {
            EXPECT_EQ(verticesOf(geodes[0]->getDrawable(0)).size(), c.vertices) << c.what;
        }
    }
}

namespace {

// "lon,lat,alt" tuples of a ring of Gauss-Krueger points, closed back to its first.
std::string gkRing(std::vector<osg::Vec2d> points, double alt = 0) {
    points.push_back(points.front());
    return kmlTuples(points, alt);
}

std::vector<osg::Vec2d> gkSquare(double x0, double y0, double side, bool clockwise) {
    std::vector<osg::Vec2d> square = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    if (clockwise) std::reverse(square.begin(), square.end());
    return square;
}

std::string boundary(const char* which, const std::vector<osg::Vec2d>& ring, double alt = 0) {
    return std::string("<") + which + "><LinearRing><coordinates>" + gkRing(ring, alt) +
           "</coordinates></LinearRing></" + which + ">";
}

}  // namespace

// A courtyard and a yard beside it, each wound either way, stay open: seen from above, a point is covered
// exactly where it lies inside the outer ring and outside both holes, absolute or laid on the terrain, extruded or
// not; the courtyard's walls stand round it.
TEST(KMLLoader, InnerBoundariesAreHoles) {
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    const struct {
        const char* settings;
        bool outerClockwise, holesClockwise;
    } cases[] = {
        {"<altitudeMode>absolute</altitudeMode>", false, true},
        {"<altitudeMode>absolute</altitudeMode>", true, true},
        {"<altitudeMode>clampToGround</altitudeMode>", false, false},
        // KML's default: on the terrain.
        {"", true, false},
        {"<extrude>1</extrude><altitudeMode>relativeToGround</altitudeMode>", true, false},
    };
    for (const auto& c : cases) {
        const std::string polygon = std::string("<Polygon>") + c.settings +
                                    boundary("outerBoundaryIs", gkSquare(2100, 2100, 300, c.outerClockwise), 20) +
                                    boundary("innerBoundaryIs", gkSquare(2200, 2200, 100, c.holesClockwise), 20) +
                                    boundary("innerBoundaryIs", gkSquare(2120, 2320, 40, c.holesClockwise), 20) +
                                    "</Polygon>";
        Read r = readKml(kml("<Style id=\"s\"/>" + placemark("<styleUrl>#s</styleUrl>" + polygon)), world.get());
        const std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        DrapedLayer* draped = drapedOf(r.group.get());
        const bool extruded = std::string(c.settings).find("extrude") != std::string::npos;
        osg::ref_ptr<osg::Node> fill;
        if (std::string(c.settings).find("absolute") != std::string::npos) {
            ASSERT_EQ(geodes.size(), 1u) << c.settings;
            EXPECT_EQ(geodes[0]->getNumDrawables(), 1u);
            osg::ref_ptr<osg::Geode> alone = new osg::Geode;
            alone->addDrawable(geodes[0]->getDrawable(0));
            fill = alone;
        } else {
            // On the terrain: the outline's and both holes' walls stand round it, five each.
            ASSERT_NE(draped, nullptr) << c.settings;
            EXPECT_TRUE(geodes.empty()) << c.settings;
            EXPECT_EQ(countOf(draped->getSource(), DrapedSource::Shape::Wall), extruded ? 15u : 0u) << c.settings;
            settleDraping(world.get(), draped);
            fill = draped;
        }
        const auto inside = [](double x, double y, double x0, double y0, double side) {
            return x > x0 && x < x0 + side && y > y0 && y < y0 + side;
        };
        for (double x = 2085.3; x < 2420; x += 10) {
            for (double y = 2084.6; y < 2420; y += 10) {
                const bool covered =
                    inside(x, y, 2100, 2100, 300) && !inside(x, y, 2200, 2200, 100) && !inside(x, y, 2120, 2320, 40);
                EXPECT_EQ(coversPoint(fill.get(), x, y), covered) << c.settings << " at " << x << "," << y;
            }
        }
        EXPECT_NEAR(coveredAreaBelow(fill.get()), 300 * 300 - 100 * 100 - 40 * 40, 50) << c.settings;
    }
}

TEST(KMLLoader, DamagedDocumentsKeepWhatWasReadBeforeTheDamage) {
    const std::string first = placemark("<name>first</name><Point><coordinates>15,46</coordinates></Point>");
    const std::string padding = placemark("<description>" + std::string(4000, '.') + "</description>");
    std::string deepFolders;
    for (int i = 0; i < 5000; ++i) deepFolders += "<Folder>";
    const struct {
        const char* what;
        std::string text;
        bool group;
        unsigned placemarks;
    } cases[] = {
        {"truncated", kml(first + first).substr(0, kml(first + first).size() - 30), true, 1},
        // The reader parses ahead; the damage lies beyond what it reads at once.
        {"mismatched tag", kml(first + padding + "<Placemark><name>x</nam></Placemark>"), true, 1},
        {"no kml element", "<?xml version=\"1.0\"?><gpx><kml2/></gpx>", false, 0},
        {"empty file", "", false, 0},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, 0},
        {"garbage before kml", "<<<kml>", false, 0},
        {"deep nesting", kml(first + deepFolders), true, 1},
    };
    for (const auto& c : cases) {
        Read r = readKml(c.text);
        EXPECT_EQ(r.group != nullptr, c.group) << c.what;
        EXPECT_GE(countLinesStartingWith(r.log, "ERROR : "), 1) << c.what << "\n" << r.log;
        if (r.group) {
            ASSERT_GE(r.group->getNumChildren(), c.placemarks) << c.what;
            EXPECT_EQ(r.group->getChild(0)->getName(), "first") << c.what;
        }
    }
}

TEST(KMLLoader, MissingFileGivesNull) {
    KMLLoader loader;
    TempDir dir;
    ::testing::internal::CaptureStderr();
    osg::ref_ptr<osg::Group> group = loader.readFile(dir.file("absent.kml").c_str());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(countLinesStartingWith(log, "ERROR : "), 1) << log;
}

TEST(KMLLoader, LoadLayerNamesTheLayer) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.kml"), kml(placemark("<Point><coordinates>15,46</coordinates></Point>"))));
    KMLLoader loader;
    EXPECT_TRUE(loader.canHandleMimeType("application/vnd.google-earth.kml+xml"));
    LayerLoaderContext ctx(nullptr, nullptr, nullptr);
    osg::ref_ptr<Layer> layer = loader.loadLayer(dir.file("a.kml"), &ctx);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getName(), "KML object");
    ASSERT_NE(layer->getNode(), nullptr);
    EXPECT_EQ(layer->getNode()->asGroup()->getNumChildren(), 1u);
}

namespace {

// A ring of n points round (9.5, 46.5) with a radius of half a degree, in tuples short enough for the longest
// ring to fit in one coordinates text; a step above 1 draws a star whose edges cross.
std::string ring(int n, int step) {
    std::string text;
    char tuple[64];
    for (int i = 0; i < n; ++i) {
        const double a = 2 * osg::PI * ((static_cast<long>(i) * step) % n) / n;
        snprintf(tuple, sizeof tuple, "%.4f,%.4f ", 9.5 + 0.5 * std::cos(a), 46.5 + 0.5 * std::sin(a));
        text += tuple;
    }
    return text;
}

std::string polygon(const std::string& coordinates) {
    return "<Polygon><outerBoundaryIs><LinearRing><coordinates>" + coordinates +
           "</coordinates></LinearRing></outerBoundaryIs></Polygon>";
}

}  // namespace

// Rings that touch or cross themselves are drawn and filled where they enclose an odd number of times: a bow tie, a
// courtyard reached along one edge in and out, a spike out and back along one edge. Each is tried at several places.
TEST(KMLLoader, RingsThatTouchOrCrossThemselvesAreFilled) {
    const struct {
        const char* what;
        std::vector<osg::Vec2d> ring;  // in a square of side 3, which the fill's area is a share of
        double share;
    } cases[] = {
        {"bow tie", {{0, 0}, {3, 3}, {3, 0}, {0, 3}, {0, 0}}, 0.5},
        {"courtyard",
         {{0, 0},
          {1.5, 0},
          {1.5, 1},
          {1, 1},
          {1, 2},
          {2, 2},
          {2, 1},
          {1.5, 1},
          {1.5, 0},
          {3, 0},
          {3, 3},
          {0, 3},
          {0, 0}},
         8.0 / 9},
        {"spike", {{0, 0}, {2, 0}, {2, 1}, {2.9, 1}, {2, 1}, {2, 2}, {0, 2}, {0, 0}}, 4.0 / 9},
    };
    const osg::Vec2d places[] = {{15, 46}, {13.5, 45.5}, {16.4, 46.8}, {14.2, 45.9}};
    for (const auto& c : cases) {
        for (const osg::Vec2d& at : places) {
            const double degrees = 0.01 / 3;
            std::string coordinates, square;
            for (const osg::Vec2d& p : c.ring)
                coordinates +=
                    std::to_string(at.x() + p.x() * degrees) + "," + std::to_string(at.y() + p.y() * degrees) + " ";
            for (const osg::Vec2d& p : {osg::Vec2d(0, 0), osg::Vec2d(3, 0), osg::Vec2d(3, 3), osg::Vec2d(0, 3)})
                square +=
                    std::to_string(at.x() + p.x() * degrees) + "," + std::to_string(at.y() + p.y() * degrees) + " ";
            Read r = readKml(kml(placemark(polygon(coordinates)) + placemark(polygon(square))));
            const std::string where =
                std::string(c.what) + " at " + std::to_string(at.x()) + "," + std::to_string(at.y());
            const std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
            ASSERT_EQ(geodes.size(), 2u) << where;
            EXPECT_EQ(r.log, "") << where;
            const std::string defaultColour = "parsePolygon:PolyColour:using Default colour\n";
            EXPECT_EQ(r.out, defaultColour + defaultColour) << where;
            const double squareArea = coveredArea(geodes[1]->getDrawable(0));
            ASSERT_GT(squareArea, 0) << where;
            EXPECT_NEAR(coveredArea(geodes[0]->getDrawable(0)) / squareArea, c.share, 0.01) << where;
        }
    }
}

// Polygons the tessellator would take minutes over are skipped with one warning; the file's others are drawn.
TEST(KMLLoader, PolygonsPastTheBoundsAreSkipped) {
    const struct {
        const char* what;
        std::string coordinates;
        const char* warning;
    } cases[] = {
        {"1500-point star", ring(1500, 749),
         "Warning : KML file *: a polygon that crosses itself more than 256 times (1500 points) is skipped\n"},
        {"too many points", ring(maxFillPoints + 1, 1),
         "Warning : KML file *: a polygon that has too many points (2049 points) is skipped\n"},
        {"longest", ring(maxFillPoints, 1), ""},
    };
    for (const auto& c : cases) {
        Read r =
            readKml(kml(placemark(polygon(c.coordinates)) + placemark(polygon(c.coordinates)) + placemark(square)));
        ASSERT_TRUE(r.group.valid()) << c.what;
        EXPECT_EQ(geodesOf(r.group.get()).size(), *c.warning ? 1u : 3u) << c.what;
        std::string log = r.log;
        if (*c.warning) {
            const size_t name = log.find("KML file ") + 9;
            log.replace(name, log.find(':', name) - name, "*");
        }
        EXPECT_EQ(log, c.warning) << c.what;
    }
}

// A tuple outside the projection's domain, or far outside the world, ends the list as a tuple that is not made
// of numbers does, with one warning for the file; the loader counts the tuples placed and those left out.
TEST(KMLLoader, TuplesOutsideTheWorldEndTheList) {
    const struct {
        const char* what;
        std::string text;
        size_t kept;
        size_t far;  // per list: the far tuple and those after it
    } cases[] = {
        {"longitude beyond 180", "15,46 200,46 15.01,46", 1, 2},
        {"latitude beyond 90", "15,46 15,95", 1, 1},
        {"far from the grid", "15,46 -150,-80", 1, 1},
        {"huge altitude", "15,46,3e38", 0, 1},
        {"first of two", "1e300,46 15,46", 0, 2},
    };
    for (const auto& c : cases) {
        Read r = readKml(kml(placemark("<LineString><coordinates>" + c.text + "</coordinates></LineString>") +
                             placemark("<LineString><coordinates>" + c.text + "</coordinates></LineString>")));
        std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        ASSERT_EQ(geodes.size(), c.kept > 0 ? 2u : 0u) << c.what;
        if (c.kept > 0) {
            EXPECT_EQ(verticesOf(geodes[0]->getDrawable(0)).size(), c.kept) << c.what;
        }
        EXPECT_EQ(countLinesStartingWith(r.log, "Warning : "), 1) << c.what << r.log;
        EXPECT_NE(r.log.find("lie outside the world"), std::string::npos) << c.what << r.log;
        EXPECT_EQ(r.placed, 2 * c.kept) << c.what;
        EXPECT_EQ(r.far, 2 * c.far) << c.what;
        if (r.group.valid()) {
            EXPECT_TRUE(std::isfinite(r.group->getBound().radius())) << c.what;
        }
    }
}

// A start tag with 80,000 attributes keeps its first ones; the file's placemarks are all drawn.
TEST(KMLLoader, AttributesPastTheBoundAreDropped) {
    std::string tag = "<Placemark";
    for (int i = 0; i < 80000; ++i) tag += " a" + std::to_string(i) + "=\"x\"";
    Read r = readKml(
        kml(tag + ">" + polygon("15,46 15.01,46 15.01,46.01 15,46.01 15,46") + "</Placemark>" + placemark(square)));
    ASSERT_TRUE(r.group.valid());
    EXPECT_EQ(geodesOf(r.group.get()).size(), 2u);
    EXPECT_EQ(countLinesStartingWith(r.log, "Warning : KML file "), 1) << r.log;
    EXPECT_NE(r.log.find("attributes past the 256 of an element are skipped"), std::string::npos) << r.log;
}

TEST(KMLLoader, DocumentsInEncodingsWithoutAsciiMarkupAreRefused) {
    Read r = readKml("<?xml version=\"1.0\" encoding=\"IBM037\"?>\n<kml/>");
    EXPECT_FALSE(r.group.valid());
    EXPECT_EQ(countLinesStartingWith(r.log, ""), 1) << r.log;
    EXPECT_NE(r.log.find("refused: its encoding is not ASCII-compatible\n"), std::string::npos) << r.log;
}

// A file in UTF-16 or UTF-32, with a byte order mark or without, gives the groups and geodes of its UTF-8 twin; one
// that declares entities is refused as its twin is.
TEST(KMLLoader, Utf16AndUtf32FilesLoadLikeTheirUtf8Twins) {
    const auto document = [](const std::string& encoding) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding +
               "\"?>\n<kml><Document><name>\xc5\xa0kofja Loka \xe2\x80\x94 \xf0\x9d\x84\x9e</name>" +
               placemark(
                   "<name>Hi\xc5\xa1"
                   "a</name><Point><coordinates>15,46,300</coordinates></Point>") +
               placemark(square) + "</Document></kml>";
    };
    const std::string entities = "<!DOCTYPE kml [<!ENTITY e \"<Placemark a='1'/>\">]>\n<kml>&e;</kml>";
    const Read twin = readKml(document("UTF-8"));
    ASSERT_TRUE(twin.group.valid());
    const std::vector<osg::Geode*> twinGeodes = geodesOf(twin.group.get());
    ASSERT_EQ(twinGeodes.size(), 2u);
    for (const UtfDecoder::Encoding encoding : wideEncodings) {
        const std::string name =
            encoding == UtfDecoder::UTF16LE || encoding == UtfDecoder::UTF16BE ? "UTF-16" : "UTF-32";
        for (const bool withMark : {true, false}) {
            const std::string what = std::string(encodingName(encoding)) + (withMark ? " with mark" : "");
            Read r = readKml(encodeUtf(document(name), encoding, withMark));
            ASSERT_TRUE(r.group.valid()) << what;
            EXPECT_EQ(r.log, twin.log) << what;
            EXPECT_EQ(r.out, twin.out) << what;
            osg::Group* doc = r.group->getChild(0)->asGroup();
            EXPECT_EQ(doc->getName(), twin.group->getChild(0)->getName()) << what;
            EXPECT_EQ(doc->getChild(0)->getName(),
                      "Hi\xc5\xa1"
                      "a")
                << what;
            const std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
            ASSERT_EQ(geodes.size(), twinGeodes.size()) << what;
            for (size_t i = 0; i < geodes.size(); ++i) {
                EXPECT_EQ(geodes[i]->getBound().center(), twinGeodes[i]->getBound().center()) << what << " " << i;
                EXPECT_EQ(geodes[i]->getNumDrawables(), twinGeodes[i]->getNumDrawables()) << what << " " << i;
            }
            Read refused = readKml(encodeUtf(entities, encoding, withMark));
            EXPECT_FALSE(refused.group.valid()) << what;
            EXPECT_EQ(countLinesStartingWith(refused.log, ""), 1) << what << refused.log;
            EXPECT_NE(refused.log.find("refused: it declares entities\n"), std::string::npos) << what << refused.log;
        }
    }
}

// An entity's text would be parsed where it is first referred to, past the bound on attributes.
TEST(KMLLoader, DocumentsThatDeclareEntitiesAreRefused) {
    Read r = readKml("<?xml version=\"1.0\"?>\n<!DOCTYPE kml [<!ENTITY e \"<Placemark a='1'/>\">]>\n<kml>&e;" +
                     placemark(square) + "</kml>");
    EXPECT_FALSE(r.group.valid());
    // One ERROR: nothing of what libxml2 says about the input cut short.
    EXPECT_EQ(countLinesStartingWith(r.log, ""), 1) << r.log;
    EXPECT_NE(r.log.find("ERROR : KML file "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("refused: it declares entities\n"), std::string::npos) << r.log;
}

// Each point costs a transform over a sphere that points of its colour share, a bounded number of them each, and
// every point stands where its coordinates say.
TEST(KMLLoader, PointsShareTheirSymbolAndStandInPlace) {
    const Coords::GaussKr centre(519870, 80660);
    for (size_t count :
         {size_t(1), size_t(SharedSpheres::maxSharers), size_t(SharedSpheres::maxSharers + 1), size_t(5000)}) {
        Read r = readKml(kmlPointGrid(centre, count));
        ASSERT_NE(r.group, nullptr) << count;
        EXPECT_EQ(r.placed, count);
        std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        std::sort(geodes.begin(), geodes.end());
        geodes.erase(std::unique(geodes.begin(), geodes.end()), geodes.end());
        EXPECT_EQ(geodes.size(), (count + SharedSpheres::maxSharers - 1) / SharedSpheres::maxSharers) << count;
        const std::vector<osg::Vec3d> centres = symbolCentres(r.group.get());
        ASSERT_EQ(centres.size(), count);
        const size_t side = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
        for (size_t i = 0; i < count; i += 97) {
            EXPECT_NEAR(centres[i].x(), centre.x - side * 5.0 + (i % side) * 10.0, gkTolerance) << i;
            EXPECT_NEAR(centres[i].y(), centre.y - side * 5.0 + (i / side) * 10.0, gkTolerance) << i;
        }
    }
}

// A document past either bound keeps what it drew up to the bound, says so in one ERROR naming it, and is not
// read further.
TEST(KMLLoader, ADocumentPastItsBoundsEndsWithOneErrorNamingIt) {
    // Extruded lines of 1000 points: each draws its line and a wall and an outline per segment.
    std::string line =
        "<Style id=\"s\"/><Placemark><styleUrl>#s</styleUrl><LineString><extrude>1</extrude>"
        "<coordinates>";
    for (int i = 0; i < 1000; ++i) line += "15." + std::to_string(1000 + i) + ",46 ";
    line += "</coordinates></LineString></Placemark>";
    const size_t objectsPerLine = 1 + 2 * 999;
    std::string walls;
    for (size_t drawn = 0; drawn <= KMLLoader::maxObjects; drawn += objectsPerLine) walls += line;
    const struct {
        const char* what;
        std::string body;
        size_t objects;
    } cases[] = {
        {"walls", walls, KMLLoader::maxObjects / objectsPerLine},
    };
    for (const auto& c : cases) {
        Read r = readKml(kml(c.body + placemark("<Point><coordinates>15,46</coordinates></Point>")));
        ASSERT_NE(r.group, nullptr) << c.what;
        EXPECT_EQ(countLinesStartingWith(r.log, "ERROR : KML file "), 1) << c.what << "\n" << r.log;
        EXPECT_NE(r.log.find("doc.kml holds more than 250000 objects or 2000000 coordinates; the rest of it is not "
                             "read\n"),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(geodesOf(r.group.get()).size(), c.objects) << c.what;
    }
}

// An extruded line or polygon relative to the ground is a wall from the terrain up to its line, which lies its
// altitude above the terrain: over flat terrain at 300 m a 25 m wall spans 300 to 325 m (and the half metre all draped
// data is lifted by), its outline along its top and down at its vertices.
TEST(KMLLoader, ARelativeExtrusionIsAWallFromTheTerrainUpToItsLine) {
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    const std::vector<osg::Vec2d> line = {{1500, 1500}, {2600, 1700}, {2900, 2800}};
    const std::vector<osg::Vec2d> ring = {{1500, 1500}, {2600, 1500}, {2600, 2600}, {1500, 2600}, {1500, 1500}};
    const struct {
        const char* what;
        std::string geometry;
        size_t walls, posts;
    } cases[] = {
        {"line",
         "<LineString><extrude>1</extrude><altitudeMode>relativeToGround</altitudeMode><coordinates>" +
             kmlTuples(line, 25) + "</coordinates></LineString>",
         2, 3},
        {"polygon",
         "<Polygon><extrude>1</extrude><altitudeMode>relativeToGround</altitudeMode><outerBoundaryIs><LinearRing>"
         "<coordinates>" +
             kmlTuples(ring, 25) + "</coordinates></LinearRing></outerBoundaryIs></Polygon>",
         5, 5},
    };
    const float top = 325 + DrapeCutter::terrainClearance;
    for (const auto& c : cases) {
        Read r = readKml(kml("<Style id=\"s\"/>" + placemark("<styleUrl>#s</styleUrl>" + c.geometry)), world.get());
        DrapedLayer* draped = drapedOf(r.group.get());
        ASSERT_NE(draped, nullptr) << c.what;
        EXPECT_EQ(countOf(draped->getSource(), DrapedSource::Shape::Wall), c.walls) << c.what;
        EXPECT_EQ(countOf(draped->getSource(), DrapedSource::Shape::Post), c.posts) << c.what;
        settleDraping(world.get(), draped);
        const DrapedDrawing drawn = drapedDrawing(draped);
        ASSERT_FALSE(drawn.triangles.empty()) << c.what;
        int feet = 0, tops = 0;
        for (const osg::Vec3& p : drawn.triangles) {
            feet += p.z() == 300;
            tops += p.z() == top;
            EXPECT_TRUE(p.z() == 300 || p.z() == top) << c.what << " at " << p.x() << " " << p.y() << ": " << p.z();
        }
        EXPECT_GT(feet, 0) << c.what;
        EXPECT_GT(tops, 0) << c.what;
        for (const osg::Vec3& p : drawn.lines)
            EXPECT_TRUE(p.z() == 300 || p.z() == top) << c.what << " at " << p.x() << " " << p.y() << ": " << p.z();
    }
}

// Over hills and a fine model the wall's foot follows the terrain and its top the line 25 m above it.
TEST(KMLLoader, ARelativeWallFollowsTheTerrain) {
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 0, [](int c, int r) {
        return static_cast<float>(300 + 40 * std::sin(c * 1.7) * std::cos(r * 1.1));
    });
    world->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 40, 32, 350).get());
    const std::vector<osg::Vec2d> line = {{1130, 1270}, {2610, 2440}, {3890, 2120}};
    Read r = readKml(kml(placemark("<LineString><extrude>1</extrude><altitudeMode>relativeToGround</altitudeMode>"
                                   "<coordinates>" +
                                   kmlTuples(line, 25) + "</coordinates></LineString>")),
                     world.get());
    DrapedLayer* draped = drapedOf(r.group.get());
    ASSERT_NE(draped, nullptr);
    settleDraping(world.get(), draped);
    const std::vector<osg::Vec3> walls = drapedDrawing(draped).triangles;
    // Cut where the terrain bends: many more quads than segments.
    EXPECT_GT(walls.size(), 6u * 2 * 10);
    const double tolerance = DrapeCutter::bendTolerance + 0.02;
    int feet = 0, tops = 0;
    for (const osg::Vec3& p : walls) {
        const double ground = drawnTerrainHeight(world.get(), p.x(), p.y());
        const bool foot = std::fabs(p.z() - ground) < tolerance;
        const bool onTop = std::fabs(p.z() - (ground + 25 + DrapeCutter::terrainClearance)) < tolerance;
        // On a tile's edge the terrain steps: the wall stands on one side of it.
        const bool edge = std::fabs(p.x() - std::round(p.x() / 1000) * 1000) < 0.01 ||
                          std::fabs(p.y() - std::round(p.y() / 1000) * 1000) < 0.01;
        feet += foot;
        tops += onTop;
        if (!edge) EXPECT_TRUE(foot || onTop) << p.x() << " " << p.y() << ": " << p.z() << " over " << ground;
    }
    EXPECT_GT(feet, 10);
    EXPECT_GT(tops, 10);
}

// A clamped geometry lies on the terrain: extruded, it has no height to make a wall of.
TEST(KMLLoader, AClampedExtrusionHasNoWall) {
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    Read r = readKml(kml("<Style id=\"s\"/>" +
                         placemark("<styleUrl>#s</styleUrl><LineString><extrude>1</extrude><altitudeMode>"
                                   "clampToGround</altitudeMode><coordinates>" +
                                   kmlTuples({{1500, 1500}, {2600, 1700}}, 25) + "</coordinates></LineString>")),
                     world.get());
    DrapedLayer* draped = drapedOf(r.group.get());
    ASSERT_NE(draped, nullptr);
    EXPECT_EQ(countOf(draped->getSource(), DrapedSource::Shape::Segment), 1u);
    EXPECT_EQ(countOf(draped->getSource(), DrapedSource::Shape::Wall), 0u);
    EXPECT_EQ(countOf(draped->getSource(), DrapedSource::Shape::Post), 0u);
}

// All the draped geometry of a file is one node, drawn per terrain unit in a geometry per look (fill, see-through fill,
// lines of each width), whatever the number of placemarks; the placemarks keep their groups and names.
TEST(KMLLoader, AFilesDrapedGeometryIsOneNodeDrawnInAFewBatches) {
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    std::string body =
        "<Style id=\"a\"><PolyStyle><color>ff0000ff</color></PolyStyle><LineStyle><width>3</width>"
        "</LineStyle></Style><Style id=\"b\"><PolyStyle><color>7f00ff00</color></PolyStyle></Style>";
    constexpr int parcels = 60;
    for (int k = 0; k < parcels; ++k) {
        const double x = 600 + (k % 10) * 380, y = 600 + (k / 10) * 610;
        const std::string ring = kmlTuples({{x, y}, {x + 300, y}, {x + 300, y + 500}, {x, y + 500}, {x, y}}, 0);
        body += "<Placemark><name>parcel " + std::to_string(k) + "</name><styleUrl>#" + (k % 2 ? "a" : "b") +
                "</styleUrl><MultiGeometry><Polygon><altitudeMode>clampToGround</altitudeMode><outerBoundaryIs>"
                "<LinearRing><coordinates>" +
                ring +
                "</coordinates></LinearRing></outerBoundaryIs></Polygon><LineString><tessellate>1</tessellate>"
                "<coordinates>" +
                ring + "</coordinates></LineString></MultiGeometry></Placemark>";
    }
    Read r = readKml(kml("<Document><name>parcels</name>" + body + "</Document>"), world.get());
    ASSERT_EQ(r.group->getNumChildren(), 2u);  // the document and the draped node
    osg::Group* document = r.group->getChild(0)->asGroup();
    ASSERT_EQ(document->getNumChildren(), static_cast<unsigned>(parcels));
    for (int k = 0; k < parcels; ++k) EXPECT_EQ(document->getChild(k)->getName(), "parcel " + std::to_string(k));
    DrapedLayer* draped = drapedOf(r.group.get());
    ASSERT_NE(draped, nullptr);
    EXPECT_EQ(draped->getSource().getBatches().size(), 4u);
    settleDraping(world.get(), draped);
    // Each unit of the world (one block here) draws its pieces in a geometry per batch.
    ASSERT_GT(draped->getNumChildren(), 0u);
    for (unsigned i = 0; i < draped->getNumChildren(); ++i) {
        osg::Geode* unit = draped->getChild(i)->asGeode();
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->getNumDrawables(), 4u);
    }
    EXPECT_NEAR(coveredAreaBelow(draped), parcels * 300.0 * 500, 1);
}

namespace {

// A phone's trace: a walk of n points 0.5 to 3 m apart, turning a little at each, kept within the test world.
std::vector<osg::Vec2d> randomTrace(std::mt19937& random, size_t n) {
    constexpr double low = 200, high = 4800;
    std::uniform_real_distribution<double> start(1000, 4000), step(0.5, 3);
    std::normal_distribution<double> turn(0, 0.3);
    std::vector<osg::Vec2d> trace{{start(random), start(random)}};
    double heading = 0;
    while (trace.size() < n) {
        heading += turn(random);
        osg::Vec2d next = trace.back() + osg::Vec2d(std::cos(heading), std::sin(heading)) * step(random);
        // Turned back at the world's edge.
        if (next.x() < low || next.x() > high || next.y() < low || next.y() > high) {
            heading += osg::PI;
            continue;
        }
        trace.push_back(next);
    }
    return trace;
}

// A flood outline from a web map: n points round a centre at a radius that waves, so that it never crosses itself,
// closed back to its first point.
std::vector<osg::Vec2d> randomOutline(std::mt19937& random, size_t n) {
    std::uniform_real_distribution<double> centre(1500, 3500), radius(300, 900), phase(0, 2 * osg::PI);
    const osg::Vec2d middle(centre(random), centre(random));
    const double r = radius(random), phase3 = phase(random), phase7 = phase(random);
    std::vector<osg::Vec2d> outline;
    for (size_t i = 0; i < n; ++i) {
        const double a = 2 * osg::PI * i / n;
        const double at = r * (1 + 0.25 * std::sin(3 * a + phase3) + 0.1 * std::sin(7 * a + phase7));
        outline.push_back(middle + osg::Vec2d(std::cos(a), std::sin(a)) * at);
    }
    outline.push_back(outline.front());
    return outline;
}

// The points that have no drawn vertex of their own at their place on the terrain (within tolerance in plan, and
// on the ground of height `terrain`).
size_t pointsOffTheGround(const std::vector<osg::Vec2d>& points, std::vector<osg::Vec3> drawn, double terrain) {
    std::sort(drawn.begin(), drawn.end(), [](const osg::Vec3& a, const osg::Vec3& b) { return a.x() < b.x(); });
    size_t off = 0;
    for (const osg::Vec2d& p : points) {
        auto it = std::lower_bound(drawn.begin(), drawn.end(), p.x() - gkTolerance,
                                   [](const osg::Vec3& v, double x) { return v.x() < x; });
        bool found = false;
        for (; it != drawn.end() && it->x() <= p.x() + gkTolerance && !found; ++it)
            found = std::fabs(it->y() - p.y()) <= gkTolerance && it->z() >= terrain && it->z() <= terrain + onTheGround;
        if (!found) ++off;
    }
    return off;
}

}  // namespace

// A phone's trace of thousands of points (its coordinates text far longer than 32 KB) and a flood outline of 1,800
// points, clamped to the ground over terrain of several heights: every point of them lies on the terrain, and
// nothing of them lies off it.
TEST(KMLLoader, LongTracesAndOutlinesLieOnTheGroundWhole) {
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    const struct {
        const char* what;
        size_t points;
        bool outline;
    } cases[] = {{"trace of 1,300 points", 1300, false},
                 {"trace of 5,000 points", 5000, false},
                 {"outline of 1,800 points", 1800, true}};
    std::uniform_real_distribution<double> altitude(-50, 50);
    for (float terrain : {120.0f, 300.0f, 987.25f}) {
        RecordingLoader dataLoader;
        osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, terrain + 100), terrain);
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + " over terrain at " + std::to_string(terrain);
            const std::vector<osg::Vec2d> points =
                c.outline ? randomOutline(random, c.points) : randomTrace(random, c.points);
            const std::string coordinates = "<coordinates>" + kmlTuples(points, altitude(random)) + "</coordinates>";
            const std::string geometry =
                c.outline ? "<Polygon><altitudeMode>clampToGround</altitudeMode><outerBoundaryIs><LinearRing>" +
                                coordinates + "</LinearRing></outerBoundaryIs></Polygon>"
                          : "<LineString><altitudeMode>clampToGround</altitudeMode>" + coordinates + "</LineString>";
            Read r = readKml(kml(placemark(geometry)), world.get());
            ASSERT_NE(r.group, nullptr) << what;
            EXPECT_EQ(r.placed, points.size()) << what << "\n" << r.log;
            settleDraping(world.get(), r.group.get());
            const std::vector<osg::Vec3> drawn = drapedVertices(r.group.get());
            EXPECT_EQ(pointsOffTheGround(points, drawn, terrain), 0u) << what;
            const auto [low, high] = std::minmax_element(
                drawn.begin(), drawn.end(), [](const osg::Vec3& a, const osg::Vec3& b) { return a.z() < b.z(); });
            ASSERT_FALSE(drawn.empty()) << what;
            EXPECT_GE(low->z(), terrain) << what;
            EXPECT_LE(high->z(), terrain + onTheGround) << what;
        }
    }
}

// Most files of phones and web maps name no altitude mode and give altitude 0 (or a height above the sea): their
// points, lines and polygons lie on the terrain, as KML's default, clampToGround, lays them, wherever they are and
// however high the terrain.
TEST(KMLLoader, GeometryThatNamesNoAltitudeModeLiesOnTheGround) {
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(300, 4500), altitude(-100, 400);
    for (float terrain : {0.0f, 300.0f, 1500.5f}) {
        RecordingLoader dataLoader;
        osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, terrain + 100), terrain);
        for (int i = 0; i < 4; ++i) {
            const osg::Vec2d at(place(random), place(random));
            const double alt = altitude(random);
            const std::vector<osg::Vec2d> line = {at, at + osg::Vec2d(150, 40)};
            const std::vector<osg::Vec2d> square = {at, at + osg::Vec2d(100, 0), at + osg::Vec2d(100, 100),
                                                    at + osg::Vec2d(0, 100), at};
            const std::string what = "at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + ", altitude " +
                                     std::to_string(alt) + ", terrain " + std::to_string(terrain);
            const struct {
                const char* kind;
                std::string geometry;
                std::vector<osg::Vec2d> points;
            } shapes[] = {
                {"line", "<LineString><coordinates>" + kmlTuples(line, alt) + "</coordinates></LineString>", line},
                {"polygon",
                 "<Polygon><outerBoundaryIs><LinearRing><coordinates>" + kmlTuples(square, alt) +
                     "</coordinates></LinearRing></outerBoundaryIs></Polygon>",
                 square},
            };
            for (const auto& shape : shapes) {
                Read r = readKml(kml(placemark(shape.geometry)), world.get());
                ASSERT_NE(r.group, nullptr) << shape.kind << " " << what;
                settleDraping(world.get(), r.group.get());
                const std::vector<osg::Vec3> drawn = drapedVertices(r.group.get());
                EXPECT_EQ(pointsOffTheGround(shape.points, drawn, terrain), 0u) << shape.kind << " " << what;
            }
            Read point = readKml(
                kml(placemark("<Point><coordinates>" + kmlTuples({at}, alt) + "</coordinates></Point>")), world.get());
            const std::vector<osg::Vec3d> centres = symbolCentres(point.group.get());
            ASSERT_EQ(centres.size(), 1u) << "point " << what;
            EXPECT_NEAR(centres[0].x(), at.x(), gkTolerance) << "point " << what;
            EXPECT_NEAR(centres[0].y(), at.y(), gkTolerance) << "point " << what;
            EXPECT_NEAR(centres[0].z(), terrain, 1e-3) << "point " << what;
        }
    }
}

// A coordinates text as long as the XML reader takes (some 450,000 short tuples) is read whole. One character more
// is past libxml2's bound on a text: the reading ends there with one ERROR naming the file and the line, what was
// read before stays, and the loader says where it stopped; it never ends silently empty.
TEST(KMLLoader, ATextPastTheXmlReadersBoundEndsTheReadingWithAnErrorNamingTheLine) {
    const std::string first = placemark("<name>first</name><Point><coordinates>15,46</coordinates></Point>");
    for (const size_t length : {KMLLoader::maxTextLength, KMLLoader::maxTextLength + 1}) {
        std::string text;
        size_t tuples = 0;
        char tuple[64];
        for (;;) {
            const int n = snprintf(tuple, sizeof tuple, "%.7f,%.7f ", 15 + tuples * 1e-7, 46.0);
            if (text.size() + n > length) break;
            text += tuple;
            ++tuples;
        }
        text.append(length - text.size(), ' ');
        // The long text lies on line 3 of the file.
        Read r = readKml("<kml><Document>\n" + first + "\n" +
                         placemark("<LineString><altitudeMode>absolute</altitudeMode><coordinates>" + text +
                                   "</coordinates></LineString>") +
                         "\n" + first + "</Document></kml>\n");
        ASSERT_NE(r.group, nullptr) << length;
        const bool whole = length <= KMLLoader::maxTextLength;
        std::vector<osg::Geode*> geodes = geodesOf(r.group.get());
        if (whole) {
            EXPECT_EQ(r.placed, tuples + 2) << length;
            EXPECT_EQ(r.log, "") << length;
            EXPECT_EQ(r.cutShort, "") << length;
            ASSERT_EQ(geodes.size(), 3u) << length;
            EXPECT_EQ(verticesOf(geodes[1]->getDrawable(0)).size(), tuples) << length;
            continue;
        }
        EXPECT_EQ(r.placed, 1u) << length;
        EXPECT_EQ(geodes.size(), 1u) << length;
        EXPECT_EQ(countLinesStartingWith(r.log, ""), 1) << r.log;
        EXPECT_NE(r.log.find("ERROR : KML file "), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("/doc.kml, line 3: a text is longer than 10000000 characters, the most the XML reader "
                             "takes; the rest of the file is not read\n"),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(r.cutShort,
                  "line 3: a text is longer than 10000000 characters, the most the XML reader takes; the rest of the "
                  "file is not read");
    }
}

// An import's reading tells its progress the share of the file read, up to the whole; cancelled, it stops at once
// and gives nothing.
TEST(KMLLoader, ReadingTellsTheShareReadAndStopsWhenCancelled) {
    const std::string points = kmlPointGrid(Coords::GaussKr(519870, 80660), 20000);
    JobProgress progress;
    Read whole = readKml(points, nullptr, &progress);
    ASSERT_NE(whole.group, nullptr);
    EXPECT_EQ(progress.percent(), 100);
    EXPECT_EQ(whole.placed, 20000u);

    JobProgress cancelled;
    cancelled.cancel();
    Read stopped = readKml(points, nullptr, &cancelled);
    EXPECT_EQ(stopped.group, nullptr);
    EXPECT_EQ(stopped.placed, 0u);
    EXPECT_EQ(stopped.log, "");
    // No more than the first chunk of the file was read.
    EXPECT_LT(cancelled.percent(), 10) << points.size() << " bytes";
}

// Where the XML reader stops at damage, the loader says at which line and why, for the user; an error it reads past
// (a namespace prefix never declared, as hand-edited files have) is logged and stops nothing.
TEST(KMLLoader, DamageThatEndsTheReadingIsToldWithItsLine) {
    // The reader parses ahead: the damage lies beyond what it reads at once.
    const std::string point = placemark("<description>" + std::string(20000, '.') + "</description>" +
                                        "<Point><coordinates>15,46</coordinates></Point>");
    const std::string whole = kml(point + "\n" + point);
    const struct {
        const char* what;
        std::string text;
        size_t placed;
        const char* cutShort;  // its beginning
    } cases[] = {
        {"undeclared prefix", kml(point + "\n<Placemark><gx:x>1</gx:x></Placemark>\n" + point), 2, ""},
        {"mismatched tag", kml(point + "\n<Placemark><name>x</nam></Placemark>\n" + point), 1, "line 4: "},
        {"cut short", whole.substr(0, whole.size() - 60), 1, "line 4: "},
    };
    for (const auto& c : cases) {
        Read r = readKml(c.text);
        ASSERT_NE(r.group, nullptr) << c.what << "\n" << r.log << r.error;
        EXPECT_EQ(r.placed, c.placed) << c.what << "\n" << r.log;
        EXPECT_EQ(r.cutShort.rfind(c.cutShort, 0), 0u) << c.what << ": " << r.cutShort;
        EXPECT_EQ(r.cutShort.empty(), *c.cutShort == '\0') << c.what << ": " << r.cutShort;
        EXPECT_GE(countLinesStartingWith(r.log, "ERROR : KML file "), 1) << c.what << "\n" << r.log;
    }
}
