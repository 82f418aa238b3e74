/*
 * Writes a flat test world to disk in the storage's own layout, using a LocalStorage only for its
 * path scheme. Each tile gets a height file at every height resolution and a one-colour texture at
 * every texture resolution that any built-in detail-level set names. A coarse height model and a
 * grey coarse texture span all the tiles. Colours are keyed on texture resolution, so the colour
 * of a drawn tile shows the level it uses.
 */
#include "support/level_colour_world.h"

#include <filesystem>
#include <osg/Image>
#include <osgDB/WriteFile>
#include <set>

#include "omvilib/storage/storage.h"
#include "omvilib/world/detaillevel.h"
#include "support/tempdir.h"
#include "support/tile_files.h"

namespace {

// Samples per side of a tile (or a texture) of a resolution given per km: both closing edges are included.
int samplesPerSide(int size, int resol) { return size * resol / 1000 + 1; }

// Creates the folders a file goes in; only an error gives false, and a folder that already exists
// is not one.
bool makeParent(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return !ec;
}

bool writeFlatImage(const std::string& path, int side, const osg::Vec3ub& rgb) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(side, side, 1, GL_RGB, GL_UNSIGNED_BYTE);
    unsigned char* p = image->data();
    // Three bytes per pixel, pixel after pixel, for side * side pixels.
    for (int k = 0; k < side * side; ++k, p += 3) p[0] = rgb.r(), p[1] = rgb.g(), p[2] = rgb.b();
    return makeParent(path) && osgDB::writeImageFile(*image, path);
}

std::set<int> usedResolutions(int DetailLevel::*field) {
    std::set<int> found;
    // Both tables end on a sentinel: a set with no levels, and a level with maxDistance 0.
    for (const DetailLevelSet* set = defaultDetailLevelSets; set->levels; ++set)
        for (const DetailLevel* level = set->levels; level->maxDistance != 0; ++level) found.insert(level->*field);
    return found;
}

}  // namespace

osg::Vec3ub LevelColourWorld::colour(int txtResolution) {
    switch (txtResolution) {
        case 32:
            return {220, 30, 30};  // red
        case 64:
            return {30, 220, 30};  // green
        case 128:
            return {30, 30, 220};  // blue
        case 256:
            return {230, 230, 30};  // yellow
        case 512:
            return {220, 30, 220};  // magenta
        case 1024:
            return {30, 220, 220};  // cyan
        default:
            return {128, 128, 128};
    }
}

bool LevelColourWorld::write(const std::string& dir, int tiles) {
    osg::ref_ptr<LocalStorage> layout = new LocalStorage(name, dir);
    // The height callback ignores its position: every sample is terrainHeight.
    const auto flat = [](int, int) { return terrainHeight; };
    const std::set<int> heights = usedResolutions(&DetailLevel::hfResolution);
    const std::set<int> textures = usedResolutions(&DetailLevel::txtResolution);
    for (int i = 0; i < tiles; ++i)
        for (int j = 0; j < tiles; ++j) {
            const int x = x0 + i * tileSize, y = y0 + j * tileSize;
            const Coords::GaussKr corner(x, y);
            for (int r : heights) {
                const std::string path = layout->getQuadPath(r, tileSize, corner);
                // Any failed folder or file stops the whole write with false, and files already
                // written stay.
                if (!makeParent(path) || !writeFile(path, quadFileBytes(tileSize, r, x, y, flat))) return false;
            }
            for (int r : textures)
                if (!writeFlatImage(layout->getTexturePath(r, tileSize, corner), samplesPerSide(tileSize, r),
                                    colour(r)))
                    return false;
        }
    // The coarse files cover all tiles at once: with 3 tiles, 3000 m from (x0, y0).
    const int size = tiles * tileSize;
    const std::string coarse = layout->getCoarseHeightsPath();
    const osg::Vec3ub grey = colour(0);
    // Packs the grey with alpha in the top byte and red in the lowest; for 128, 128, 128 this
    // gives 0xff808080.
    const uint32_t rgba = 0xff000000u | (grey.b() << 16) | (grey.g() << 8) | grey.r();
    return makeParent(coarse) && writeFile(coarse, quadFileBytes(size, coarseResolution, x0, y0, flat)) &&
           writeFile(layout->getCoarseTexturePath(),
                     qcolFileBytes(size, coarseResolution, x0, y0, [rgba](int, int) { return rgba; }));
}
