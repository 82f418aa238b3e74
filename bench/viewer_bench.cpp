// Frame costs of the viewer against a plain scene-library viewer drawing the same world node on a window of its
// own (the pictures of the last frame compared), and against one drawing the terrain alone (the world node without
// the sky, the HUD and the tiles' layers) on a third, on the 8 x 8 demo world, the 128 x 128 one and the 512 x 512
// one, each rendered into windows of the display (bench/run.sh starts Xvfb when there is none). The viewer flies the
// demo track in steps of simulated time, so that every run draws the same views; right after each of its frames the
// plain viewers draw the same view, so that the machine's load falls on all sides alike, and the sides are compared
// by the processor time of their frames. Usage: viewer_bench runs the worlds, each in a process of its own, and
// compares the larger with the small one; viewer_bench <storage-dir> measures one world.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <osg/GL>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Stats>
#include <osgDB/Registry>
#include <osgViewer/Viewer>
#include <string>
#include <utility>
#include <vector>

#include "bench/frames.h"
#include "bench/goal.h"
#include "bench/picture.h"
#include "omvilib/base/gpstrack.h"
#include "omvilib/decoding/readerallowlist.h"
#include "omvilib/formats/readerwriterqcol.h"
#include "omvilib/formats/readerwriterquad.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "omviviewer/hud.h"
#include "omviviewer/obsviewer.h"
#include "omviviewer/omviui.h"
#include "omviviewer/rozidar.h"
#include "omviviewer/rozidarmanipulator.h"
#include "support/resident_memory.h"

osgDB::RegisterReaderWriterProxy<ReaderWriterQuad> g_readerWriter_Quad_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterQcol> g_readerWriter_Qcol_Proxy;

