#pragma once

#include <string>
#include <utility>
#include <vector>

// Files that pass the cheap checks in front of the scene library's decoders (the image header check, the reader
// allow-list) and still crash, hang or exhaust a decoder: what the decoding helpers exist for. Each is a few hundred
// bytes to a few hundred kilobytes, made here.

// A JPEG whose frame header, as the header check reads it, declares 8 x 8 pixels behind the bytes FF 00 (which the
// check reads as a marker with a length), while the JPEG library skips them, takes the check's frame for a comment
// and decodes the real frame, which declares side x side pixels.
std::string jpegHidingItsFrame(int side);
// A run-length TGA of 1024 x 1024 pixels whose packets end after a few kilobytes.
std::string tgaWithShortRuns();
// A run-length SGI image of 256 x 256 pixels, four channels, 128 KB, whose rows of runs are longer than the
// reader's buffer for them and whose runs overflow their rows.
std::string rgbWithOverflowingRuns();

// Models, by file name and bytes; a model's own folder holds what it names.
using NamedFiles = std::vector<std::pair<std::string, std::string>>;
struct HostileModelCase {
    std::string what;
    std::string model;  // the file name of the model among the files
    NamedFiles files;
    // Its decoder reads past the data: a sanitizer ends the helper, a plain build may decode it without harm.
    bool mayDecode = false;
};
// An inline image that declares more pixels than it holds, a draw count beyond its vertex array, a proxy node that
// names itself, an 8-fold fan-out of proxy nodes, an array that declares 2^30 vertices, a truncated text model;
// then the inline image and the array again in each other serialized format (.ive, .osgt).
std::vector<HostileModelCase> hostileModels();

// An OBJ model of one triangle whose material library is that name.
std::string objNamingMaterials(const std::string& library);

// Shapefiles (.shp alone) by what they do: a part index beyond the points, 2 x 10^8 points declared in a few bytes,
// a multipatch declaring as many.
std::vector<std::pair<std::string, std::string>> hostileShapefiles();
