/*
 * Locates the two storages the build generates and gives tests ways to use them. demoTerrainHeight
 * opens the demo world's storage anew on each call and reads one height tile. linkStorageCopy
 * mirrors a storage as real folders of symlinks, after which replaceFile swaps one link for a real
 * file, such as a start tile texture that startTileTextures lists, without touching the shared
 * storage.
 */
#include "support/demo_worlds.h"

#include <cmath>
#include <filesystem>
#include <osg/Shape>

#include "omvilib/formats/readerwriterquad.h"
#include "omvilib/storage/storage.h"
#include "support/tempdir.h"

DemoWorld demoWorld() { return {std::string(OMVI_BINARY_DIR) + "/demo-world", 515000, 76000, 8}; }

DemoWorld tinyWorld() { return {std::string(OMVI_BINARY_DIR) + "/tiny-world", 519000, 80000, 2}; }

double demoTerrainHeight(double x, double y) {
    // The finest height tiles have 80 samples per 1000 m tile.
    constexpr int finest = 80, tileSize = 1000;
    osg::ref_ptr<LocalStorage> storage = new LocalStorage(demoWorldName, demoWorld().path);
    // The tile's lower-left corner, rounded down to a whole 1000 m: x = 519870 gives 519000.
    const Coords::GaussKr base(std::floor(x / tileSize) * tileSize, std::floor(y / tileSize) * tileSize);
    osg::ref_ptr<osg::HeightField> hf =
        ReaderWriterQuad::readSimple(storage->getQuadPath(finest, tileSize, base).c_str());
    if (!hf.valid()) return 0;
    // Rounds to the nearest sample: with an interval of 12.5 m, an offset of 870 m gives 69.6 +
    // 0.5, truncated to 70.
    const int i = static_cast<int>((x - base.x) / hf->getXInterval() + 0.5);
    const int j = static_cast<int>((y - base.y) / hf->getYInterval() + 0.5);
    return hf->getOrigin().z() + hf->getHeight(i, j);
}

bool linkStorageCopy(const std::string& storage, const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Directories come before their contents, so each folder exists before links are made in it.
    for (const auto& entry : fs::recursive_directory_iterator(storage)) {
        const fs::path copy = root / fs::relative(entry.path(), storage);
        if (entry.is_directory())
            fs::create_directories(copy, error);
        else
            fs::create_symlink(entry.path(), copy, error);
        // Stops at the first failure, such as an entry that already exists under root.
        if (error) return false;
    }
    return true;
}

bool replaceFile(const std::string& path, const std::string& bytes) {
    std::error_code error;
    // Removes the link, not the storage's file it points to; a missing path is no error, so the
    // bytes are still written.
    std::filesystem::remove(path, error);
    return !error && writeFile(path, bytes);
}

std::vector<std::string> startTileTextures(const std::string& root) {
    namespace fs = std::filesystem;
    // The start tile of the demo worlds, under the default start point.
    static const char* const startTile = "-519000-80000.jpg";
    std::vector<std::string> paths;
    std::error_code error;
    // Each folder under texture/1000 is taken as one resolution; a missing folder gives an empty
    // list.
    for (const auto& level : fs::directory_iterator(root + "/worlds/" + demoWorldName + "/texture/1000", error)) {
        const std::string resol = level.path().filename().string();
        paths.push_back(level.path().string() + "/t-1000-" + resol + startTile);
    }
    return paths;
}
