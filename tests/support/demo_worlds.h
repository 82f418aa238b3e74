#pragma once

#include <string>
#include <vector>

// The storages the build generates (cmake/tools.cmake, tools/): both hold the world "a-brave-new-world" of
// 1000 m tiles with the height tiles (80, 40, 20, 10 samples per km) and texture tiles (1024 to 32 texels) of
// every detail level, "coarse-model.quad" and "coarse-texture.qcol" (100 m spacing), layer documents of every
// available layer on the tiles around the default start point (519870, 80660), the images "smoke.rgb",
// "roof1.jpg", "roof2.jpg", "brick1.jpg", "brick2.jpg", "wall1.jpg", "wall2.jpg", the models "skydome2.osg",
// "church.osg" (with "church.jpg") and "info.osg", and the font "fonts/times.ttf" under the storage's base.
struct DemoWorld {
    std::string path;  // the storage's base directory
    int x0, y0;        // lower-left corner of the tiles
    int tiles;         // tiles per side
};

constexpr const char* demoWorldName = "a-brave-new-world";

// OMVI_BINARY_DIR/demo-world: 8 x 8 tiles from (515000, 76000).
DemoWorld demoWorld();
// OMVI_BINARY_DIR/tiny-world: 2 x 2 tiles from (519000, 80000), for fast tests.
DemoWorld tinyWorld();

// The demo world's terrain height at (x, y), from the finest height tile there (its nearest sample); 0 when that
// tile cannot be read.
double demoTerrainHeight(double x, double y);

// Makes root a copy of the storage whose folders are its own and whose files are links to the storage's, so that
// a test replaces a file by removing its link; false on failure.
bool linkStorageCopy(const std::string& storage, const std::string& root);
// Replaces a file of such a copy (its link) by a file of these bytes; false on failure.
bool replaceFile(const std::string& path, const std::string& bytes);
// The paths of the start tile's texture (under the default start point) at every resolution of a storage.
std::vector<std::string> startTileTextures(const std::string& root);
