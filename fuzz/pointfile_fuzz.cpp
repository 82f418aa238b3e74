// Point files as quadmaker and omviwind-reproject read them: every point of the stream, then the bad-line report.
#include <cstdio>

#include "omvilib/formats/pointfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;  // an empty input
    PointFileReader points(f);
    float x, y, z;
    while (points.next(x, y, z)) {
    }
    points.badLinesReport("points.xyz");
    std::fclose(f);
    return 0;
}
