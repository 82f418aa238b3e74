#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <osg/Vec3d>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"

// Astronomy of the system (degrees; times are UTC seconds) and the readers of point-grid side files.
namespace Pointdata {

// A grid point in whole metres.
struct Point {
    int x = 0;
    int y = 0;

    Point() = default;
    Point(int x, int y) : x(x), y(y) {}
    void set(int newX, int newY) {
        x = newX;
        y = newY;
    }
};

// The point-grid description: zero until getPointBaseData first succeeds, then what the last file said.
// Process-wide and unlocked: the point-grid readers are for one thread at a time.
extern double quadSize;  // side of one tile, metres
extern double xunit;     // grid spacing, metres
extern double yunit;     // always equal to xunit
extern double startX, startY, endX, endY;

// Julian date of rawtime; the seconds are dropped. Safe from any thread.
double toJulianDate(time_t rawtime);

class FeatureInfo {
public:
    FeatureInfo() = delete;

    // The sun seen from place at when: azimuth from south, positive towards west (-180 to 180), and altitude,
    // in degrees, without refraction. Safe from any thread.
    static void getSunPosition(const Coords::GaussKr& place, time_t when, double& azimuth, double& altitude);
    // The moon, in the same frame, from low-precision lunar terms (geocentric, about a degree).
    static void getMoonPosition(const Coords::GaussKr& place, time_t when, double& azimuth, double& altitude);
    // Appends the Gauss-Krueger positions (x, y, 0) of the document's "marker" elements that have a "lng" to list and
    // replaces list_labels with their labels; the count, or -1 when the document cannot be parsed or has none.
    static int getMarkerPositions(const std::string& url, std::vector<osg::Vec3d>& list,
                                  std::vector<std::string>& list_labels);
};

class Elevations {
public:
    Elevations() = delete;

    // Reads dirName + "pointbase.xy" into the description; false (description unchanged) when it does not open.
    static bool getPointBaseData(const std::string& dirName);
    // quadSize of factor 1 below the base directory, or -1.
    static int getQuadSize(const std::string& dirName);
    // xunit of factor 1 below the base directory, or -1.0.
    static double getMaxResolution(const std::string& dirName);
    // The coarsest factor (8, 4 or 2) that has a description below the base directory, else 1.
    static int getMinResolution(const std::string& dirName);
    // The n x n samples of tile (u, v) of a factor, n = quadSize / xunit; samples past a short file's end are NaN.
    // Null when the tile does not open or the description gives no sensible n.
    static std::unique_ptr<float[]> getQuad(int u, int v, const std::string& baseDirName, int resolutionFactor);
    // The samples of the width x height metres window whose lower-left corner is ref, from an open point-grid file:
    // element i * numY + j is column i, row j (numX = width / xunit, numY = height / yunit). Samples outside the file
    // are NaN. Null when the description or the window size is not sensible.
    static std::unique_ptr<float[]> getArea(const Point& ref, int width, int height, FILE* f);
};

}  // namespace Pointdata
