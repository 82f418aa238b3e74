// Surfaces of grids: the resident bytes per sample that a grid of depths costs once built, draped on the terrain
// and as an absolute surface, against the reference of the same samples held as plain floats (4 bytes each),
// measured in the same run. The grid is wavy water over a flat world of 2 x 2 tiles; each surface stays alive while
// the next is measured, so each figure is the growth its own build left.
#include <cmath>
#include <cstdio>
#include <osg/Node>
#include <osg/Shape>
#include <osg/Timer>
#include <string>
#include <vector>

#include "bench/goal.h"
#include "omvilib/scene/osgutils.h"
#include "support/flat_world.h"
#include "support/resident_memory.h"

namespace {

constexpr int side = 1000;
constexpr float spacing = 2.0f;
constexpr float terrainHeight = 300;
// Goal in bytes per sample, resident once built, for both forms: about this many, a tenth more at most.
constexpr double goal = 24;
constexpr double goalMargin = 1.1;

osg::ref_ptr<osg::HeightField> wavyDepths() {
    osg::ref_ptr<osg::HeightField> grid = new osg::HeightField;
    grid->allocate(side, side);
    grid->setXInterval(spacing);
    grid->setYInterval(spacing);
    for (int c = 0; c < side; ++c)
        for (int r = 0; r < side; ++r)
            grid->setHeight(c, r, static_cast<float>(2 + std::sin(c * 0.05) * std::cos(r * 0.07)));
    return grid;
}

void report(const char* what, long bytes, double seconds, double referencePerSample) {
    const double perSample = static_cast<double>(bytes) / (static_cast<double>(side) * side);
    std::printf("%-10s %6.1f bytes/sample (%5.2f x the plain floats), built in %.2f s\n", what, perSample,
                perSample / referencePerSample, seconds);
    goalAtMost(std::string(what) + " surface, resident bytes per sample", perSample, goal * goalMargin);
}

}  // namespace

int main() {
    FlatWorld flat(terrainHeight, 1000, 1000);
    osg::ref_ptr<osg::HeightField> grid = wavyDepths();
    const osg::Vec4 blue(0, 0, 0.75f, 0.2f);

    long before = residentBytes();
    std::vector<float> plain(grid->getFloatArray()->begin(), grid->getFloatArray()->end());
    const double referencePerSample =
        static_cast<double>(residentBytes() - before) / (static_cast<double>(side) * side);
    std::printf("reference  %6.1f bytes/sample (the samples as plain floats)\n", referencePerSample);

    osg::Timer_t start = osg::Timer::instance()->tick();
    before = residentBytes();
    osg::ref_ptr<osg::Node> absolute = osgCreateTransparentSurface(grid.get(), false, blue, 5, nullptr);
    report("absolute", residentBytes() - before, osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()),
           referencePerSample);

    start = osg::Timer::instance()->tick();
    before = residentBytes();
    osg::ref_ptr<osg::Node> draped = osgCreateTransparentSurface(grid.get(), true, blue, 5, flat.world.get());
    report("draped", residentBytes() - before, osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()),
           referencePerSample);
    return 0;
}
