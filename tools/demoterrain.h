#pragma once

#include <cstdint>
#include <vector>

// The synthetic landscape of the demo worlds: rolling hills cut by one winding valley ("Mali graben") that runs
// west to east just south of the viewer's default start point. Everything follows from the seed.
class DemoTerrain {
public:
    explicit DemoTerrain(uint32_t seed);

    // Height in metres at a Gauss-Krueger point.
    double height(double x, double y) const;
    // Northing of the valley's axis (where its stream runs) at an easting.
    double valleyAxisY(double x) const;
    // Height of the valley floor on its axis at an easting.
    double valleyFloor(double x) const;

    uint32_t getSeed() const { return seed; }

private:
    struct Hill {
        double x, y, amplitude, sigma;
    };
    struct Wave {
        double kx, ky, amplitude, phase;
    };
    uint32_t seed;
    std::vector<Hill> hills;
    std::vector<Wave> waves;
};

// Heights of a terrain sampled on a regular grid, so that textures can be coloured from many lookups quickly.
class HeightRaster {
public:
    HeightRaster(const DemoTerrain& terrain, double x0, double y0, double width, double spacing);

    // Bilinear height; points beyond the raster take its edge.
    double height(double x, double y) const;
    // Unit surface normal from central differences over one raster step.
    void normal(double x, double y, double& nx, double& ny, double& nz) const;

private:
    double x0, y0, spacing;
    int n;
    std::vector<float> samples;  // column-major, n x n
};

struct Rgb {
    uint8_t r, g, b;
};

// Colour of the ground at a point: land cover by elevation and slope with fine detail, lit by a sun in the
// north-west, so that finer textures show finer detail of the same landscape.
Rgb terrainColour(const DemoTerrain& terrain, const HeightRaster& raster, double x, double y);
