// Frame times of the viewer against a plain scene-library viewer drawing the same world node on a window of its
// own (the pictures of the last frame compared), and against one drawing the terrain alone (the world node without
// the sky, the HUD and the tiles' layers), on the 8 x 8 demo world, the 128 x 128 one and the 512 x 512 one, each
// rendered into windows of the display (bench/run.sh starts Xvfb when there is none). Usage: viewer_bench runs the
// worlds, each in a process of its own, and compares the larger with the small one; viewer_bench <storage-dir>
// measures one world.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <osg/BoundingBox>
#include <osg/GL>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Stats>
#include <osgDB/Registry>
#include <osgViewer/Viewer>
#include <string>
#include <vector>

#include "bench/benchui.h"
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
// Goals: our frame over a plain viewer's drawing the same node, and over one drawing the terrain alone; the
// pictures of the last frame alike but for this share of pixels; the larger worlds' flight frame over the 8 x 8
// world's, their memory at rest over its, and their start to the first frame.
constexpr double sameNodeGoal = 1.02;
constexpr double terrainGoal = 1.10;
constexpr double pictureGoal = 0.01;
constexpr double largeOverSmallGoal = 1.5;
constexpr double memoryGoal = 2.0;
constexpr double firstFrameGoal = 2.0;
// Compared flights per side, after one that pages the track in and builds each context's objects.
constexpr int rounds = 2;
const osg::Vec3f startPoint(519870, 80660, NAN);

double seconds(osg::Timer_t from) { return osg::Timer::instance()->delta_s(from, osg::Timer::instance()->tick()); }

struct Frames {
    std::vector<double> times;
    double median() const { return percentile(times, 0.5); }
    double p99() const { return percentile(times, 0.99); }
};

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

// One frame of a viewer, timed, its traversals added to t.
double timedFrame(osgViewer::Viewer* viewer, Traversals& t) {
    const osg::Timer_t start = osg::Timer::instance()->tick();
    viewer->frame();
    const double taken = seconds(start);
    addTraversals(viewer, t);
    return taken;
}

