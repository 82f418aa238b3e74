#pragma once

#include <functional>
#include <osg/Node>
#include <osg/Vec2d>
#include <osg/Vec3>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "tools/shapefile.h"

// Files of the kinds a user imports or the flood-data panel reads, written by tests.

// A Surfer 6 grid of 3 x 3 nodes 10 m apart from (x0, y0), every node holding value. False when it cannot be
// written.
bool writeGridFile(const std::string& path, double x0, double y0, float value);
// A Surfer 6 grid of nodes x nodes values with its lower-left node at (x0, y0) and the given spacing; value(col, row)
// gives each node.
bool writeLargeGridFile(const std::string& path, double x0, double y0, int nodes, double spacing,
                        const std::function<float(int col, int row)>& value);

// A model of one ball of 10 m radius about centre whose node is named name, in the scene library's format of the
// path's extension (osgt, ive, ...). False when it cannot be written.
bool writeBallModel(const std::string& path, const osg::Vec3& centre, const std::string& name);

// A shapefile read by the scene library's shapefile plug-in itself, as the local data list reads one (the
// registry's allow-list has no place for the format).
osg::ref_ptr<osg::Node> readShapefileNode(const std::string& path);

// The "lon,lat,alt" tuples of a KML coordinates text for Gauss-Krueger points, all at one altitude, each followed by
// a blank.
std::string kmlTuples(const std::vector<osg::Vec2d>& points, double altitude = 0);

// A KML document of one point placemark at each place.
std::string kmlPoints(const std::vector<Coords::WGS84>& points);

// A KML document of count point placemarks on a square grid, 10 m apart, round the Gauss-Krueger centre; each
// placemark named, as real files of points are.
std::string kmlPointGrid(const Coords::GaussKr& centre, size_t count);

// A polygon of a KML document: its rings in Gauss-Krueger metres (the outer boundary, then its holes), its colour
// as KML writes it (aabbggrr), and its altitude mode with the height of every point.
struct KmlPolygon {
    std::vector<std::vector<Coords::GaussKr>> rings;
    std::string colour;
    std::string altitudeMode;
    double altitude = 0;
};

// A KML document of one placemark for each polygon.
std::string kmlPolygons(const std::vector<KmlPolygon>& polygons);

// A KML document of `lines` line strings of `points` points each at an absolute height, laid side by side across the
// square of `side` metres from the Gauss-Krueger corner: a large file whose reading takes a while whatever drapes
// what, as it drapes none of it.
std::string kmlAbsoluteLines(const Coords::GaussKr& corner, double side, int lines, int points);

// Square parcels of `side` metres in rows from (x0, y0), `count` of them, a tenth of a side apart, each named: the
// Polygon shapes of a cadastre's shapefile.
std::vector<Shape> squareParcels(double x0, double y0, int count, double side);

// A model of one surface of cells x cells squares (two triangles each) over the square of `side` metres from (x0, y0)
// at height z, in the scene library's format of the path's extension: a large one takes its reader seconds. False
// when it cannot be written.
bool writeLargeModel(const std::string& path, double x0, double y0, double z, double side, int cells);
