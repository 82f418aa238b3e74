#pragma once

#include <cmath>
#include <cstdint>

// Deterministic lattice noise for the generated demo data: the same inputs give the same bytes everywhere.

// A well-mixed 32-bit hash of two lattice coordinates and a seed.
inline uint32_t latticeHash(int32_t ix, int32_t iy, uint32_t seed) {
    uint32_t h = seed ^ (static_cast<uint32_t>(ix) * 0x8da6b343u) ^ (static_cast<uint32_t>(iy) * 0xd8163841u);
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Uniform in [0, 1) per lattice point.
inline double latticeValue(int32_t ix, int32_t iy, uint32_t seed) {
    return latticeHash(ix, iy, seed) * (1.0 / 4294967296.0);
}

// Smoothly interpolated lattice values with cells of the given size: [0, 1).
inline double valueNoise(double x, double y, double cell, uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    const int32_t ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
    double tx = fx - x0, ty = fy - y0;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = latticeValue(ix, iy, seed), b = latticeValue(ix + 1, iy, seed);
    const double c = latticeValue(ix, iy + 1, seed), d = latticeValue(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}
