/*
 * Carries the user interface from the command-line settings to a running viewer. setup stores the
 * settings, and startup launches the start-up thread. That thread calls setScene, which blocks on
 * uiInitSemaphore until postInitialized, keeps the scene and asks the toolkit, through
 * setupViewer, to build the viewer. setupUI then runs on the GUI thread: it gets the viewer, hangs
 * world and environment on it, adds the HUD, slave cameras, manipulator and statistics handler,
 * and registers three update handlers on the world's update callback. The remaining helpers serve
 * those handlers: a heading computed from the camera matrix and a replaceable millisecond clock.
 */
#include "omviui.h"

#include <cmath>
#include <osg/DisplaySettings>
#include <osg/Timer>
#include <osgViewer/ViewerEventHandlers>

#include "hud.h"
#include "interactivemanipulator.h"
#include "obsviewer.h"
#include "omvilib/base/omviconfig.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/world.h"
#include "wxui.h"

namespace {

constexpr int numMultiSamples = 16;
// PeriodicUpdateHandler fires only after the frame loop has paused for more than this many
// milliseconds.
constexpr int periodicUpdatePeriodMs = 2500;
constexpr unsigned welcomeStatusSeconds = 10;
// The text names the duration held in welcomeStatusSeconds, so the two must change together.
const char* const welcomeStatus = "This is a status message that will fade away in 10 seconds.";

}  // namespace

OmviUI::OmviUI() = default;

void OmviUI::setup(int argc, char** argv, int width, int height, int fps, int startFrame, const std::string& title,
                   const std::string& imageDir, OpenThreads::Thread* startupThread) {
    this->argc = argc;
    this->argv = argv;
    this->width = width;
    this->height = height;
    this->fps = fps;
    this->startFrame = startFrame;
    this->title = title;
    this->imageDir = imageDir;
    this->startupThread = startupThread;
    root = nullptr;
    world = nullptr;
    viewer = nullptr;
}

void OmviUI::startup() { startupThread->start(); }

void OmviUI::setScene(osg::Group* root, World* world, HUD* hud) {
    // The scene may be handed over only after the UI has posted its initialisation, which happens
    // once the window is shown.
    uiInitSemaphore.wait();
    this->root = root;
    this->world = world;
    this->hud = hud;
    setupViewer();
}

ObsViewer* OmviUI::getViewer() {
    // The viewer is built once, from the fps, width and height stored by setup, so setup must come
    // first.
    if (viewer.valid()) return viewer.get();
    viewer = new ObsViewer(OmviConfig::getInstance()->getFarPlane());
    // The sample count goes into the process-wide display settings, which the viewer then uses.
    osg::DisplaySettings::instance()->setNumMultiSamples(numMultiSamples);
    viewer->setDisplaySettings(osg::DisplaySettings::instance().get());
    viewer->setMaxFPS(fps);
    viewer->resizeViewer(0, 0, width, height);
    return viewer.get();
}

