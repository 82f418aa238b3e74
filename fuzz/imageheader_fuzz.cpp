// Image headers: every input as each format the reader allow-list reads; what the check lets through must fit the
// limit it was given.
#include <cstdlib>
#include <sstream>
#include <string>

#include "omvilib/formats/imageheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr ImageLimit limit{256, 128};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* extension : {"jpg", "png", "rgb", "bmp", "tga", "tif", "gif"}) {
        std::istringstream in(bytes);
        const DeclaredImage image = readImageHeader(in, extension);
        std::istringstream again(bytes);
        const bool accepted = imageHeaderRefusal(again, extension, limit).empty();
        if (accepted &&
            (!image.error.empty() || image.width < 1 || image.width > limit.width || image.height < 1 ||
             image.height > limit.height || image.pictures * image.width * image.height > limit.width * limit.height))
            std::abort();
    }
    return 0;
}
