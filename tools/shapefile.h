#pragma once

#include <string>
#include <vector>

// A small writer of ESRI shapefiles: the main file (.shp), its index (.shx) and an attribute table (.dbf) with
// one text field "NAME". Every shape of one file is of one kind.
constexpr int shapeNameWidth = 32;

struct ShapePoint {
    double x, y;
    double z = 0;  // written by the kinds with heights only
};

struct Shape {
    std::string name;                // at most shapeNameWidth bytes are kept
    std::vector<ShapePoint> points;  // the first part; a polygon ring repeats its first point at its end
    std::vector<std::vector<ShapePoint>> moreParts = {};  // of a polygon: its holes
};

enum class ShapeKind { PolyLine = 3, Polygon = 5, PolygonZ = 15 };

// base: the path without extension; writes base.shp, base.shx and base.dbf. False when a file cannot be written
// or a shape has no points.
bool writeShapefile(const std::string& base, ShapeKind kind, const std::vector<Shape>& shapes);
