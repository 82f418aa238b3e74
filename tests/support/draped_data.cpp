/*
 * Builds draped test data over a square. The random pieces draw each number from the caller's
 * generator, so the same seed gives the same data. The parcel helpers share one grid of rings from
 * parcelRings, which kmlParcels and shapeParcels only convert to their own types.
 */
#include "support/draped_data.h"

#include <cmath>
#include <cstdio>

namespace {

// Corners of a covering polygon, and the turns of a zigzag, lie this far inside the square at most.
constexpr double coverBand = 150;
// A parcel takes this share of its cell's side; the rest is the lane between it and its neighbours.
constexpr double parcelShare = 0.8;

// Full alpha, then 24 random bits as six hex digits, as in "ff00a1b2".
std::string kmlColour(std::mt19937& random) {
    char text[16];
    std::snprintf(text, sizeof text, "ff%06x", static_cast<unsigned>(random() & 0xffffff));
    return text;
}

}  // namespace

std::vector<KmlPolygon> coveringPolygons(const PlanSquare& area, size_t count, std::mt19937& random) {
    std::uniform_real_distribution<double> inset(0, coverBand);
    const double x1 = area.x0 + area.side, y1 = area.y0 + area.side;
    std::vector<KmlPolygon> polygons;
    for (size_t i = 0; i < count; ++i) {
        // Each corner moves inward from the square's corner by up to coverBand metres on each
        // axis, so every polygon covers at least the square shrunk by 150 m on each side.
        const Coords::GaussKr sw(area.x0 + inset(random), area.y0 + inset(random));
        const Coords::GaussKr se(x1 - inset(random), area.y0 + inset(random));
        const Coords::GaussKr ne(x1 - inset(random), y1 - inset(random));
        const Coords::GaussKr nw(area.x0 + inset(random), y1 - inset(random));
        // One ring per polygon, closed by repeating the south-west corner.
        polygons.push_back({{{sw, se, ne, nw, sw}}, kmlColour(random), "clampToGround", 0});
    }
    return polygons;
}

std::vector<ShapePoint> zigzag(const PlanSquare& area, size_t vertices, std::mt19937& random) {
    std::uniform_real_distribution<double> inset(0, coverBand);
    std::vector<ShapePoint> line;
    line.reserve(vertices);
    for (size_t i = 0; i < vertices; ++i) {
        // The vertices are evenly spaced from the south side to the north side: 5 vertices on a
        // side of 1000 m lie 250 m apart. The max keeps a single vertex from dividing by zero.
        const double y = area.y0 + area.side * static_cast<double>(i) / std::max<size_t>(vertices - 1, 1);
        // Even vertices lie near the west side and odd ones near the east side, so every segment
        // crosses the square.
        const double x = i % 2 == 0 ? area.x0 + inset(random) : area.x0 + area.side - inset(random);
        line.push_back({x, y});
    }
    return line;
}

std::string crossingVectorsDocument(const PlanSquare& area, size_t segments, std::mt19937& random) {
    std::uniform_real_distribution<double> along(0, area.side);
    const double x1 = area.x0 + area.side, y1 = area.y0 + area.side;
    std::string document = "<objects>\n<vectors>\n";
    for (size_t i = 0; i < segments; ++i) {
        // One draw chooses the direction; west-to-east segments join the west and east sides at
        // heights a and b, the others join the south and north sides at a and b along them.
        const bool westToEast = random() % 2 == 0;
        const double a = along(random), b = along(random);
        char v[128];
        if (westToEast)
            std::snprintf(v, sizeof v, "<v>%.1f,%.1f,%.1f,%.1f</v>\n", area.x0, area.y0 + a, x1, area.y0 + b);
        else
            std::snprintf(v, sizeof v, "<v>%.1f,%.1f,%.1f,%.1f</v>\n", area.x0 + a, area.y0, area.x0 + b, y1);
        document += v;
    }
    return document + "</vectors>\n</objects>\n";
}

std::vector<std::vector<Coords::GaussKr>> parcelRings(const PlanSquare& area, size_t count) {
    // As many columns as the square root rounded up: 10 parcels give 4 per row and fill 3 rows,
    // with the last row holding 2.
    const size_t perRow = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    // Each parcel takes 0.8 of its cell, leaving a lane of 0.2 of a cell to its east and north
    // neighbours.
    const double cell = area.side / perRow, parcel = cell * parcelShare;
    std::vector<std::vector<Coords::GaussKr>> rings;
    rings.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Row by row from the south-west corner, west to east.
        const double x = area.x0 + (i % perRow) * cell, y = area.y0 + (i / perRow) * cell;
        rings.push_back({{x, y}, {x + parcel, y}, {x + parcel, y + parcel}, {x, y + parcel}, {x, y}});
    }
    return rings;
}

std::vector<KmlPolygon> kmlParcels(const PlanSquare& area, size_t count, const std::string& colour) {
    std::vector<KmlPolygon> polygons;
    for (auto& ring : parcelRings(area, count)) polygons.push_back({{std::move(ring)}, colour, "clampToGround", 0});
    return polygons;
}

std::vector<Shape> shapeParcels(const PlanSquare& area, size_t count) {
    std::vector<Shape> shapes;
    size_t n = 0;
    for (const auto& ring : parcelRings(area, count)) {
        // Names are numbered from 0 in the order of the rings.
        Shape s{"parcel " + std::to_string(n++), {}};
        for (const Coords::GaussKr& p : ring) s.points.push_back({p.x, p.y});
        shapes.push_back(std::move(s));
    }
    return shapes;
}
