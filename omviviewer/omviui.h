#pragma once

#include <OpenThreads/Thread>
#include <functional>
#include <osg/FrameStamp>
#include <osg/Group>
#include <osg/Matrixd>
#include <osg/ref_ptr>
#include <string>

#include "omvilib/base/semaphore.h"
#include "omvilib/world/worldupdatecallback.h"

class HUD;
class ObsViewer;
class RozidarManipulator;
class World;

// The toolkit-neutral user interface: view settings, the scene handed over by the start-up thread, and the
// viewer, manipulator and HUD it wires together. Never destroyed.
class OmviUI {
public:
    // Main thread, before the toolkit runs.
    virtual void setup(int argc, char** argv, int width, int height, int fps, int startFrame, const std::string& title,
                       const std::string& imageDir, OpenThreads::Thread* startupThread);
    // GUI thread, inside the handler of the scene event; the viewer's camera has its viewport and context.
    virtual void setupUI();
    // GUI thread: starts the start-up thread.
    virtual void startup();
    // Start-up thread: waits until the window is shown, keeps the scene and asks the GUI thread to build the
    // viewer.
    virtual void setScene(osg::Group* root, World* world, HUD* hud);
    // Start-up thread: asks the toolkit to run the viewer set-up on the GUI thread.
    virtual void setupViewer() = 0;
    // Main thread: runs the toolkit's event loop; the exit status, 0 when the window was closed.
    virtual int run() = 0;

    // GUI thread: the viewer, created on the first call.
    ObsViewer* getViewer();
    // Main thread before the toolkit runs, or the start-up thread before setScene: a problem met on the way (the
    // start track's), which the status line shows in place of the welcome text. An empty text adds nothing.
    void addStartProblem(const std::string& text);
    void postInitialized() { uiInitSemaphore.post(); }
    void postStartedUp() { startupSemaphore.post(); }
    World* getWorld() { return world.get(); }
    RozidarManipulator* getManipulator() { return manipulator.get(); }
    HUD* getHUD() { return hud.get(); }
    osg::Group* getRoot() { return root.get(); }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    const std::string& getTitle() const { return title; }
    int getArgc() const { return argc; }
    char** getArgv() const { return argv; }

protected:
    OmviUI();

    osg::ref_ptr<World> world;
    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<ObsViewer> viewer;
    osg::ref_ptr<HUD> hud;
    osg::ref_ptr<RozidarManipulator> manipulator;
    int argc = 0;
    char** argv = nullptr;
    int width = 0;
    int height = 0;
    int fps = 0;
    int startFrame = 0;
    std::string title;
    std::string imageDir;
    Semaphore uiInitSemaphore;
    Semaphore startupSemaphore;
    OpenThreads::Thread* startupThread = nullptr;
    std::string startProblems;
};

// The one user interface of the process.
class OmviUIFactory {
public:
    // The first call, made in main before other threads exist, creates it.
    static OmviUI* getInstance();

private:
    OmviUIFactory() = default;
    static OmviUI* instance;
};

// Milliseconds of a monotonic clock; the timed handlers read it, tests replace it.
using MillisecondClock = std::function<double()>;
MillisecondClock timerMillisecondClock();

// The clock of a handler that acts only when more than its period passed since its reference tick.
class HandlerTimer {
public:
    HandlerTimer(int periodMs, MillisecondClock clock);
    double now() const { return clock(); }
    bool isOverdue(double now) const { return now - last > period; }
    void restart(double now) { last = now; }

private:
    int period;
    MillisecondClock clock;
    double last;
};

// The compass heading of a camera placement: its view direction on the ground, clockwise from north, in
// [0, 2*pi); pi/2 when it looks straight down or up.
double headingFromEyeMatrix(const osg::Matrixd& eye);

// Tells the world where the camera is, every frame.
class WorldLoader : public WorldUpdateHandler {
public:
    WorldLoader(World* world, RozidarManipulator* manipulator) : world(world), manipulator(manipulator) {}
    void handle(World* world, const osg::FrameStamp* frameStamp) override;

private:
    World* world;
    RozidarManipulator* manipulator;
};

// Feeds the head-up display every frame.
class HUDUpdater : public WorldUpdateHandler {
public:
    HUDUpdater(HUD* hud, RozidarManipulator* manipulator) : hud(hud), manipulator(manipulator) {}
    void handle(World* world, const osg::FrameStamp* frameStamp) override;

private:
    HUD* hud;
    RozidarManipulator* manipulator;
};

// Runs a detail update after the frame loop paused for longer than the period (a modal dialog held the
// GUI thread), provided automatic updates are on and the loader is idle.
class PeriodicUpdateHandler : public WorldUpdateHandler {
public:
    explicit PeriodicUpdateHandler(int periodMs, MillisecondClock clock = timerMillisecondClock())
        : timer(periodMs, std::move(clock)) {}
    void handle(World* world, const osg::FrameStamp* frameStamp) override;

private:
    HandlerTimer timer;
};
