/*
 * Assembles test tile files as byte strings. A tile is a 16-byte header of four int32 values
 * followed by one value per sample, written column by column. A Surfer 6 grid has a 56-byte
 * header. Values are copied in their in-memory byte order.
 */
#include "support/tile_files.h"

namespace {

void appendRaw(std::string& bytes, const void* value, size_t size) {
    bytes.append(static_cast<const char*>(value), size);
}

// Samples per side: size 1000 at resol 3 gives 4, and size 2000 at resol 2 gives 5.
int samplesPerSide(int32_t size, int32_t resol) { return size * resol / 1000 + 1; }

}  // namespace

std::string quadHeaderBytes(int32_t size, int32_t resol, int32_t xLL, int32_t yLL) {
    std::string bytes;
    for (int32_t v : {size, resol, xLL, yLL}) appendRaw(bytes, &v, sizeof v);
    return bytes;
}

std::string floatBytes(const std::vector<float>& values) {
    std::string bytes;
    for (float v : values) appendRaw(bytes, &v, sizeof v);
    return bytes;
}

std::string quadFileBytes(int32_t size, int32_t resol, int32_t xLL, int32_t yLL,
                          const std::function<float(int i, int j)>& height) {
    std::string bytes = quadHeaderBytes(size, resol, xLL, yLL);
    const int n = samplesPerSide(size, resol);
    // i is the outer loop, so every row of column 0 is written before column 1 starts.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float h = height(i, j);
            appendRaw(bytes, &h, sizeof h);
        }
    return bytes;
}

std::string qcolFileBytes(int32_t size, int32_t resol, int32_t xLL, int32_t yLL,
                          const std::function<uint32_t(int i, int j)>& rgba) {
    std::string bytes = quadHeaderBytes(size, resol, xLL, yLL);
    const int n = samplesPerSide(size, resol);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const uint32_t c = rgba(i, j);
            appendRaw(bytes, &c, sizeof c);
        }
    return bytes;
}

std::string grd6FileBytes(const Grd6Fixture& grid) {
    // Four id bytes, two int16 counts and six doubles make 4 + 4 + 48 = 56 header bytes.
    std::string bytes = grid.id.substr(0, 4);
    for (int16_t v : {grid.nx, grid.ny}) appendRaw(bytes, &v, sizeof v);
    for (double v : {grid.xlo, grid.xhi, grid.ylo, grid.yhi, grid.zlo, grid.zhi}) appendRaw(bytes, &v, sizeof v);
    return bytes + floatBytes(grid.values);
}
