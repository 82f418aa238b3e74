/*
 * Writes sample files for importing by hand: a KML document with a point, a path and an extruded
 * field polygon, a polyline shapefile of two roads, and a Surfer 6 grid of pond depths. Every KML
 * position is a Gauss-Krueger point that kmlPoint turns into WGS84 longitude and latitude. The
 * pond grid is filled into an osg::HeightField and encoded by encodeGrd6HeightField.
 * writeImportFiles creates the folder first and stops at the first file that fails.
 */
#include "demoimports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <osg/Shape>
#include <osgDB/FileUtils>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/formats/readerwritergrd6.h"
#include "shapefile.h"

namespace {

// The KML polygon: a field north-east of the start point, extruded this high above the ground.
constexpr double fieldX0 = 520200, fieldY0 = 81020, fieldX1 = 520400, fieldY1 = 81180;
constexpr double fieldHeight = 20;
// The pond: depths over a grid of nodes 10 m apart, deepest in the middle.
constexpr double pondX0 = 519450, pondY0 = 80950, pondStep = 10, pondDepth = 3;
constexpr int pondCols = 13, pondRows = 9;

// "lon,lat,alt" of a Gauss-Krueger point.
std::string kmlPoint(double x, double y, double alt) {
    const Coords::WGS84 p = Coords::GaussKr(x, y).toWGS84();
    char text[96];
    // KML wants longitude before latitude; seven decimals of a degree keep centimetre-level detail
    // and the altitude keeps one decimal.
    snprintf(text, sizeof text, "%.7f,%.7f,%.1f", p.longit, p.latit, alt);
    return text;
}

std::string kmlDocument() {
    // The viewpoint sits over the field's centre, 10 m above its extruded top.
    const double cx = (fieldX0 + fieldX1) / 2, cy = (fieldY0 + fieldY1) / 2;
    // The first corner is repeated at the end to close the ring.
    const std::string ring = kmlPoint(fieldX0, fieldY0, fieldHeight) + " " + kmlPoint(fieldX1, fieldY0, fieldHeight) +
                             " " + kmlPoint(fieldX1, fieldY1, fieldHeight) + " " +
                             kmlPoint(fieldX0, fieldY1, fieldHeight) + " " + kmlPoint(fieldX0, fieldY0, fieldHeight);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n"
           "  <name>Demo</name>\n"
           "  <Style id=\"field\"><PolyStyle><color>ffff00ff</color></PolyStyle>"
           "<LineStyle><color>ff000000</color><width>2</width></LineStyle></Style>\n"
           "  <Style id=\"path\"><LineStyle><color>ff00ffff</color><width>4</width></LineStyle></Style>\n"
           "  <Placemark><name>Razgledna to\xc4\x8dka</name><Point><altitudeMode>relativeToGround</altitudeMode>"
           "<coordinates>" +
           kmlPoint(cx, cy, fieldHeight + 10) +
           "</coordinates></Point></Placemark>\n"
           "  <Placemark><name>Pot</name><styleUrl>#path</styleUrl><LineString><tessellate>1</tessellate>"
           "<altitudeMode>clampToGround</altitudeMode><coordinates>" +
           kmlPoint(fieldX0 - 100, fieldY0 - 60, 0) + " " + kmlPoint(cx, fieldY0 - 20, 0) + " " +
           kmlPoint(fieldX1 + 100, fieldY0 - 60, 0) +
           "</coordinates></LineString></Placemark>\n"
           "  <Placemark><name>Njiva</name><styleUrl>#field</styleUrl><Polygon><extrude>1</extrude>"
           "<altitudeMode>relativeToGround</altitudeMode><outerBoundaryIs><LinearRing><coordinates>" +
           ring +
           "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>\n"
           "</Document>\n</kml>\n";
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    // Checking the stream after close covers failures both in writing and in flushing.
    return static_cast<bool>(out);
}

bool writePond(const std::string& path) {
    osg::ref_ptr<osg::HeightField> depths = new osg::HeightField;
    depths->allocate(pondCols, pondRows);
    depths->setOrigin(osg::Vec3(pondX0, pondY0, 0));
    depths->setXInterval(pondStep);
    depths->setYInterval(pondStep);
    for (int c = 0; c < pondCols; ++c)
        for (int r = 0; r < pondRows; ++r) {
            // u and v run from -1 to 1 across the grid, so the middle node (6, 4) gets the full 3
            // m; at the corners 1 - (1+1)/2 is 0 and the 0.1 floor leaves 0.3 m.
            const double u = 2.0 * c / (pondCols - 1) - 1, v = 2.0 * r / (pondRows - 1) - 1;
            depths->setHeight(c, r, static_cast<float>(pondDepth * std::max(0.1, 1 - (u * u + v * v) / 2)));
        }
    std::ofstream out(path, std::ios::binary);
    const bool ok = encodeGrd6HeightField(out, *depths) == Grd6WriteError::None;
    out.close();
    // Succeeds only if the encoder reports no error and the stream is still good after closing.
    return ok && out;
}

}  // namespace

bool writeImportFiles(const std::string& dir) {
    if (!osgDB::makeDirectory(dir)) {
        fprintf(stderr, "Cannot create directory %s\n", dir.c_str());
        return false;
    }
    const std::vector<Shape> roads = {
        {"Dolinska cesta", {{519300, 80820}, {519600, 80850}, {519900, 80830}, {520200, 80880}}},
        {"Pot na hrib", {{519700, 80840}, {519720, 80950}, {519780, 81060}}},
    };
    // The && chain skips the later files once one has failed.
    const bool ok = writeText(dir + "/demo.kml", kmlDocument()) &&
                    writeShapefile(dir + "/ceste", ShapeKind::PolyLine, roads) && writePond(dir + "/ribnik.grd");
    if (!ok) fprintf(stderr, "Cannot write the import files into %s\n", dir.c_str());
    return ok;
}
