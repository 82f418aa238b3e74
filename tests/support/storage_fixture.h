#pragma once

#include <string>

#include "omvilib/coords.h"

// A tiny storage tree that tests write under a directory: one height tile and one texture tile, the coarse
// model and texture, one layer document, one image, and one model with the texture it names.
struct StorageFixture {
    static constexpr const char* world = "fixture-world";
    static constexpr int size = 1000;
    static constexpr int quadResol = 3;  // 4 x 4 samples
    static constexpr int textureResol = 8;
    static constexpr Coords::GaussKr corner{500000, 80000};
    static constexpr int coarseSize = 2000;
    static constexpr int coarseResol = 2;  // 5 x 5 samples
    static constexpr const char* layer = "buildings";
    static constexpr const char* layerDocument = "<?xml version=\"1.0\"?>\n<zdl></zdl>\n";
    static constexpr const char* image = "smoke.png";
    static constexpr const char* model = "box.osgt";
    static constexpr const char* modelTexture = "box.png";

    // Height of sample (i, j) of the height tile; the coarse model holds 10 times that.
    static float height(int i, int j) { return 100.0f + 10.0f * i + j; }

    // Writes the tree under dir in the storage layout; false when a file cannot be written.
    static bool write(const std::string& dir);
    // The bytes of a ".quad" file of the given header whose sample (i, j) is scale * height(i, j).
    static std::string quadBytes(int size, int resol, int xLL, int yLL, float scale);
};
