// A user's KML polygons and shapefile draped on a hill of the demo world, seen straight down from two heights in the
// real viewer: each is drawn whole, with its holes open; and the demo's own import shows its point, line and polygon.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "support/demo_worlds.h"
#include "support/left_column.h"
#include "support/local_data_files.h"
#include "support/scoped_env.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"
#include "tools/shapefile.h"

namespace {

using namespace leftColumn;

constexpr double importTimeout = 300;
// A hill south-west of the village, and the heights above the sea to look down on it from.
constexpr double hillX = 518550, hillY = 79500;
const int altitudes[] = {1500, 2400};
// A shape's pixels are within this share of what its outline covers at the scale of the view.
constexpr double areaTolerance = 0.1;
// The scale of the view comes from a white square at an absolute height, this far above the highest ground under
// it: it is whole whatever the terrain does.
constexpr double referenceSide = 80, referenceClearance = 30;
// A pixel changed by an import when its colour differs by more than this (sum over red, green and blue).
constexpr int changedBy = 60;

std::vector<Coords::GaussKr> rectangle(double cx, double cy, double width, double height) {
    const double x0 = cx - width / 2, x1 = cx + width / 2, y0 = cy - height / 2, y1 = cy + height / 2;
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

std::vector<ShapePoint> shapeRing(double cx, double cy, double width, double height, double z) {
    std::vector<ShapePoint> ring;
    for (const Coords::GaussKr& p : rectangle(cx, cy, width, height)) ring.push_back({p.x, p.y, z});
    return ring;
}

// The highest ground under a square, on a lattice of 10 m.
double highestGround(double cx, double cy, double side) {
    double highest = 0;
    for (double x = cx - side / 2; x <= cx + side / 2; x += 10)
        for (double y = cy - side / 2; y <= cy + side / 2; y += 10)
            highest = std::max(highest, demoTerrainHeight(x, y));
    return highest;
}

bool isWhite(const unsigned char* p) { return p[0] > 170 && p[1] > 170 && p[2] > 170; }
bool isRed(const unsigned char* p) { return p[0] > 110 && p[1] < 80 && p[2] < 80; }
bool isBlue(const unsigned char* p) { return p[2] > 110 && p[0] < 80 && p[1] < 80; }
bool isYellow(const unsigned char* p) { return p[0] > 170 && p[1] > 140 && p[2] < 110; }
bool isMagenta(const unsigned char* p) { return p[0] > p[1] + 80 && p[2] > p[1] + 80; }
// The demo's placemark: red, a quarter of it green and blue.
bool isPlacemark(const unsigned char* p) { return p[0] > 110 && p[1] < p[0] * 0.6 && p[2] < p[0] * 0.6; }

// The pixels of the scene that an import changed to a colour of the kind.
int importedPixels(const Screenshot& with, const Screenshot& without, const PixelTest& is) {
    const Region r = sceneRegion(with);
    int n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const unsigned char *a = with.at(x, y), *b = without.at(x, y);
            const int difference = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            n += difference > changedBy && is(a);
        }
    return n;
}

// Pixels per square metre of a view, at a distance below the camera, from the reference square at its own.
struct ViewScale {
    double perSquareMetre = 0, distance = 0;
    double at(double d) const { return perSquareMetre * (distance / d) * (distance / d); }
};

class DrapedImportsEndToEnd : public ViewerWindowTest {
protected:
    // Starts the viewer over (x, y) at an altitude with the file dialog answered by the files, looks straight
    // down and takes the view before and after importing them (KML files first, then shapefiles).
    void importLookingDown(double x, double y, int altitude, const std::vector<std::string>& files, int kml,
                           Screenshot& without, Screenshot& with) {
        std::string answers;
        for (const std::string& f : files) answers += f + "\n";
        ASSERT_TRUE(writeFile(temp.file("answers.txt"), answers));
        ScopedEnv choices("OMVI_TEST_CHOSEN_FILES", temp.file("answers.txt"));
        ASSERT_NO_FATAL_FAILURE(launch(demoWorld().path, {"--start-gkr", std::to_string(x), std::to_string(y),
                                                          "--start-altitude", std::to_string(altitude)}));
        ASSERT_TRUE(run->waitForConverged(1)) << run->stderrText();
        lookStraightDown(window);
        ASSERT_TRUE(run->waitUntilSteady(screen, window, shot)) << run->lastLook;
        without = shot;
        for (size_t i = 0; i < files.size(); ++i) {
            // "Add new item...", below the imports listed so far.
            click(localItemX, firstLocalItemY + static_cast<int>(i) * rowHeight, 1, 2);
            const bool isKml = static_cast<int>(i) < kml;
            ASSERT_TRUE(
                waitForLogLines(isKml ? "Info : Successfully imported KML." : "Info : Successfully imported SHP.",
                                isKml ? static_cast<int>(i) + 1 : static_cast<int>(i) - kml + 1, importTimeout))
                << run->stderrText();
        }
        ASSERT_TRUE(run->waitUntilSteady(screen, window, shot)) << run->lastLook;
        with = shot;
        closeCleanly();
    }

    // The white reference square under the camera: its KML polygon, and the scale it gives a view.
    KmlPolygon reference(double x, double y) {
        referenceAltitude = highestGround(x, y, referenceSide) + referenceClearance;
        return {{rectangle(x, y, referenceSide, referenceSide)}, "ffffffff", "absolute", referenceAltitude};
    }
    ViewScale scaleOf(const Screenshot& with, const Screenshot& without, int altitude) {
        return {importedPixels(with, without, isWhite) / (referenceSide * referenceSide), altitude - referenceAltitude};
    }

