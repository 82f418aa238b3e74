#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Fixture bytes of ".quad" and ".qcol" tiles and Surfer 6 grids (little-endian, as the files store them).

// The 16 header bytes: size, resolution, lower-left x and y.
std::string quadHeaderBytes(int32_t size, int32_t resol, int32_t xLL, int32_t yLL);
// Floats as stored in a ".quad" body (or a grid body).
std::string floatBytes(const std::vector<float>& values);
// A whole ".quad" file whose sample (i, j) (column i from west, row j from south) is height(i, j).
std::string quadFileBytes(int32_t size, int32_t resol, int32_t xLL, int32_t yLL,
                          const std::function<float(int i, int j)>& height);
// A whole ".qcol" file whose sample (i, j) has the colour rgba(i, j) (red in the lowest byte).
std::string qcolFileBytes(int32_t size, int32_t resol, int32_t xLL, int32_t yLL,
                          const std::function<uint32_t(int i, int j)>& rgba);

// A Surfer 6 grid: the 56 header bytes written field by field, then the values row after row.
struct Grd6Fixture {
    std::string id = "DSBB";
    int16_t nx = 0, ny = 0;
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0, zlo = 0, zhi = 0;
    std::vector<float> values;
};
std::string grd6FileBytes(const Grd6Fixture& grid);