// Flies the demo track in the viewer; the view of every frame goes to path.
Frames fly(ObsViewer* viewer, RozidarManipulator* camera, std::vector<osg::Matrixd>& path, Traversals& t) {
    Frames frames;
    path.clear();
    camera->flyGpsTrack(*demoTrack());
    while (camera->isAnimating()) {
        frames.times.push_back(timedFrame(viewer, t));
        path.push_back(viewer->getCamera()->getViewMatrix());
    }
    return frames;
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

// A plain viewer of the scene library drawing the world node on a context of its own, with our camera's settings.
class PlainViewer {
public:
    PlainViewer(osg::GraphicsContext* gc, ObsViewer* ours, World* world, RozidarManipulator* manipulator)
        : world(world), manipulator(manipulator) {
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        osg::Camera* camera = viewer->getCamera();
        camera->setGraphicsContext(gc);
        camera->setViewport(0, 0, viewWidth, viewHeight);
        camera->setProjectionMatrix(ours->getCamera()->getProjectionMatrix());
        camera->setComputeNearFarMode(ours->getCamera()->getComputeNearFarMode());
        viewer->setSceneData(world);
        viewer->realize();
        collectStats(viewer.get());
        for (osg::Camera* nested : nestedCameras(world))
            if (nested->getName() == "envcam") sky = nested;
    }
    ~PlainViewer() { viewer->setSceneData(nullptr); }

    // The same views and paging as the flight's, of the whole world node or of its terrain alone.
    Frames replay(const std::vector<osg::Matrixd>& path, bool terrainOnly, Traversals& t, GLbitfield ourClear) {
        showTerrainOnly(world, terrainOnly);
        // Our camera leaves the colour to the sky's; without the sky the plain camera clears it.
        viewer->getCamera()->setClearMask(terrainOnly ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : ourClear);
        Frames frames;
        for (const osg::Matrixd& view : path) {
            // The world pages around our camera's eye in its update pass, so that camera moves along too.
            manipulator->setByInverseMatrix(view);
            viewer->getCamera()->setViewMatrix(view);
            if (sky != nullptr) sky->setViewMatrix(view);
            frames.times.push_back(timedFrame(viewer.get(), t));
        }
        showTerrainOnly(world, false);
        return frames;
    }

private:
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    World* world;
    RozidarManipulator* manipulator;
    osg::Camera* sky = nullptr;
};

void append(Frames& all, const Frames& some) {
    all.times.insert(all.times.end(), some.times.begin(), some.times.end());
}

void printRatio(const char* what, const Frames& ours, const Frames& plain, double goal) {
    const double median = ours.median() / plain.median(), p99 = ours.p99() / plain.p99();
    std::printf("  ours over %s: median %.3f, p99 %.3f (goal <= %.2f)%s\n", what, median, p99, goal,
                missed(median <= goal && p99 <= goal));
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

    // Both contexts are made before a single-threaded viewer pins this thread to the first core: the software
    // renderer's threads of a context made later inherit that and rasterise on one core.
    osg::ref_ptr<osg::GraphicsContext> gc = makeWindowContext(viewWidth, viewHeight),
                                       plainGc = makeWindowContext(viewWidth, viewHeight);
    if (!gc.valid() || !plainGc.valid()) {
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
    const bool didConverge = convergedAt < convergeTimeout;
    const long resident = residentBytes();

    RozidarManipulator* camera = ui.getManipulator();
    PlainViewer plain(plainGc.get(), viewer, world, camera);
    const GLbitfield ourClear = viewer->getCamera()->getClearMask();

    // The first round pages the tiles along the track in and builds each context's objects; the next are compared,
    // the three sides interleaved so that the machine's load falls on all of them alike.
    std::vector<osg::Matrixd> path;
    Traversals ignored, oursT, sameT, terrainT;
    const Frames paging = fly(viewer, camera, path, ignored);
    plain.replay(path, false, ignored, ourClear);
    plain.replay(path, true, ignored, ourClear);
    Frames ours, same, terrain;
    osg::ref_ptr<osg::Image> oursPicture, samePicture;
    for (int round = 0; round < rounds; ++round) {
        append(ours, fly(viewer, camera, path, oursT));
        oursPicture = readBack(gc.get(), viewWidth, viewHeight);
        append(same, plain.replay(path, false, sameT, ourClear));
        samePicture = readBack(plainGc.get(), viewWidth, viewHeight);
        append(terrain, plain.replay(path, true, terrainT, ourClear));
    }
    const double changed = changedPixels(oursPicture.get(), samePicture.get());

    const int tiles =
        (world->getURQuadC().u - world->getLLQuadC().u + 1) * (world->getURQuadC().v - world->getLLQuadC().v + 1);
    std::printf("%s: %d tiles\n", dir.c_str(), tiles);
    std::printf("  start to first frame %.3f s, to converged world %.3f s%s\n", firstFrame, convergedAt,
                didConverge ? "" : " (not converged: timed out)  MISSED");
    std::printf("  resident memory at rest %.1f MB\n", resident / 1e6);
    std::printf("  first flight (paging): %zu frames, median %.2f ms, p99 %.2f ms\n", paging.times.size(),
                paging.median() * 1e3, paging.p99() * 1e3);
    std::printf(
        "  %d flights of about %zu frames: ours median %.2f ms p99 %.2f ms; plain viewer, same node, median %.2f ms "
        "p99 %.2f ms; plain viewer, terrain alone, median %.2f ms p99 %.2f ms\n",
        rounds, ours.times.size() / rounds, ours.median() * 1e3, ours.p99() * 1e3, same.median() * 1e3,
        same.p99() * 1e3, terrain.median() * 1e3, terrain.p99() * 1e3);
    std::printf("  last frame, ours against the plain viewer's: %.3f %% of pixels differ (goal <= %.1f %%)%s\n",
                changed * 100, pictureGoal * 100, missed(changed <= pictureGoal));
    printRatio("the plain viewer on the same node", ours, same, sameNodeGoal);
    printRatio("the plain viewer on the terrain alone", ours, terrain, terrainGoal);
    std::printf("  where a frame's time goes (the scene library's statistics; software GL rasterises at the swap):\n");
    oursT.print("ours (terrain, layers, sky, HUD):");
    sameT.print("plain viewer, same node:");
    terrainT.print("plain viewer, terrain alone:");
    std::printf("RESULT %g %g %g %ld\n", ours.median(), ours.p99(), firstFrame, resident);
    std::fflush(nullptr);
    std::_Exit(0);
}

struct WorldResult {
    double median = 0, p99 = 0, firstFrame = 0;
    long resident = 0;
    bool ok = false;
};

// Runs this program on one world and passes its report through.
WorldResult runWorld(const std::string& dir) {
    WorldResult r;
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " '" + dir + "' 2>/dev/null";
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return r;
    char line[1024];
    while (std::fgets(line, sizeof line, child)) {
        if (std::sscanf(line, "RESULT %lf %lf %lf %ld", &r.median, &r.p99, &r.firstFrame, &r.resident) == 4)
            r.ok = true;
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
void compare(const char* name, const std::string& dir, const WorldResult& s, const WorldResult& l) {
    const double median = l.median / s.median, p99 = l.p99 / s.p99;
    std::printf("%s over 8 x 8 flight frame: median %.2f, p99 %.2f (goal <= %.1f)%s\n", name, median, p99,
                largeOverSmallGoal, missed(median <= largeOverSmallGoal && p99 <= largeOverSmallGoal));
    const std::string world = dir + "/worlds/" + worldName;
    const long coarse = fileBytes(world + "/coarse-model.quad") + fileBytes(world + "/coarse-texture.qcol");
    const double memory = static_cast<double>(l.resident) / s.resident;
    std::printf(
        "%s memory at rest: %.1f MB, 8 x 8 %.1f MB: %.2f x (goal <= %.1f)%s; its coarse model and texture files "
        "%.1f MB\n",
        name, l.resident / 1e6, s.resident / 1e6, memory, memoryGoal, missed(memory <= memoryGoal), coarse / 1e6);
    std::printf("%s start to first frame: %.3f s (goal <= %.1f s)%s\n", name, l.firstFrame, firstFrameGoal,
                missed(l.firstFrame <= firstFrameGoal));
}

}  // namespace

int main(int argc, char** argv) {
    installReaderAllowList();
    if (argc > 1) return measureWorld(argv[1], argc, argv);
    const WorldResult s = runWorld(OMVI_DEMO_WORLD);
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
        const WorldResult l = runWorld(dir);
        if (!l.ok) {
            std::fprintf(stderr, "viewer_bench: the %s world did not run\n", name);
            status = 1;
            continue;
        }
        compare(name, dir, s, l);
    }
    return status;
}
