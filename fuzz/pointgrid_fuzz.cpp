// Point-grid side files: a "pointbase.xy" description and one grid file, read as tiles and as a window.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzzsupport/input_file.h"
#include "omvilib/base/pointdata.h"

namespace {

// True only when every byte was written and the file then closed without error.
bool writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The factor-1 folder of a point-grid base folder.
    static const InputFile description("1/pointbase.xy");
    static const std::string base = description.dirPath() + "/";
    // Made once per process, on the first input; when this reports false, every input returns at
    // once.
    static const bool folderMade = std::filesystem::create_directories(base + "1");
    if (!folderMade) return 0;

    // The input is taken apart in order: two integers for the window's reference point, its width
    // and height, a description text of random length, and the rest as the grid file.
    FuzzedDataProvider input(data, size);
    const Pointdata::Point ref(input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>());
    const int width = input.ConsumeIntegral<int>();
    const int height = input.ConsumeIntegral<int>();
    const std::string text = input.ConsumeRandomLengthString();
    const std::string grid = input.ConsumeRemainingBytesAsString();
    if (!writeBytes(description.path(), text) || !writeBytes(base + "1/pointquad_0_0.xyz", grid)) return 0;

    Pointdata::Elevations::getQuadSize(base);
    Pointdata::Elevations::getMaxResolution(base);
    Pointdata::Elevations::getMinResolution(base);
    Pointdata::Elevations::getQuad(0, 0, base, 1);
    // The grid bytes are read again as one window through a memory stream; only a stream that
    // opened is closed.
    FILE* f = fmemopen(const_cast<char*>(grid.data()), grid.size(), "rb");
    Pointdata::Elevations::getArea(ref, width, height, f);
    if (f) std::fclose(f);
    return 0;
}