namespace {

constexpr int viewWidth = 800;
constexpr int viewHeight = 600;
constexpr double convergeTimeout = 60;
// Goals: our frame's processor time over a plain viewer's drawing the same node, and over one drawing the terrain
// alone; the pictures of the last frame alike but for this share of pixels (percent); the larger worlds' flight
// frame over the 8 x 8 world's, their memory at rest over its, and their start to the first frame.
constexpr double sameNodeGoal = 1.02;
constexpr double terrainGoal = 1.10;
constexpr double pictureGoalPercent = 1.0;
constexpr double largeOverSmallGoal = 1.5;
constexpr double memoryGoal = 2.0;
constexpr double firstFrameGoal = 2.0;
// Compared flights, after one that pages the track in and builds each context's objects.
constexpr int rounds = 2;
// Simulated seconds between the flights' frames: every run draws the same views, whatever the machine's speed.
constexpr double frameStep = 0.1;
const osg::Vec3f startPoint(519870, 80660, NAN);

// The user interface without a toolkit: the bench itself plays the GUI thread.
class BenchUI : public OmviUI {
public:
    void setupViewer() override { sceneReady.post(); }
    int run() override { return 0; }
    Semaphore sceneReady;
};

double seconds(osg::Timer_t from) { return osg::Timer::instance()->delta_s(from, osg::Timer::instance()->tick()); }

// Every tile around the reference point has the model its distance asks for, where the storage holds one.
bool converged(World* world, WorldStorage* storage) {
    if (world->getDataLoader()->getTaskCount() > 0) return false;
    QuadC ll, ur;
    world->getUpdateFrame(world->getDetailRefPoint(), ll, ur);
    for (int u = ll.u; u <= ur.u; ++u)
        for (int v = ll.v; v <= ur.v; ++v) {
            Quad* q = world->getQuad(QuadC(u, v));
            if (q == nullptr) continue;
            const DetailLevel* level = world->getDetailLevel(q);
            if (isTerminatorLevel(level)) {
                if (q->hasFine()) return false;
                continue;
            }
            const bool stored =
                std::filesystem::exists(storage->getQuadPath(level->hfResolution, q->getSize(), q->getBase())) &&
                std::filesystem::exists(storage->getTexturePath(level->txtResolution, q->getSize(), q->getBase()));
            if (stored && !q->hasFine(level->hfResolution, level->txtResolution, level->subdivision)) return false;
        }
    return true;
}

// The demo track: a loop of 4 km around the start point at 200 m/s.
osg::ref_ptr<GpsTrack> demoTrack() {
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    track->setSpeed(200);
    for (const auto& p :
         {osg::Vec3f(519870, 80660, NAN), osg::Vec3f(520870, 80660, NAN), osg::Vec3f(520870, 81660, NAN),
          osg::Vec3f(519870, 81660, NAN), osg::Vec3f(519870, 80661, NAN)})
        track->addPoint(p);
    return track;
}

// Where a viewer's frame time goes, from the scene library's own per-frame statistics.
struct Traversals {
    double update = 0, cull = 0, draw = 0;
    int frames = 0;
    void print(const char* who) const {
        const int n = std::max(frames, 1);
        std::printf("    %-34s update %.2f ms, cull %.2f ms, draw %.2f ms (mean of %d frames)\n", who, update / n * 1e3,
                    cull / n * 1e3, draw / n * 1e3, frames);
    }
};

void collectStats(osgViewer::Viewer* viewer) {
    viewer->getViewerStats()->collectStats("update", true);
    viewer->getCamera()->getStats()->collectStats("rendering", true);
}

void addTraversals(osgViewer::Viewer* viewer, Traversals& t) {
    const unsigned frame = viewer->getFrameStamp()->getFrameNumber();
    double update = 0, cull = 0, draw = 0;
    viewer->getViewerStats()->getAttribute(frame, "Update traversal time taken", update);
    osg::Stats* camera = viewer->getCamera()->getStats();
    camera->getAttribute(frame, "Cull traversal time taken", cull);
    camera->getAttribute(frame, "Draw traversal time taken", draw);
    t.update += update;
    t.cull += cull;
    t.draw += draw;
    ++t.frames;
}

// One frame of a viewer at the simulated time, its cost measured, its traversals added to t.
FrameCost timedFrame(osgViewer::Viewer* viewer, double time, Traversals& t) {
    const FrameCost cost = measureFrame([&] { viewer->frame(time); });
    addTraversals(viewer, t);
    return cost;
}

// The cameras of the sky and the HUD hang below the world node; they draw on whichever context draws the node.
std::vector<osg::Camera*> nestedCameras(World* world) {
    std::vector<osg::Camera*> cameras;
    for (unsigned i = 0; i < world->getNumChildren(); ++i)
        if (auto* camera = dynamic_cast<osg::Camera*>(world->getChild(i))) cameras.push_back(camera);
    return cameras;
}

// The terrain alone: the world node without the sky, the HUD and the layers.
void showTerrainOnly(World* world, bool only) {
    for (osg::Camera* camera : nestedCameras(world)) camera->setNodeMask(only ? 0u : ~0u);
    world->setShowLayers(!only);
}

// A plain viewer of the scene library drawing the world node, or its terrain alone, on a context of its own (each
// context compiles its own copy of what it draws), with our camera's settings.
class PlainViewer {
public:
    PlainViewer(osg::GraphicsContext* gc, ObsViewer* ours, World* world, bool terrainOnly)
        : world(world), terrainOnly(terrainOnly) {
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        osg::Camera* camera = viewer->getCamera();
        camera->setGraphicsContext(gc);
        camera->setViewport(0, 0, viewWidth, viewHeight);
        camera->setProjectionMatrix(ours->getCamera()->getProjectionMatrix());
        camera->setComputeNearFarMode(ours->getCamera()->getComputeNearFarMode());
        // Our camera leaves the colour to the sky's; without the sky the plain camera clears it.
        camera->setClearMask(terrainOnly ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT
                                         : ours->getCamera()->getClearMask());
        viewer->setSceneData(world);
        viewer->realize();
        collectStats(viewer.get());
        for (osg::Camera* nested : nestedCameras(world))
            if (nested->getName() == "envcam") sky = nested;
    }
    ~PlainViewer() { viewer->setSceneData(nullptr); }

