// Start-up and flight timings of the viewer on the demo world, rendered into a window of the display
// (bench/run.sh starts Xvfb when there is none). Usage: viewer_bench [demo-world-directory]; by default the demo
// world of the build tree.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <osg/GraphicsContext>
#include <osgDB/Registry>
#include <string>
#include <vector>

#include "omvilib/dataloader.h"
#include "omvilib/gpstrack.h"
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
constexpr int maxIdleFrames = 20000;

// The user interface without a toolkit: the bench itself plays the GUI thread.
class BenchUI : public OmviUI {
public:
    void setupViewer() override { sceneReady.post(); }
    int run() override { return 0; }
    Semaphore sceneReady;
};

double seconds(osg::Timer_t from) { return osg::Timer::instance()->delta_s(from, osg::Timer::instance()->tick()); }

// Reads every file below a directory: the floor of what loading the world can cost.
void readTree(const std::string& dir, size_t& bytes) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            readTree(path, bytes);
            continue;
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) continue;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes += n;
        std::fclose(f);
    }
    closedir(d);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Frame times of the viewer while a condition holds.
std::vector<double> frameTimes(ObsViewer* viewer, const std::function<bool()>& more) {
    std::vector<double> times;
    while (more() && static_cast<int>(times.size()) < maxIdleFrames) {
        const osg::Timer_t t = osg::Timer::instance()->tick();
        viewer->frame();
        times.push_back(seconds(t));
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : OMVI_DEMO_WORLD;
    installReaderAllowList();

    const osg::Timer_t readStart = osg::Timer::instance()->tick();
    size_t bytes = 0;
    readTree(dir, bytes);
    const double readAll = seconds(readStart);

    const osg::Timer_t start = osg::Timer::instance()->tick();
    osg::ref_ptr<WorldStorage> storage = WorldStorage::createFromURL(worldName, dir);
    BenchUI ui;
    StartupThread thread(worldName, osg::Vec3(519870, 80660, NAN), storage.get(), &ui, dir);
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
    frameTimes(viewer, [&] { return world->getDataLoader()->getTaskCount() > 0; });
    const double idle = seconds(start);

    // The demo track: a loop of 4 km around the start point at 200 m/s.
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    track->setSpeed(200);
    for (const auto& p :
         {osg::Vec3f(519870, 80660, NAN), osg::Vec3f(520870, 80660, NAN), osg::Vec3f(520870, 81660, NAN),
          osg::Vec3f(519870, 81660, NAN), osg::Vec3f(519870, 80661, NAN)})
        track->addPoint(p);
    RozidarManipulator* camera = ui.getManipulator();
    camera->flyGpsTrack(*track);
    const std::vector<double> flight = frameTimes(viewer, [&] { return camera->isAnimating(); });

    // Reference frames: the same view once the loader is idle and the camera holds still.
    const int referenceFrames = 100;
    int n = 0;
    const std::vector<double> still = frameTimes(viewer, [&] { return n++ < referenceFrames; });

    std::printf("read the demo world with fread: %.3f s (%zu bytes)\n", readAll, bytes);
    std::printf("start to first frame:  %.3f s  (%.2f x fread)\n", firstFrame, firstFrame / readAll);
    std::printf("start to idle loader:  %.3f s  (%.2f x fread)\n", idle, idle / readAll);
    const double stillMedian = median(still);
    const double worst = flight.empty() ? 0 : *std::max_element(flight.begin(), flight.end());
    std::printf("flight frames: %zu, median %.2f ms (%.2f x still), worst %.2f ms (%.2f x still)\n", flight.size(),
                median(flight) * 1000, median(flight) / stillMedian, worst * 1000, worst / stillMedian);
    std::printf("still frames: median %.2f ms\n", stillMedian * 1000);
    std::fflush(nullptr);
    std::_Exit(0);
}
