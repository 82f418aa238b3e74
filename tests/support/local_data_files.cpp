/*
 * Produces local data files for tests. Small and large GRD6 grids go through the tile-file
 * helpers, and sphere and grid models through the scene library's writers. Shapefiles are read
 * back through its reader, and square parcels are built as outlines. KML documents of points,
 * polygons and lines are assembled as text. Plan coordinates are converted to WGS84 before
 * writing, with longitude first in each KML tuple, and grids and point sets are laid on regular
 * spacings from a given corner or centre.
 */
#include "support/local_data_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ShapeDrawable>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "support/tempdir.h"
#include "support/tile_files.h"

namespace {

constexpr int gridNodes = 3;
constexpr double gridSpacing = 10;
constexpr float ballRadius = 10;
constexpr double pointGridSpacing = 10;

std::string kmlDocument(const std::string& placemarks) {
    return "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" + placemarks +
           "</Document></kml>\n";
}

std::string pointPlacemark(const Coords::WGS84& p, const std::string& name = "") {
    // Longitude and latitude lie within ±180, so two values at eight decimals and the trailing
    // height fit easily in 64 characters.
    char coordinates[64];
    snprintf(coordinates, sizeof coordinates, "%.8f,%.8f,0", p.longit, p.latit);
    // An empty name leaves the name element out.
    const std::string named = name.empty() ? "" : "<name>" + name + "</name>";
    return "<Placemark>" + named + "<Point><coordinates>" + coordinates + "</coordinates></Point></Placemark>";
}

}  // namespace

bool writeGridFile(const std::string& path, double x0, double y0, float value) {
    Grd6Fixture grid;
    grid.nx = grid.ny = gridNodes;
    grid.xlo = x0;
    // The extent is taken as nodes times spacing: 30 m for the small grid.
    grid.xhi = x0 + gridNodes * gridSpacing;
    grid.ylo = y0;
    grid.yhi = y0 + gridNodes * gridSpacing;
    // Every node holds the value, so the range collapses to it.
    grid.zlo = grid.zhi = value;
    grid.values.assign(gridNodes * gridNodes, value);
    return writeFile(path, grd6FileBytes(grid));
}

bool writeLargeGridFile(const std::string& path, double x0, double y0, int nodes, double spacing,
                        const std::function<float(int col, int row)>& value) {
    Grd6Fixture grid;
    grid.nx = grid.ny = static_cast<int16_t>(nodes);
    grid.xlo = x0;
    grid.xhi = x0 + nodes * spacing;
    grid.ylo = y0;
    grid.yhi = y0 + nodes * spacing;
    // Values are stored row by row with the column varying fastest: node (col, row) sits at row *
    // nodes + col.
    grid.values.resize(static_cast<size_t>(nodes) * nodes);
    for (int row = 0; row < nodes; ++row)
        for (int col = 0; col < nodes; ++col) grid.values[static_cast<size_t>(row) * nodes + col] = value(col, row);
    // The range is taken from the values themselves, so the header matches the data.
    grid.zlo = *std::min_element(grid.values.begin(), grid.values.end());
    grid.zhi = *std::max_element(grid.values.begin(), grid.values.end());
    return writeFile(path, grd6FileBytes(grid));
}

bool writeBallModel(const std::string& path, const osg::Vec3& centre, const std::string& name) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    // One sphere of radius 10 about the centre, in a geode that carries the name.
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(centre, ballRadius)));
    // The writer is chosen by the path's extension.
    return osgDB::writeNodeFile(*geode, path);
}

osg::ref_ptr<osg::Node> readShapefileNode(const std::string& path) {
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension("shp");
    // With no shapefile reader registered the result is null.
    if (!reader) return nullptr;
    return reader->readNode(path, nullptr).getNode();
}

std::string kmlPoints(const std::vector<Coords::WGS84>& points) {
    std::string placemarks;
    for (const Coords::WGS84& p : points) placemarks += pointPlacemark(p);
    return kmlDocument(placemarks);
}

std::string kmlTuples(const std::vector<osg::Vec2d>& points, double altitude) {
    std::string text;
    for (const osg::Vec2d& p : points) {
        const Coords::WGS84 w = Coords::GaussKr(p.x(), p.y()).toWGS84();
        char tuple[80];
        // %g keeps the altitude short; each tuple ends in a space, so the text can go straight
        // between coordinates tags.
        snprintf(tuple, sizeof tuple, "%.9f,%.9f,%g ", w.longit, w.latit, altitude);
        text += tuple;
    }
    return text;
}

