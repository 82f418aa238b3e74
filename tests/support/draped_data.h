#pragma once

#include <random>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "support/local_data_files.h"
#include "tools/shapefile.h"

// Draped data as large as users bring it: polygons over a whole world, a line zigzagging across it, segments across
// it in a tile's layer document, and fields of parcels. What is random is drawn from the caller's generator, so that
// a printed seed replays it.

// A square of the Gauss-Krueger plane: its south-west corner and its side in metres.
struct PlanSquare {
    double x0, y0, side;
};

// Clamped polygons, each covering nearly all of the square: their corners lie at random within a narrow band inside
// the square's corners. Each has an opaque colour of its own.
std::vector<KmlPolygon> coveringPolygons(const PlanSquare& area, size_t count, std::mt19937& random);

// A line of the given number of vertices that runs from the square's west side to its east side and back, again
// and again, from its south side to its north side; each turn at a random place near the side.
std::vector<ShapePoint> zigzag(const PlanSquare& area, size_t vertices, std::mt19937& random);

// A tile's layer document of one "vectors" element whose segments each cross the square from side to side (west to
// east, or south to north), between random points of the two sides.
std::string crossingVectorsDocument(const PlanSquare& area, size_t segments, std::mt19937& random);

// Rectangular parcels in rows and columns over the square, a little apart, as a cadastre lays them: the rings (the
// first point repeated at the end), the first parcels in the south-west.
std::vector<std::vector<Coords::GaussKr>> parcelRings(const PlanSquare& area, size_t count);
// The parcels as clamped KML polygons of one colour (aabbggrr).
std::vector<KmlPolygon> kmlParcels(const PlanSquare& area, size_t count, const std::string& colour);
// The parcels as shapes of a Polygon shapefile.
std::vector<Shape> shapeParcels(const PlanSquare& area, size_t count);