    // One frame of the view our camera has just drawn. The world pages around our camera's eye in its update pass,
    // which is where ours left it.
    FrameCost draw(const osg::Matrixd& view, double time, Traversals& t) {
        showTerrainOnly(world, terrainOnly);
        viewer->getCamera()->setViewMatrix(view);
        if (sky != nullptr) sky->setViewMatrix(view);
        const FrameCost cost = timedFrame(viewer.get(), time, t);
        showTerrainOnly(world, false);
        return cost;
    }

private:
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    World* world;
    bool terrainOnly;
    osg::Camera* sky = nullptr;
};

// What one side drew in a run of flights.
struct Side {
    FrameTimes frames;
    Traversals traversals;
};

enum { OURS, SAME_NODE, TERRAIN_ALONE, SIDES };

// Flies the demo track in our viewer, a frame each frameStep of simulated time from time on; right after each of
// our frames the plain viewers draw its view at its time, of the same node and of the terrain alone. The pictures of
// the flight's last frame, ours and the plain viewer's of the same node, go to pictures.
void flyInterleaved(ObsViewer* viewer, RozidarManipulator* camera, PlainViewer& same, PlainViewer& terrain,
                    Side sides[SIDES], osg::GraphicsContext* ourGc, osg::GraphicsContext* sameGc,
                    osg::ref_ptr<osg::Image> pictures[2], double& time) {
    camera->flyGpsTrack(*demoTrack());
    while (camera->isAnimating()) {
        time += frameStep;
        sides[OURS].frames.add(timedFrame(viewer, time, sides[OURS].traversals));
        const bool last = !camera->isAnimating();
        if (last) pictures[0] = readBack(ourGc, viewWidth, viewHeight);
        const osg::Matrixd view = viewer->getCamera()->getViewMatrix();
        sides[SAME_NODE].frames.add(same.draw(view, time, sides[SAME_NODE].traversals));
        if (last) pictures[1] = readBack(sameGc, viewWidth, viewHeight);
        sides[TERRAIN_ALONE].frames.add(terrain.draw(view, time, sides[TERRAIN_ALONE].traversals));
    }
}

// Our frames over the plain viewer's: processor time, whose median and 99th percentile hold the goal, and wall time
// beside it.
void compareFrames(const char* plain, const FrameTimes& ours, const FrameTimes& theirs, double goal) {
    for (const auto& [what, p] : {std::pair<const char*, double>{"median", 0.5}, {"p99", 0.99}}) {
        goalAtMost(std::string("frame, ours over the plain viewer on ") + plain + ", processor time, " + what,
                   percentile(ours.processor, p) / percentile(theirs.processor, p), goal);
        std::printf("  frame, ours over the plain viewer on %s, wall time, %s: %.3f\n", plain, what,
                    percentile(ours.wall, p) / percentile(theirs.wall, p));
    }
}

// Measures one world and prints its figures, the last line for the comparing parent.
int measureWorld(const std::string& dir, int argc, char** argv) {
    const osg::Timer_t start = osg::Timer::instance()->tick();
    osg::ref_ptr<WorldStorage> storage = WorldStorage::createFromURL(worldName, dir);
    BenchUI ui;
    StartupThread thread(worldName, startPoint, storage.get(), &ui, dir, "");
    ui.setup(argc, argv, viewWidth, viewHeight, 0, 0, windowTitle, "", &thread);
    ui.startup();
    ui.postInitialized();
    ui.sceneReady.wait();

    // All contexts are made before a single-threaded viewer pins this thread to the first core: the software
    // renderer's threads of a context made later inherit that and rasterise on one core.
    osg::ref_ptr<osg::GraphicsContext> gc = makeWindowContext(viewWidth, viewHeight),
                                       sameGc = makeWindowContext(viewWidth, viewHeight),
                                       terrainGc = makeWindowContext(viewWidth, viewHeight);
    if (!gc.valid() || !sameGc.valid() || !terrainGc.valid()) {
        std::fprintf(stderr, "viewer_bench: no graphics context (is DISPLAY set?)\n");
        return 1;
    }
    ObsViewer* viewer = ui.getViewer();
    viewer->getCamera()->setGraphicsContext(gc.get());
    viewer->getCamera()->setViewport(0, 0, viewWidth, viewHeight);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    ui.setupUI();
    World* world = ui.getWorld();
    for (osg::Camera* nested : nestedCameras(world)) nested->setGraphicsContext(nullptr);
    viewer->frame();
    const double firstFrame = seconds(start);
    collectStats(viewer);

    while (!converged(world, storage.get()) && seconds(start) < convergeTimeout) viewer->frame();
    const double convergedAt = seconds(start);
    const long resident = residentBytes();

    RozidarManipulator* camera = ui.getManipulator();
    PlainViewer same(sameGc.get(), viewer, world, false), terrain(terrainGc.get(), viewer, world, true);

    // The first flight pages the tiles along the track in and builds each context's objects; the next are compared.
    Side paging[SIDES], sides[SIDES];
    osg::ref_ptr<osg::Image> pictures[2];
    double time = viewer->getFrameStamp()->getSimulationTime();
    flyInterleaved(viewer, camera, same, terrain, paging, gc.get(), sameGc.get(), pictures, time);
    for (int round = 0; round < rounds; ++round)
        flyInterleaved(viewer, camera, same, terrain, sides, gc.get(), sameGc.get(), pictures, time);
    const double changed = changedPixels(pictures[0].get(), pictures[1].get());

    const int tiles =
        (world->getURQuadC().u - world->getLLQuadC().u + 1) * (world->getURQuadC().v - world->getLLQuadC().v + 1);
    const FrameTimes& ours = sides[OURS].frames;
    std::printf("%s: %d tiles\n", dir.c_str(), tiles);
    std::printf("  start to first frame %.3f s\n", firstFrame);
    goalAtMost("start to converged world", convergedAt, convergeTimeout, "s");
    std::printf("  resident memory at rest %.1f MB\n", resident / 1e6);
    const FrameTimes& first = paging[OURS].frames;
    std::printf("  first flight (paging): %zu frames, median %.2f ms, p99 %.2f ms\n", first.count(),
                percentile(first.wall, 0.5) * 1e3, percentile(first.wall, 0.99) * 1e3);
    std::printf(
        "  %d flights of about %zu frames, each side's frames in turn, median and p99 (wall / processor time):\n",
        rounds, ours.count() / rounds);
    const char* sideNames[SIDES] = {"ours", "plain viewer, same node", "plain viewer, terrain alone"};
    for (int side = 0; side < SIDES; ++side) {
        const FrameTimes& f = sides[side].frames;
        std::printf("    %-28s median %.2f / %.2f ms, p99 %.2f / %.2f ms\n", sideNames[side],
                    percentile(f.wall, 0.5) * 1e3, percentile(f.processor, 0.5) * 1e3, percentile(f.wall, 0.99) * 1e3,
                    percentile(f.processor, 0.99) * 1e3);
    }
    goalAtMost("last frame, pixels that differ between ours and the plain viewer's", changed * 100, pictureGoalPercent,
               "%");
    compareFrames("the same node", ours, sides[SAME_NODE].frames, sameNodeGoal);
    compareFrames("the terrain alone", ours, sides[TERRAIN_ALONE].frames, terrainGoal);
    std::printf("  where a frame's time goes (the scene library's statistics; software GL rasterises at the swap):\n");
    sides[OURS].traversals.print("ours (terrain, layers, sky, HUD):");
    sides[SAME_NODE].traversals.print("plain viewer, same node:");
    sides[TERRAIN_ALONE].traversals.print("plain viewer, terrain alone:");
    std::printf("RESULT %g %g %g %g %g %ld\n", percentile(ours.wall, 0.5), percentile(ours.wall, 0.99),
                percentile(ours.processor, 0.5), percentile(ours.processor, 0.99), firstFrame, resident);
    std::fflush(nullptr);
    std::_Exit(0);
}

struct WorldResult {
    double median = 0, p99 = 0;                    // our flight frames' wall times
    double processorMedian = 0, processorP99 = 0;  // and processor times
    double firstFrame = 0;
    long resident = 0;
    bool ok = false;
};

// A goal line of a world's process, its figure named after the world.
std::string worldGoal(const std::string& line, const std::string& world) {
    const size_t named = line.find(": ");
    return named == std::string::npos ? line : line.substr(0, named + 2) + world + ": " + line.substr(named + 2);
}

// Runs this program on one world and passes its report through.
WorldResult runWorld(const std::string& name, const std::string& dir) {
    WorldResult r;
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " '" + dir + "' 2>/dev/null";
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return r;
    char line[1024];
    while (std::fgets(line, sizeof line, child)) {
        if (std::sscanf(line, "RESULT %lf %lf %lf %lf %lf %ld", &r.median, &r.p99, &r.processorMedian, &r.processorP99,
                        &r.firstFrame, &r.resident) == 6)
            r.ok = true;
        else if (std::strncmp(line, "GOAL ", 5) == 0)
            std::fputs(worldGoal(line, name).c_str(), stdout);
        else
            std::fputs(line, stdout);
    }
    r.ok = pclose(child) == 0 && r.ok;
    return r;
}

long fileBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long>(size);
}