std::string kmlPointGrid(const Coords::GaussKr& centre, size_t count) {
    // Points fill rows of side = ceil(sqrt(count)) around the centre: 10 points give side 4, rows
    // starting 20 m left of and below the centre, and a last row of 2.
    const size_t side = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    const double x0 = centre.x - side * pointGridSpacing / 2, y0 = centre.y - side * pointGridSpacing / 2;
    std::string placemarks;
    // About 100 bytes per placemark, so the string is not regrown as it fills.
    placemarks.reserve(count * 100);
    for (size_t i = 0; i < count; ++i) {
        const Coords::GaussKr at(x0 + (i % side) * pointGridSpacing, y0 + (i / side) * pointGridSpacing);
        placemarks += pointPlacemark(at.toWGS84(), "point " + std::to_string(i));
    }
    return kmlDocument(placemarks);
}

std::string kmlPolygons(const std::vector<KmlPolygon>& polygons) {
    std::string placemarks;
    for (const KmlPolygon& polygon : polygons) {
        std::string boundaries;
        for (size_t i = 0; i < polygon.rings.size(); ++i) {
            // The first ring is the outer boundary; every later ring is a hole.
            const char* boundary = i == 0 ? "outerBoundaryIs" : "innerBoundaryIs";
            std::string coordinates;
            for (const Coords::GaussKr& p : polygon.rings[i]) {
                const Coords::WGS84 w = p.toWGS84();
                char tuple[96];
                // Every ring is written at the polygon's one altitude.
                snprintf(tuple, sizeof tuple, "%.9f,%.9f,%.2f ", w.longit, w.latit, polygon.altitude);
                coordinates += tuple;
            }
            boundaries += std::string("<") + boundary + "><LinearRing><coordinates>" + coordinates +
                          "</coordinates></LinearRing></" + boundary + ">";
        }
        // The colour is inserted verbatim, so it must already be in KML's hex colour form.
        placemarks += "<Placemark><Style><PolyStyle><color>" + polygon.colour +
                      "</color></PolyStyle></Style><Polygon><altitudeMode>" + polygon.altitudeMode + "</altitudeMode>" +
                      boundaries + "</Polygon></Placemark>";
    }
    return kmlDocument(placemarks);
}

std::string kmlAbsoluteLines(const Coords::GaussKr& corner, double side, int lines, int points) {
    std::string placemarks;
    char tuple[96];
    for (int line = 0; line < lines; ++line) {
        std::string coordinates;
        // Lines are spread across the square at the middle of equal bands: 4 lines over 100 m sit
        // 12.5, 37.5, 62.5 and 87.5 m from the corner.
        const double y = corner.y + side * (line + 0.5) / lines;
        for (int i = 0; i < points; ++i) {
            // Points step by side / points from the corner's x, so the last stops one step short
            // of the far edge: 5 points over 100 m lie at 0, 20, 40, 60 and 80 m.
            const Coords::WGS84 w = Coords::GaussKr(corner.x + side * i / points, y).toWGS84();
            snprintf(tuple, sizeof tuple, "%.8f,%.8f,900 ", w.longit, w.latit);
            coordinates += tuple;
        }
        placemarks += "<Placemark><LineString><altitudeMode>absolute</altitudeMode><coordinates>" + coordinates +
                      "</coordinates></LineString></Placemark>";
    }
    return kmlDocument(placemarks);
}

std::vector<Shape> squareParcels(double x0, double y0, int count, double side) {
    // Parcels fill rows of ceil(sqrt(count)) with a gap of a tenth of a side: 5 parcels of 10 m
    // make rows of 3 at an 11 m pitch.
    const int perRow = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const double pitch = side * 1.1;
    std::vector<Shape> parcels;
    for (int i = 0; i < count; ++i) {
        const double x = x0 + (i % perRow) * pitch, y = y0 + (i / perRow) * pitch;
        parcels.push_back(
            {"parcel " + std::to_string(i), {{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y}, {x, y}}});
    }
    return parcels;
}

bool writeLargeModel(const std::string& path, double x0, double y0, double z, double side, int cells) {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // A grid of cells x cells squares needs (cells + 1)^2 vertices, row by row: 2 cells give 9.
    const double step = side / cells;
    for (int row = 0; row <= cells; ++row)
        for (int col = 0; col <= cells; ++col) vertices->push_back(osg::Vec3(x0 + col * step, y0 + row * step, z));
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int row = 0; row < cells; ++row)
        for (int col = 0; col < cells; ++col) {
            // a and b are a square's lower corners and c and d the corners one row up; the square
            // is split along a-d into two triangles.
            const unsigned a = row * (cells + 1) + col, b = a + 1, c = a + cells + 1, d = c + 1;
            for (unsigned v : {a, b, d, a, d, c}) triangles->push_back(v);
        }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return osgDB::writeNodeFile(*geode, path);
}
