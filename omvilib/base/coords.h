#pragma once

#include <optional>

// Positions of the system: the Slovene Gauss-Krueger grid in metres, WGS84 in degrees, and the 0.5 m orthophoto sheets.
// Conversions are safe from any thread.
namespace Coords {

struct WGS84;

struct GaussKr {
    double x;  // easting, metres
    double y;  // northing, metres

    constexpr GaussKr(double x, double y) : x(x), y(y) {}
    // The converted point, or (0, 0) when the conversion fails.
    WGS84 toWGS84() const;
    // The converted point, or nothing when this point is not finite or the projection refuses it.
    std::optional<WGS84> tryToWGS84() const;

    // Origin of the orthophoto sheet grid.
    static const GaussKr reference;
};
inline constexpr GaussKr GaussKr::reference{365000, 25000};

struct WGS84 {
    double longit;  // degrees, east positive
    double latit;   // degrees, north positive

    constexpr WGS84(double longit, double latit) : longit(longit), latit(latit) {}
    // The converted point, as toWGS84 gives it.
    WGS84(const GaussKr& p);
    // The converted point, or (0, 0) when the conversion fails.
    GaussKr toGaussKr() const;
    // The converted point, or nothing when this point is not finite or the projection refuses it (a latitude
    // beyond 90 degrees, a longitude far beyond 180).
    std::optional<GaussKr> tryToGaussKr() const;

    static const WGS84 reference;
};
inline constexpr WGS84 WGS84::reference{13.27471, 45.35843};

// A sheet of the 0.5 m orthophoto grid and a pixel on it.
struct OrtoPhoto5 {
    static constexpr int sheetNameLen = 5;
    static constexpr int sheetW = 4500;  // pixels from west to east
    static constexpr int sheetH = 6000;  // pixels from south to north
    static constexpr double pixelSize = 0.5;

    char sheet[sheetNameLen + 1];
    int u;  // column, 0 at the west edge
    int v;  // row, 0 at the north edge

    // The sheet name must be valid.
    OrtoPhoto5(const char* sheetName, int u, int v);
    // The sheet and pixel holding p; a point outside the grid gets an empty sheet name and pixel (0, 0).
    explicit OrtoPhoto5(const GaussKr& p);

    static bool isSheetValid(const char* sheetName);

    // Sheet A1941 at u 0, v 5999: the pixel at GaussKr::reference.
    static const OrtoPhoto5 reference;
};

}  // namespace Coords
