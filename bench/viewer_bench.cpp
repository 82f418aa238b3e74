// Frame times of the viewer against a plain scene-library viewer drawing the same world node, on the 8 x 8 demo
// world and on the 128 x 128 one, rendered into a window of the display (bench/run.sh starts Xvfb when there is
// none). Usage: viewer_bench runs both worlds, each in a process of its own, and compares them;
// viewer_bench <storage-dir> measures one world.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <osg/GraphicsContext>
#include <osgDB/Registry>
#include <osgViewer/Viewer>
#include <string>
#include <vector>

#include "omvilib/dataloader.h"
#include "omvilib/detaillevel.h"
#include "omvilib/gpstrack.h"
#include "omvilib/quad.h"
#include "omvilib/readerallowlist.h"
#include "omvilib/readerwriterqcol.h"
#include "omvilib/readerwriterquad.h"
#include "omvilib/storage.h"
#include "omvilib/world.h"
#include "omviviewer/hud.h"
#include "omviviewer/obsviewer.h"
#include "omviviewer/omviui.h"
#include "omviviewer/rozidar.h"
#include "omviviewer/rozidarmanipulator.h"

osgDB::RegisterReaderWriterProxy<ReaderWriterQuad> g_readerWriter_Quad_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterQcol> g_readerWriter_Qcol_Proxy;

