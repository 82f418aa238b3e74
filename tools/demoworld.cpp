// demoworld: writes everything of a demo world storage except the height tiles, which quadmaker cuts from the
// point file written into the work directory, and the absolute flood surfaces, which the grid conversion tool makes
// from the abs.grd beside them (tools/demoworld.cmake runs all three). The work directory also gets
// height-levels.txt: a CMake list of "resolution unit" pairs, finest first, for the quadmaker runs.
// With <fine-tiles> smaller than <tiles>, only the centred square of that many tiles per side gets height and
// texture tiles and layers: the coarse model and texture cover the whole area, from coarse-points.xyz.
// A coarse factor above 1 spaces the coarse points and the coarse texture that many times wider, so that a very
// large area keeps a coarse model of a reasonable size.
// Usage: demoworld <storage-dir> <x0> <y0> <tiles> <work-dir> [<fine-tiles> [<coarse-factor>]]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <osgDB/FileUtils>
#include <set>
#include <string>
#include <vector>

#include "demoflood.h"
#include "demoimages.h"
#include "demoimports.h"
#include "demolayers.h"
#include "demomodels.h"
#include "demoterrain.h"
#include "omvilib/world/detaillevel.h"

namespace {

constexpr uint32_t terrainSeed = 1987;
constexpr const char* worldName = "a-brave-new-world";
constexpr double metresPerKm = 1000;
// Spacing of the heights the textures are coloured from.
constexpr double rasterSpacing = 2.5;
constexpr double rasterMargin = 50;

// The resolutions of one kind that the built-in detail-level sets ask for, finest first.
std::vector<int> usedResolutions(int DetailLevel::*field) {
    std::set<int, std::greater<int>> found;
    for (const DetailLevelSet* set = defaultDetailLevelSets; set->levels; ++set)
        for (const DetailLevel* level = set->levels; level->maxDistance != 0; ++level) found.insert(level->*field);
    return {found.begin(), found.end()};
}

bool writeHeightLevels(const std::vector<int>& resolutions, const std::string& path) {
    std::string list;
    for (int resol : resolutions) {
        char pair[64];
        snprintf(pair, sizeof pair, "%s%d %g", list.empty() ? "" : ";", resol, metresPerKm / resol);
        list += pair;
    }
    FILE* f = fopen(path.c_str(), "w");
    bool ok = f && fputs(list.c_str(), f) >= 0;
    if (f) ok = fclose(f) == 0 && ok;
    return ok;
}

// Points on a lattice over the whole area, both closing edges included, x outer: the first point of every
// coarser cell is then its corner node.
bool writePoints(const DemoTerrain& terrain, const WorldArea& area, double pointSpacing, const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    const int n = static_cast<int>(area.size() / pointSpacing);
    bool ok = true;
    for (int i = 0; i <= n && ok; ++i) {
        const double x = area.x0 + i * pointSpacing;
        for (int j = 0; j <= n && ok; ++j) {
            const double y = area.y0 + j * pointSpacing;
            ok = fprintf(f, "%.1f %.1f %.2f\n", x, y, terrain.height(x, y)) > 0;
        }
    }
    ok = fclose(f) == 0 && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 8) {
        fprintf(stderr,
                "Usage: demoworld <storage-dir> <x0> <y0> <tiles> <work-dir> [<fine-tiles> [<coarse-factor>]]\n");
        return 1;
    }
    const std::string storage = argv[1];
    const WorldArea area{atoi(argv[2]), atoi(argv[3]), atoi(argv[4])};
    if (area.tiles < 1 || area.x0 % WorldArea::tileSize != 0 || area.y0 % WorldArea::tileSize != 0) {
        fprintf(stderr, "demoworld: the area must start on a tile corner and hold at least one tile\n");
        return 1;
    }
    const int fineTiles = argc >= 7 ? atoi(argv[6]) : area.tiles;
    if (fineTiles < 1 || fineTiles > area.tiles || (area.tiles - fineTiles) % 2 != 0) {
        fprintf(stderr, "demoworld: the fine tiles must be a centred square within the area\n");
        return 1;
    }
    const int fineOffset = (area.tiles - fineTiles) / 2 * WorldArea::tileSize;
    const WorldArea fine{area.x0 + fineOffset, area.y0 + fineOffset, fineTiles};
    const std::string world = storage + "/worlds/" + worldName;
    if (!osgDB::makeDirectory(world)) {
        fprintf(stderr, "Cannot create directory %s\n", world.c_str());
        return 1;
    }
    const std::string work = argv[5];
    const std::vector<int> heightResolutions = usedResolutions(&DetailLevel::hfResolution);
    const std::vector<int> textureResolutions = usedResolutions(&DetailLevel::txtResolution);
    // The points have the finest spacing; the coarse model and texture the coarsest.
    const double pointSpacing = metresPerKm / heightResolutions.front();
    const int coarseFactor = argc == 8 ? atoi(argv[7]) : 1;
    const int coarseSpacing = static_cast<int>(metresPerKm / heightResolutions.back()) * std::max(coarseFactor, 1);
    if (coarseFactor < 1 || static_cast<int>(metresPerKm) % coarseSpacing != 0) {
        fprintf(stderr, "demoworld: the coarse factor must space the coarse points to divide a kilometre\n");
        return 1;
    }
    const DemoTerrain terrain(terrainSeed);
    // The coarse model and texture get points of their own when they cover more or are coarser than the finest.
    const bool wide = fine.tiles != area.tiles || coarseFactor > 1;
    if (!writeHeightLevels(heightResolutions, work + "/height-levels.txt") ||
        !writePoints(terrain, fine, pointSpacing, work + "/points.xyz") ||
        (wide && !writePoints(terrain, area, coarseSpacing, work + "/coarse-points.xyz"))) {
        fprintf(stderr, "Cannot write into %s\n", work.c_str());
        return 1;
    }
    const HeightRaster raster(terrain, fine.x0 - rasterMargin, fine.y0 - rasterMargin, fine.size() + 2 * rasterMargin,
                              rasterSpacing);
    // Beyond the fine tiles the coarse texture is coloured from a raster as coarse as itself.
    const std::unique_ptr<HeightRaster> wideRaster =
        wide ? std::make_unique<HeightRaster>(terrain, area.x0 - coarseSpacing, area.y0 - coarseSpacing,
                                              area.size() + 2 * coarseSpacing, coarseSpacing)
             : nullptr;
    const bool ok =
        writeTextureTiles(terrain, raster, fine, textureResolutions,
                          world + "/texture/" + std::to_string(WorldArea::tileSize)) &&
        writeCoarseTexture(terrain, wide ? *wideRaster : raster, area, coarseSpacing, world + "/coarse-texture.qcol") &&
        writeLayers(terrain, fine, world + "/layers") && writeResourceImages(storage + "/images") &&
        writeModels(storage + "/models") && writeFloodGrids(terrain, fine, storage + "/" + demoFloodDir) &&
        writeImportFiles(storage + "/" + demoImportDir);
    return ok ? 0 : 1;
}
