#include "demoflood.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <osg/Shape>
#include <osgDB/FileUtils>

#include "demoimages.h"
#include "demoterrain.h"
#include "omvilib/formats/readerwritergrd6.h"

namespace {

// Surfer's value for a node without data.
constexpr float noData = 1.70141e38f;
constexpr double gridStep = 10;
// The grids reach this far to either side of the valley's axis.
constexpr double halfWidth = 250;

struct FloodRange {
    const char* name;
    double depth;  // water above the valley floor, metres
};

struct DemoSection {
    const char* name;
    double x0, x1;  // the stretch of the valley
    FloodRange ranges[2];
};

// Two stretches of the valley around the viewer's default start point: the whole stream and its eastern part.
const DemoSection sections[] = {
    {"Mali_graben-cel-1D", 519100, 520400, {{"0-95", 2}, {"95-100", 4}}},
    {"Mali_graben-del1-2D", 520400, 520900, {{"0-150", 3}, {"150-190", 6}}},
};

bool writeGrid(const osg::HeightField& grid, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const bool ok = encodeGrd6HeightField(out, grid) == Grd6WriteError::None;
    out.close();
    if (!ok || !out) fprintf(stderr, "Cannot write %s\n", path.c_str());
    return ok && out;
}

// The water level and the depth over one stretch; nodes the water does not reach hold no data.
bool writeRange(const DemoTerrain& terrain, const DemoSection& section, const FloodRange& range,
                const std::string& dir) {
    double ylo = terrain.valleyAxisY(section.x0), yhi = ylo;
    for (double x = section.x0; x <= section.x1; x += gridStep) {
        ylo = std::min(ylo, terrain.valleyAxisY(x));
        yhi = std::max(yhi, terrain.valleyAxisY(x));
    }
    ylo = std::floor((ylo - halfWidth) / gridStep) * gridStep;
    yhi = std::ceil((yhi + halfWidth) / gridStep) * gridStep;
    const int cols = static_cast<int>((section.x1 - section.x0) / gridStep) + 1;
    const int rows = static_cast<int>((yhi - ylo) / gridStep) + 1;
    osg::ref_ptr<osg::HeightField> level = new osg::HeightField, depth = new osg::HeightField;
    for (osg::HeightField* grid : {level.get(), depth.get()}) {
        grid->allocate(cols, rows);
        grid->setOrigin(osg::Vec3(section.x0, ylo, 0));
        grid->setXInterval(gridStep);
        grid->setYInterval(gridStep);
    }
    for (int c = 0; c < cols; ++c) {
        const double x = section.x0 + c * gridStep;
        const double water = terrain.valleyFloor(x) + range.depth;
        for (int r = 0; r < rows; ++r) {
            const double d = water - terrain.height(x, ylo + r * gridStep);
            level->setHeight(c, r, d > 0 ? static_cast<float>(water) : noData);
            depth->setHeight(c, r, d > 0 ? static_cast<float>(d) : noData);
        }
    }
    if (!osgDB::makeDirectory(dir)) {
        fprintf(stderr, "Cannot create directory %s\n", dir.c_str());
        return false;
    }
    return writeGrid(*level, dir + "/abs.grd") && writeGrid(*depth, dir + "/rel.grd");
}

}  // namespace

bool writeFloodGrids(const DemoTerrain& terrain, const WorldArea& area, const std::string& floodDir) {
    for (const DemoSection& section : sections) {
        if (section.x0 < area.x0 || section.x1 > area.x0 + area.size()) continue;
        for (const FloodRange& range : section.ranges)
            if (!writeRange(terrain, section, range, floodDir + "/" + section.name + "/" + range.name)) return false;
    }
    return true;
}
