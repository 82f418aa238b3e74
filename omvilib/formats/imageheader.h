#pragma once

#include <cstdint>
#include <istream>
#include <string>

// The scene library's image decoders allocate what an image's header declares before they read its pixels (a
// 288-byte JPEG can ask for gigabytes, and some sizes wrap their arithmetic). The declared size is therefore read
// here, from the header alone, before any decoder sees the file.

// How large an image its reader can use: texels per side.
struct ImageLimit {
    // Any image that is not a terrain tile's texture: far more than a viewer draws of one model or symbol.
    static constexpr int64_t anyImageSide = 4096;

    int64_t width = anyImageSide;
    int64_t height = anyImageSide;
};

// What a header declares: the size of one picture and how many pictures the file holds (the frames of a GIF).
struct DeclaredImage {
    int64_t width = 0;
    int64_t height = 0;
    int64_t pictures = 1;
    // Empty when the header was read; else why it cannot be.
    std::string error;
};

// True for the image extensions whose headers readImageHeader knows (lower or upper case, no dot).
bool hasCheckedImageHeader(const std::string& extension);

// Reads the declared size of an image in the format its extension names (jpg, jpeg, png, rgb, rgba, bmp, tga, tif,
// tiff, gif), reading no more of `in` than the header needs (a GIF's block structure, the markers before a JPEG's
// frame). A short, damaged or foreign header, or a value its decoder does not take, gives an error.
DeclaredImage readImageHeader(std::istream& in, const std::string& extension);

// Why an image with this header must not be decoded, or empty when it may: a damaged header, or a picture wider or
// higher than the limit, or more pixels in all its pictures than the limit's area.
std::string imageHeaderRefusal(std::istream& in, const std::string& extension, const ImageLimit& limit);
