#pragma once

#include <cstdint>
#include <string>

#include "omvilib/base/coords.h"

class WorldStorage;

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

    // Sample (i, j) of the height tile, of the coarse model and of the coarse texture.
    static float height(int i, int j) { return 100.0f + 10.0f * i + j; }
    static float coarseHeight(int i, int j) { return 10 * height(i, j); }
    static uint32_t coarseColour(int i, int j) { return 0xff000000u | (i << 8) | j; }

    // Writes the tree under dir in the storage layout; false when a file cannot be written.
    static bool write(const std::string& dir);
    // Reads every item of the tree through the storage and checks what arrives (gtest expectations);
    // the tile reader-writers must be registered.
    static void expectReadable(WorldStorage& storage);
};
