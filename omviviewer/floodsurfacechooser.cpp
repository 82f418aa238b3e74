#include "floodsurfacechooser.h"

#include <algorithm>
#include <osgDB/Registry>

#include "localimport.h"
#include "localscene.h"
#include "omvilib/base/jobprogress.h"
#include "omvilib/base/omviconfig.h"
#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"
#include "omvilib/decoding/guardedread.h"
#include "omvilib/decoding/outsidedecode.h"
#include "omvilib/scene/osgutils.h"
#include "omvilib/scene/watersurfacegeometry.h"

namespace {

// An absolute surface is read once through the reader allow-list (it may name textures, which are taken only from
// beside it) and then taken from the scene library's object cache. Its helper tells the progress how much of it is
// read, and a cancel stops it.
osg::ref_ptr<osg::Node> readCachedSurface(const std::string& path, JobProgress& progress) {
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (osg::ref_ptr<osg::Object> cached = registry->getRefFromObjectCache(path))
        return dynamic_cast<osg::Node*>(cached.get());
    osg::ref_ptr<osg::Node> surface = decodeOutsideModel(path, DecodeWatch{&progress, fileBytes(path)});
    if (surface) registry->addEntryToObjectCache(path, surface.get());
    return surface;
}

// Any thread.
osg::ref_ptr<osg::Node> readSurface(const std::string& path, bool relative, World* world, JobProgress& progress) {
    if (!relative) {
        // The cached model stays as read; the copy shown is drawn just above the terrain's models.
        osg::ref_ptr<osg::Node> surface = readCachedSurface(path, progress);
        return surface ? waterSurfaceCopy(*surface, world) : nullptr;
    }
    progress.setStage(0, gridReadShare);
    std::string problem;
    osg::ref_ptr<osg::HeightField> depths = readGridFile(path, progress, problem);
    if (!depths) {
        if (!problem.empty() && !progress.cancelled())
            logMessage(LOG_ERROR, "Cannot read file '%s': %s.", printableName(path).c_str(), problem.c_str());
        return nullptr;
    }
    progress.setStage(gridReadShare, 1);
    return osgCreateTransparentSurface(std::move(depths), true, osg::Vec4(0, 0, gridBlue, relativeGridAlpha),
                                       gridOpaqueDepth, world, &progress);
}

}  // namespace

FloodSurfaceChooser::FloodSurfaceChooser(LocalScene& scene) : scene(scene) {}

FloodSurfaceChooser::~FloodSurfaceChooser() {
    for (BackgroundJob* job : runningJobs()) job->cancel();
}

std::vector<BackgroundJob*> FloodSurfaceChooser::runningJobs() const {
    std::vector<BackgroundJob*> jobs;
    for (const std::unique_ptr<BackgroundJob>& job : abandoned) jobs.push_back(job.get());
    if (reading) jobs.push_back(reading->job.get());
    return jobs;
}

const std::vector<const char*>& FloodSurfaceChooser::chooseSection(const std::string& name) {
    static const std::vector<const char*> none;
    section = findFloodSection(name);
    range = section ? 0 : -1;
    show(true);
    return section ? section->ranges : none;
}

void FloodSurfaceChooser::chooseRange(int index) {
    range = section && index >= 0 && index < static_cast<int>(section->ranges.size()) ? index : -1;
    show(false);
}

void FloodSurfaceChooser::setRelative(bool on) {
    relative = on;
    show(false);
}

void FloodSurfaceChooser::show(bool fly) {
    // Before the start-up hands the world over there is nothing to show a surface on.
    if (!scene.getWorld()) {
        logMessage(LOG_DEBUG2, "Could not bountain World Instance");
        return;
    }
    if (current) {
        scene.removeNode(current.get());
        current = nullptr;
    }
    if (reading) {
        reading->job->cancel();
        abandoned.push_back(std::move(reading->job));
        reading.reset();
    }
    if (!section || range < 0) return;
    const std::string path =
        floodSurfacePath(OmviConfig::getInstance()->getFloodPath(), section->name, section->ranges[range], relative);
    logMessage(LOG_DEBUG2, "NewFile: %s\t", path.c_str());
    const std::string what = std::string(section->name) + " " + section->ranges[range];
    // Sections without data are common: they show nothing and are not worth a line in the log, only the status.
    if (!xpIsFile(path)) {
        scene.showStatus("No flood data for " + what);
        return;
    }
    reading = std::make_unique<Reading>();
    reading->path = path;
    reading->what = what;
    reading->fly = fly;
    reading->surface = std::make_shared<osg::ref_ptr<osg::Node>>();
    auto surface = reading->surface;
    // The world outlives every reading: the viewer keeps it until the process ends.
    World* world = scene.getWorld();
    const bool depths = relative;
    reading->job = std::make_unique<BackgroundJob>([path, depths, world, surface](JobProgress& progress) {
        // A file may ask for more memory than there is: it is not shown, and the viewer goes on.
        *surface = readGuarded(path, [&]() { return readSurface(path, depths, world, progress); });
    });
}

void FloodSurfaceChooser::poll() {
    abandoned.erase(std::remove_if(abandoned.begin(), abandoned.end(),
                                   [](const std::unique_ptr<BackgroundJob>& job) { return job->done(); }),
                    abandoned.end());
    if (!reading) return;
    if (reading->job->done()) {
        finishReading();
        return;
    }
    const int percent = reading->job->percent();
    if (reading->status.due(percent))
        scene.showProgress("Reading the flood data for " + reading->what + ": " + std::to_string(percent) + " %");
}

bool FloodSurfaceChooser::settle(double seconds) {
    const bool read = !reading || reading->job->waitUntilDone(seconds);
    poll();
    return read;
}

void FloodSurfaceChooser::finishReading() {
    std::unique_ptr<Reading> done = std::move(reading);
    current = *done->surface;
    if (!current) {
        logMessage(LOG_DEBUG2, "Reading IVE failed.");
        logMessage(LOG_WARNING, "Cannot read the flood data %s", done->path.c_str());
        scene.showStatus("Cannot read the flood data for " + done->what);
        return;
    }
    // Read off the window's thread: the log tells when it is shown.
    logMessage(LOG_INFO, "Successfully imported IVE.");
    scene.addNode(current.get());
    if (done->fly) scene.flyAbove(*current, done->what, 0, flightSeconds);
}