void OmviUI::setupUI() {
    getViewer();
    viewer->setSceneData(world.get());
    viewer->setEnvironment(root.get());
    viewer->addHUD(hud.get());
    viewer->setupSlaveCameras();

    // The window reports itself realised, so the viewer never resets its clock itself: without this, flights,
    // sun and sky would count from the machine's boot instead of the viewer's start.
    viewer->setStartTick(osg::Timer::instance()->tick());
    manipulator = new InteractiveManipulator(world.get(), viewer.get(), hud.get(), world->getDefaultCameraPos());
    viewer->setCameraManipulator(manipulator.get());
    // The manipulator starts at the world's default placement; a configured start track then flies
    // from there.
    manipulator->setByMatrix(world->getDefaultCameraPos());
    if (GpsTrack* track = world->getConfiguration()->getStartTrack()) manipulator->flyGpsTrack(*track);

    osg::ref_ptr<FrameStatistics> stats = new FrameStatistics;
    stats->setKeyEventTogglesOnScreenStats('X');
    stats->setKeyEventPrintsOutStats(0);
    viewer->addEventHandler(stats.get());

    // Every world update calls each of these handlers: the loader passes on the camera eye, the
    // HUD updater reads the manipulator, and the periodic handler catches up after pauses.
    WorldUpdateCallback* callback = world->getUpdateCallback();
    callback->addUpdateHandler(new WorldLoader(world.get(), manipulator.get()));
    callback->addUpdateHandler(new HUDUpdater(hud.get(), manipulator.get()));
    callback->addUpdateHandler(new PeriodicUpdateHandler(periodicUpdatePeriodMs));

    hud->updateCompass(0.0);
    hud->updatePosition(0.0, manipulator->getEye());
    hud->updateTasks(0);
    // Collected start problems take the welcome text's place, and either one fades after
    // welcomeStatusSeconds.
    hud->setStatus(startProblems.empty() ? welcomeStatus : startProblems, welcomeStatusSeconds);
}

void OmviUI::addStartProblem(const std::string& text) {
    if (text.empty()) return;
    // Adding "a" and then "b" gives "a; b".
    startProblems += (startProblems.empty() ? "" : "; ") + text;
}

OmviUI* OmviUIFactory::instance = nullptr;

OmviUI* OmviUIFactory::getInstance() {
    // Always a WxUI, created lazily and never deleted.
    if (!instance) instance = new WxUI;
    return instance;
}

MillisecondClock timerMillisecondClock() {
    return [] { return osg::Timer::instance()->time_m(); };
}

// The clock member is declared before last, so this->clock is already set when it gives last its
// first reading; the first overdue check therefore counts from construction.
HandlerTimer::HandlerTimer(int periodMs, MillisecondClock clock)
    : period(periodMs), clock(std::move(clock)), last(this->clock()) {}

double headingFromEyeMatrix(const osg::Matrixd& eye) {
    // Row 2 of the placement matrix is the camera's local z axis in world coordinates, and the
    // view direction is its negative, flattened onto the ground. Looking straight down gives a
    // zero vector, which is left unnormalised, so acos(0) yields pi/2.
    osg::Vec3d f(-eye(2, 0), -eye(2, 1), 0);
    if (f.length() > 0) f.normalize();
    // Rounding can push the normalised y a hair past 1.
    double heading = std::acos(osg::clampBetween(f.y(), -1.0, 1.0));
    // Looking north, f=(0,1) gives 0; east, f=(1,0) gives pi/2; west, f=(-1,0) gives acos(0)=pi/2,
    // which mirrors to 3*pi/2.
    if (f.x() < 0) heading = 2 * osg::PI - heading;
    return heading;
}

void WorldLoader::handle(World*, const osg::FrameStamp*) { world->setDetailRefPoint(manipulator->getEye()); }

void HUDUpdater::handle(World* world, const osg::FrameStamp*) {
    hud->updateTasks(world->getDataLoader()->getTaskCount());
    hud->updateCompass(headingFromEyeMatrix(manipulator->getMatrix()));
    hud->updatePosition(manipulator->getShownSpeed(), manipulator->getEye());
    hud->updateStatus();
}

void PeriodicUpdateHandler::handle(World* world, const osg::FrameStamp*) {
    const double now = timer.now();
    // Because restart runs on every call, the timer measures the gap between two consecutive
    // frames, not the time since the last update, so it is overdue only after a stall longer than
    // the period.
    if (timer.isOverdue(now) && world->getDoAutomaticUpdates() && world->getDataLoader()->getTaskCount() == 0) {
        QuadC ll(-1, -1), ur(-1, -1);
        // getUpdateFrame sets ll and ur around the detail reference point, and updateDetailLevel
        // then refreshes that region.
        world->getUpdateFrame(world->getDetailRefPoint(), ll, ur);
        world->updateDetailLevel(ll, ur);
    }
    timer.restart(now);
}
