// Surfaces of grids: the resident bytes per sample that a grid of depths costs once built, draped on the terrain
// and as an absolute surface, against the reference of the same samples held as plain floats (4 bytes each),
// measured in the same run. The grid is wavy water over a flat world of 2 x 2 tiles; each surface stays alive while
// the next is measured, so each figure is the growth its own build left.
// Then what the viewer's resident memory grows by when a user imports a grid of depths draped on the terrain: the
// viewer's own stack (bench/benchviewer.h) at a 1000 x 700 view on the demo world, the grid about the village read
// off the drawing thread as "Add new item..." reads it, and 15 s of frames drawing it, as a user measures it; for
// 1000 x 1000 and 4000 x 4000 points, each in a process of its own, with where the growth went.
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <osg/Geometry>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/Shape>
#include <osg/Timer>
#include <osgDB/Registry>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchviewer.h"
#include "bench/goal.h"
#include "omvilib/base/jobprogress.h"
#include "omvilib/formats/readerwritergrd6.h"
#include "omvilib/formats/readerwriterqcol.h"
#include "omvilib/formats/readerwriterquad.h"
#include "omvilib/scene/osgutils.h"
#include "omviviewer/localimport.h"
#include "omviviewer/localscene.h"
#include "support/flat_world.h"
#include "support/local_data_files.h"
#include "support/resident_memory.h"
#include "support/tempdir.h"

osgDB::RegisterReaderWriterProxy<ReaderWriterQuad> g_readerWriter_Quad_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterQcol> g_readerWriter_Qcol_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterGrd6> g_readerWriter_Grd6_Proxy;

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

// The viewer's figures: its view, the grids a user imports (spacing 0.5 m about the village, as the import test's),
// how long the user looks before measuring, and the goals: about 25 bytes a point, the whole viewer under 700 MB with
// the larger grid.
constexpr int viewerWidth = 1000, viewerHeight = 700;
const osg::Vec3f village(519870, 80660, NAN);
constexpr double gridSpacing = 0.5;
const int importedSides[] = {1000, 4000};
constexpr double lookSeconds = 15;
constexpr int settleFrames = 30;
constexpr double importGoal = 25;
constexpr double viewerGoalMb = 700;

// Bytes of the arrays and index lists that a node's geometries keep.
class ArrayBytes : public osg::NodeVisitor {
public:
    ArrayBytes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        for (const osg::Array* a : {g.getVertexArray(), g.getColorArray(), g.getNormalArray()})
            if (a != nullptr) bytes += a->getTotalDataSize();
        for (unsigned i = 0; i < g.getNumPrimitiveSets(); ++i)
            if (const auto* e = dynamic_cast<const osg::DrawElements*>(g.getPrimitiveSet(i)))
                bytes += e->getTotalDataSize();
    }
    size_t bytes = 0;
};

// What the heap holds: in use (mapped chunks included) and freed but kept, over every arena.
struct Heap {
    long inUse = 0, freeKept = 0;
    static Heap now() {
        const struct mallinfo2 m = mallinfo2();
        return {static_cast<long>(m.uordblks + m.hblkhd), static_cast<long>(m.fordblks)};
    }
};

// One side of the viewer figures: imports a grid of side x side depths into the viewer's stack and prints the
// resident memory before, after the import and after the frames, the heap's state at each and what the surface
// keeps.
int measureImport(int gridSide, const std::string& logPath, char* program) {
    TempDir dir;
    const std::string path = dir.file("rGlobine.grd");
    const double half = gridSide * gridSpacing / 2;
    if (!writeLargeGridFile(path, village.x() - half, village.y() - half, gridSide, gridSpacing,
                            [](int col, int row) { return 1.0f + (col + row) % 7 * 0.5f; })) {
        std::fprintf(stderr, "gridsurface_bench: cannot write the grid\n");
        std::_Exit(1);
    }
    BenchViewer bench(OMVI_DEMO_WORLD, village, viewerWidth, viewerHeight, program);
    if (!bench.valid()) {
        std::fprintf(stderr, "gridsurface_bench: no graphics context (is DISPLAY set?)\n");
        std::_Exit(1);
    }
    ObsViewer* viewer = bench.getViewer();
    while (convergedCount(logPath) == 0) viewer->frame();
    for (int i = 0; i < settleFrames; ++i) viewer->frame();
    const long rest = residentBytes();
    const Heap restHeap = Heap::now();

    // Read off the drawing thread, which goes on drawing meanwhile, as the local data list's import does.
    JobProgress progress;
    LocalFileRead read;
    std::atomic<bool> done{false};
    std::thread importer([&] {
        read = readLocalFile(path, bench.getWorld(), progress);
        done = true;
    });
    while (!done) viewer->frame();
    importer.join();
    UILocalScene scene(&bench.getUI());
    osg::ref_ptr<osg::Node> surface = finishLocalImport(path, read, scene);
    read = LocalFileRead();
    if (!surface) std::_Exit(1);
    const long imported = residentBytes(), importPeak = peakResidentBytes();
    const Heap importedHeap = Heap::now();

    const osg::Timer_t start = osg::Timer::instance()->tick();
    while (osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) < lookSeconds) viewer->frame();
    const long looked = residentBytes();
    const Heap lookedHeap = Heap::now();
    ArrayBytes kept;
    surface->accept(kept);
    const size_t depths = static_cast<size_t>(gridSide) * gridSide * sizeof(float);
    std::printf("RESULT %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %zu\n", rest, imported, looked, importPeak,
                restHeap.inUse, restHeap.freeKept, importedHeap.inUse, importedHeap.freeKept, lookedHeap.inUse,
                lookedHeap.freeKept, kept.bytes + depths);
    std::fflush(nullptr);
    std::_Exit(0);
}