namespace {

constexpr int viewWidth = 800;
constexpr int viewHeight = 600;
constexpr double convergeTimeout = 60;
// Goals: the viewer costs at most this much over the plain viewer; the large world's flight frame at most this
// much over the small one's; its memory at rest at most this many times the small world's (plus its coarse model).
constexpr double viewerOverPlainGoal = 1.5;
constexpr double largeOverSmallGoal = 1.5;
constexpr double memoryGoal = 2.0;
const osg::Vec3f startPoint(519870, 80660, NAN);

// The user interface without a toolkit: the bench itself plays the GUI thread.
class BenchUI : public OmviUI {
public:
    void setupViewer() override { sceneReady.post(); }
    int run() override { return 0; }
    Semaphore sceneReady;
};

double seconds(osg::Timer_t from) { return osg::Timer::instance()->delta_s(from, osg::Timer::instance()->tick()); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

struct Frames {
    std::vector<double> times;
    double median() const { return percentile(times, 0.5); }
    double p99() const { return percentile(times, 0.99); }
};

const char* missed(bool met) { return met ? "" : "  MISSED"; }

long residentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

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

// One frame of a viewer, timed.
double timedFrame(osgViewer::Viewer* viewer) {
    const osg::Timer_t t = osg::Timer::instance()->tick();
    viewer->frame();
    return seconds(t);
}

// Flies the demo track in the viewer; the view of every frame goes to path when given.
Frames fly(ObsViewer* viewer, RozidarManipulator* camera, std::vector<osg::Matrixd>* path) {
    Frames frames;
    camera->flyGpsTrack(*demoTrack());
    while (camera->isAnimating()) {
        frames.times.push_back(timedFrame(viewer));
        if (path) path->push_back(viewer->getCamera()->getViewMatrix());
    }
    return frames;
}

// The same views through a plain viewer of the scene library that draws only the world node, in the same window.
Frames replay(osg::GraphicsContext* gc, ObsViewer* reference, World* world, const std::vector<osg::Matrixd>& path) {
    osg::ref_ptr<osgViewer::Viewer> plain = new osgViewer::Viewer;
    plain->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* camera = plain->getCamera();
    camera->setGraphicsContext(gc);
    camera->setViewport(0, 0, viewWidth, viewHeight);
    camera->setProjectionMatrix(reference->getCamera()->getProjectionMatrix());
    camera->setComputeNearFarMode(reference->getCamera()->getComputeNearFarMode());
    plain->setSceneData(world);
    plain->realize();
    Frames frames;
    for (const osg::Matrixd& view : path) {
        camera->setViewMatrix(view);
        frames.times.push_back(timedFrame(plain.get()));
    }
    plain->setSceneData(nullptr);
    return frames;
}

// Measures one world and prints its figures, the last line for the comparing parent.
int measureWorld(const std::string& dir, int argc, char** argv) {
    const osg::Timer_t start = osg::Timer::instance()->tick();
    osg::ref_ptr<WorldStorage> storage = WorldStorage::createFromURL(worldName, dir);
    BenchUI ui;
    StartupThread thread(worldName, startPoint, storage.get(), &ui, dir);
    ui.setup(argc, argv, viewWidth, viewHeight, 0, 0, windowTitle, "", &thread);
    ui.startup();
    ui.postInitialized();
    ui.sceneReady.wait();

    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = viewWidth;
    traits->height = viewHeight;
    traits->doubleBuffer = true;
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    if (!gc.valid()) {
        std::fprintf(stderr, "viewer_bench: no graphics context (is DISPLAY set?)\n");
        return 1;
    }
    ObsViewer* viewer = ui.getViewer();
    viewer->getCamera()->setGraphicsContext(gc.get());
    viewer->getCamera()->setViewport(0, 0, viewWidth, viewHeight);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    ui.setupUI();
    viewer->frame();
    const double firstFrame = seconds(start);

    World* world = ui.getWorld();
    while (!converged(world, storage.get()) && seconds(start) < convergeTimeout) viewer->frame();
    const double convergedAt = seconds(start);
    const bool didConverge = convergedAt < convergeTimeout;
    const long resident = residentBytes();

    // The first flight pages the tiles along the track in; the second is the one compared.
    RozidarManipulator* camera = ui.getManipulator();
    const Frames paging = fly(viewer, camera, nullptr);
    std::vector<osg::Matrixd> path;
    const Frames flight = fly(viewer, camera, &path);
    const Frames plain = replay(gc.get(), viewer, world, path);

    const int tiles =
        (world->getURQuadC().u - world->getLLQuadC().u + 1) * (world->getURQuadC().v - world->getLLQuadC().v + 1);
    std::printf("%s: %d tiles\n", dir.c_str(), tiles);
    std::printf("  start to first frame %.3f s, to converged world %.3f s%s\n", firstFrame, convergedAt,
                didConverge ? "" : " (not converged: timed out)  MISSED");
    std::printf("  resident memory at rest %.1f MB\n", resident / 1e6);
    std::printf("  first flight (paging): %zu frames, median %.2f ms, p99 %.2f ms\n", paging.times.size(),
                paging.median() * 1e3, paging.p99() * 1e3);
    const double ratio = flight.median() / plain.median();
    std::printf(
        "  second flight: viewer median %.2f ms p99 %.2f ms; plain viewer median %.2f ms p99 %.2f ms; "
        "median ratio %.2f, p99 ratio %.2f (goal <= %.1f)%s\n",
        flight.median() * 1e3, flight.p99() * 1e3, plain.median() * 1e3, plain.p99() * 1e3, ratio,
        flight.p99() / plain.p99(), viewerOverPlainGoal, missed(ratio <= viewerOverPlainGoal));
    std::printf("RESULT %g %g %g %g %ld\n", flight.median(), flight.p99(), plain.median(), plain.p99(), resident);
    std::fflush(nullptr);
    std::_Exit(0);
}

struct WorldResult {
    double median = 0, p99 = 0, plainMedian = 0, plainP99 = 0;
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
        if (std::sscanf(line, "RESULT %lf %lf %lf %lf %ld", &r.median, &r.p99, &r.plainMedian, &r.plainP99,
                        &r.resident) == 5)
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

}  // namespace

int main(int argc, char** argv) {
    installReaderAllowList();
    if (argc > 1) return measureWorld(argv[1], argc, argv);
    const std::string small = OMVI_DEMO_WORLD, large = OMVI_BIG_WORLD;
    const WorldResult s = runWorld(small);
    const WorldResult l = runWorld(large);
    if (!s.ok || !l.ok) {
        std::fprintf(stderr, "viewer_bench: a world did not run\n");
        return 1;
    }
    const double median = l.median / s.median, p99 = l.p99 / s.p99;
    std::printf("128 x 128 over 8 x 8 flight frame: median %.2f, p99 %.2f (goal <= %.1f)%s\n", median, p99,
                largeOverSmallGoal, missed(median <= largeOverSmallGoal));
    const std::string world = large + "/worlds/" + worldName;
    const long coarse = fileBytes(world + "/coarse-model.quad") + fileBytes(world + "/coarse-texture.qcol");
    const double limit = memoryGoal * s.resident + coarse;
    std::printf(
        "memory at rest: 128 x 128 %.1f MB, 8 x 8 %.1f MB, coarse model and texture %.1f MB "
        "(goal <= %.0f x 8 x 8 + coarse = %.1f MB)%s\n",
        l.resident / 1e6, s.resident / 1e6, coarse / 1e6, memoryGoal, limit / 1e6, missed(l.resident <= limit));
    return 0;
}