// A larger world against the 8 x 8 one.
void compare(const std::string& name, const std::string& dir, const WorldResult& s, const WorldResult& l) {
    goalAtMost(name + " over 8 x 8: flight frame, wall time, median", l.median / s.median, largeOverSmallGoal);
    goalAtMost(name + " over 8 x 8: flight frame, wall time, p99", l.p99 / s.p99, largeOverSmallGoal);
    // The worlds run one after the other, so the machine's load may differ between them; processor time shows less
    // of it.
    std::printf("%s over 8 x 8: flight frame, processor time, median %.3f, p99 %.3f\n", name.c_str(),
                l.processorMedian / s.processorMedian, l.processorP99 / s.processorP99);
    const std::string world = dir + "/worlds/" + worldName;
    const long coarse = fileBytes(world + "/coarse-model.quad") + fileBytes(world + "/coarse-texture.qcol");
    std::printf("%s memory at rest: %.1f MB, 8 x 8 %.1f MB; its coarse model and texture files %.1f MB\n", name.c_str(),
                l.resident / 1e6, s.resident / 1e6, coarse / 1e6);
    goalAtMost(name + " over 8 x 8: memory at rest", static_cast<double>(l.resident) / s.resident, memoryGoal);
    goalAtMost(name + ": start to first frame", l.firstFrame, firstFrameGoal, "s");
}

}  // namespace

int main(int argc, char** argv) {
    installReaderAllowList();
    if (argc > 1) return measureWorld(argv[1], argc, argv);
    const WorldResult s = runWorld("8 x 8", OMVI_DEMO_WORLD);
    if (!s.ok) {
        std::fprintf(stderr, "viewer_bench: the demo world did not run\n");
        return 1;
    }
    int status = 0;
    for (const auto& [name, dir] : {std::pair<const char*, std::string>{"128 x 128", OMVI_BIG_WORLD},
                                    std::pair<const char*, std::string>{"512 x 512", OMVI_HUGE_WORLD}}) {
        if (!std::filesystem::exists(dir)) {
            std::printf("%s: no world at %s (build its target)\n", name, dir.c_str());
            continue;
        }
        const WorldResult l = runWorld(name, dir);
        if (!l.ok) {
            std::fprintf(stderr, "viewer_bench: the %s world did not run\n", name);
            status = 1;
            continue;
        }
        compare(name, dir, s, l);
    }
    return status;
}