// Runs this program on one grid size and prints its figures; false when it did not run.
bool reportImport(int gridSide) {
    TempDir dir;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string log = dir.file("viewer.log");
    const std::string command =
        "'" + self + "' --viewer " + std::to_string(gridSide) + " '" + log + "' 2>'" + log + "'";
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return false;
    long rest = 0, imported = 0, looked = 0, importPeak = 0, kept = 0;
    Heap h[3];
    bool ok = false;
    char line[1024];
    while (std::fgets(line, sizeof line, child))
        ok = ok || std::sscanf(line, "RESULT %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &rest, &imported, &looked,
                               &importPeak, &h[0].inUse, &h[0].freeKept, &h[1].inUse, &h[1].freeKept, &h[2].inUse,
                               &h[2].freeKept, &kept) == 11;
    if (pclose(child) != 0 || !ok) return false;
    const double points = static_cast<double>(gridSide) * gridSide;
    const auto perPoint = [&](double bytes) { return bytes / points; };
    const double growth = perPoint(looked - rest);
    std::printf(
        "viewer, %d x %d depths imported: %.0f MB at rest, %.0f MB once imported, %.0f MB after %.0f s of "
        "frames: %.1f bytes a point\n",
        gridSide, gridSide, rest / 1e6, imported / 1e6, looked / 1e6, lookSeconds, growth);
    const std::string size = std::to_string(gridSide) + " x " + std::to_string(gridSide);
    goalAtMost("viewer, " + size + " depths imported and drawn, resident bytes a point", growth,
               importGoal * goalMargin);
    std::printf("  at its peak while importing %.1f bytes a point over the viewer at rest\n",
                perPoint(importPeak - rest));
    std::printf(
        "  the surface's arrays and depths %.1f bytes a point; the heap in use +%.1f once imported, +%.1f "
        "after the frames; freed and kept by the heap +%.1f, +%.1f; the rest (the graphics driver's own "
        "mappings) +%.1f, +%.1f\n",
        perPoint(kept), perPoint(h[1].inUse - h[0].inUse), perPoint(h[2].inUse - h[0].inUse),
        perPoint(h[1].freeKept - h[0].freeKept), perPoint(h[2].freeKept - h[0].freeKept),
        perPoint((imported - rest) - (h[1].inUse - h[0].inUse) - (h[1].freeKept - h[0].freeKept)),
        perPoint((looked - rest) - (h[2].inUse - h[0].inUse) - (h[2].freeKept - h[0].freeKept)));
    if (gridSide == importedSides[std::size(importedSides) - 1])
        goalAtMost("viewer's stack (without its window toolkit), " + size + " depths drawn, resident", looked / 1e6,
                   viewerGoalMb, "MB");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--viewer") return measureImport(std::atoi(argv[2]), argv[3], argv[0]);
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

    int status = 0;
    for (const int gridSide : importedSides) {
        if (reportImport(gridSide)) continue;
        std::printf("viewer, %d x %d depths: did not run\n", gridSide, gridSide);
        const std::string size = std::to_string(gridSide) + " x " + std::to_string(gridSide);
        goalNotMeasured("viewer, " + size + " depths imported and drawn, resident bytes a point",
                        "<=", importGoal * goalMargin);
        status = 1;
    }
    return status;
}