    double referenceAltitude = 0;
};

struct DrapedShape {
    const char* name;
    PixelTest colour;
    double area;  // what its outline covers, less its holes, in square metres
    double x, y;  // its middle, for its distance from the camera
};

}  // namespace

// A clamped square, a clamped courtyard (a square with an inner boundary) and a PolygonZ shapefile with two holes
// lie on the hill: from both heights each covers in pixels what its outline covers at the scale of the view, neither
// torn by the hill (less) nor with a hole filled (more).
TEST_F(DrapedImportsEndToEnd, ShapesOnAHillAreWholeFromEveryHeight) {
    const KmlPolygon square{{rectangle(hillX - 190, hillY + 120, 120, 120)}, "ff0000ff", "clampToGround", 0};
    const KmlPolygon courtyard{
        {rectangle(hillX + 190, hillY + 120, 150, 150), rectangle(hillX + 190, hillY + 120, 60, 60)},
        "ffff0000",
        "clampToGround",
        0};
    const Shape field{"field",
                      shapeRing(hillX, hillY - 20, 280, 110, 900),
                      {shapeRing(hillX - 70, hillY - 20, 50, 50, 900), shapeRing(hillX + 70, hillY - 20, 50, 50, 900)}};
    const DrapedShape shapes[] = {
        {"square", isRed, 120.0 * 120, hillX - 190, hillY + 120},
        {"courtyard", isBlue, 150.0 * 150 - 60 * 60, hillX + 190, hillY + 120},
        {"shapefile", isYellow, 280.0 * 110 - 2 * 50 * 50, hillX, hillY - 20},
    };
    ASSERT_TRUE(writeFile(temp.file("hill.kml"), kmlPolygons({square, courtyard, reference(hillX, hillY + 200)})));
    ASSERT_TRUE(writeShapefile(temp.file("field"), ShapeKind::PolygonZ, {field}));
    for (const int altitude : altitudes) {
        SCOPED_TRACE("from " + std::to_string(altitude) + " m");
        Screenshot without, with;
        ASSERT_NO_FATAL_FAILURE(importLookingDown(hillX, hillY, altitude,
                                                  {temp.file("hill.kml"), temp.file("field.shp")}, 1, without, with));
        const ViewScale scale = scaleOf(with, without, altitude);
        ASSERT_GT(scale.perSquareMetre, 0);
        for (const DrapedShape& s : shapes) {
            const double expected = s.area * scale.at(altitude - demoTerrainHeight(s.x, s.y));
            const int pixels = importedPixels(with, without, s.colour);
            std::cout << s.name << " from " << altitude << " m: " << pixels << " pixels of " << expected << std::endl;
            EXPECT_NEAR(pixels / expected, 1, areaTolerance) << s.name;
        }
    }
}

// The demo's import, seen straight down from above its field: the placemark over the field, the path beside it and
// the field are all drawn.
TEST_F(DrapedImportsEndToEnd, TheDemoImportShowsItsPointLineAndPolygon) {
    // The demo's field and path (tools/demoimports.cpp).
    constexpr double fieldX0 = 520200, fieldY0 = 81020, fieldX1 = 520400, fieldY1 = 81180, fieldHeight = 20;
    constexpr double pathLength = 2 * 204, pathWidthPixels = 4, placemarkRadius = 5, placemarkHeight = 30;
    const double cx = (fieldX0 + fieldX1) / 2, cy = (fieldY0 + fieldY1) / 2;
    const double ground = demoTerrainHeight(cx, cy);
    const int altitude = static_cast<int>(ground) + 1000;
    ASSERT_TRUE(writeFile(temp.file("demo.kml"), readFile(demoWorld().path + "/import/demo.kml")));
    ASSERT_TRUE(writeFile(temp.file("reference.kml"), kmlPolygons({reference(cx + 240, cy + 40)})));
    Screenshot without, with;
    ASSERT_NO_FATAL_FAILURE(importLookingDown(cx, cy - 50, altitude,
                                              {temp.file("demo.kml"), temp.file("reference.kml")}, 2, without, with));
    const ViewScale scale = scaleOf(with, without, altitude);
    ASSERT_GT(scale.perSquareMetre, 0);
    const double field = (fieldX1 - fieldX0) * (fieldY1 - fieldY0) * scale.at(altitude - ground - fieldHeight);
    const double path = pathLength * std::sqrt(scale.at(altitude - ground)) * pathWidthPixels;
    const double placemark =
        osg::PI * placemarkRadius * placemarkRadius * scale.at(altitude - ground - placemarkHeight);
    const struct {
        const char* name;
        PixelTest colour;
        double expected, least;  // pixels, and the share of them that must show
    } parts[] = {
        {"field", isMagenta, field, 0.9}, {"path", isYellow, path, 0.5}, {"placemark", isPlacemark, placemark, 0.4}};
    for (const auto& p : parts) {
        const int pixels = importedPixels(with, without, p.colour);
        std::cout << p.name << ": " << pixels << " pixels of " << p.expected << std::endl;
        EXPECT_GE(pixels, p.least * p.expected) << p.name;
    }
}
