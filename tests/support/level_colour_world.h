#pragma once

#include <osg/Vec3ub>
#include <string>

// A storage of a flat world whose texture tiles carry one flat colour per texture resolution, so that the
// texture a tile shows tells its detail level. It holds the world "a-brave-new-world" (the one the viewer
// opens) of 1000 m tiles, height and texture tiles of every resolution the built-in detail-level sets use,
// the coarse model and the coarse texture (a grey no level uses), and nothing else.
struct LevelColourWorld {
    static constexpr const char* name = "a-brave-new-world";
    static constexpr int tileSize = 1000;
    static constexpr int x0 = 519000;
    static constexpr int y0 = 80000;
    static constexpr float terrainHeight = 300;
    static constexpr int coarseResolution = 10;

    // The colour of every texel of the textures of a resolution; grey for the coarse texture (resolution 0).
    static osg::Vec3ub colour(int txtResolution);
    // Writes tiles x tiles tiles from (x0, y0) into dir; false when a file cannot be written.
    static bool write(const std::string& dir, int tiles);
};
