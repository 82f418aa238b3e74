#pragma once

#include <string>
#include <vector>

// Image files of a few hundred bytes whose headers declare far more pixels than any reader can use, as a hostile
// storage serves them: each made a scene-library decoder crash, abort or take gigabytes.
struct HostileImage {
    std::string name;  // with the extension that selects the decoder
    std::string bytes;
    std::string size;  // the declared size, "<width> x <height>"
};
std::vector<HostileImage> hostileImages();

// A valid image of that size written by the scene library's writer for the extension (jpg, png, rgb, bmp, tga, tif);
// a GIF is written here, as the library has no GIF writer.
std::string imageBytes(const std::string& extension, int width, int height);

// A JPEG whose frame header is patched to declare another size.
std::string jpegDeclaring(int width, int height);
