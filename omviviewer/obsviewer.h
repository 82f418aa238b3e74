#pragma once

#include <osg/Camera>
#include <osg/Group>
#include <osg/Timer>
#include <osgViewer/Viewer>
#include <osgViewer/ViewerEventHandlers>

class HUD;

// The scene library's frame statistics ('X' shows and hides them); while shown, every frame is drawn.
class FrameStatistics : public osgViewer::StatsHandler {
public:
    bool shown() const { return _statsType != NO_STATS; }
};

// Milliseconds to sleep so that a frame starts no sooner than 1/maxFps after the previous one;
// 0 when the frame is late already or maxFps is 0 or less.
int frameLimiterWaitMs(int maxFps, double secondsSinceLastFrame);

// A vertical field of view divided by factor and kept within [minFov, maxFov]; a factor that is not a
// positive finite number leaves it unchanged.
double zoomedFieldOfView(double fovy, float factor, float minFov, float maxFov);

// The viewer with a frame limiter, an environment camera (sky and sun, drawn first) and a HUD camera
// (drawn last). Every operation runs on the GUI thread.
class ObsViewer : public osgViewer::Viewer {
public:
    static constexpr float minFieldOfView = 0.5f;
    static constexpr float maxFieldOfView = 170.0f;

    explicit ObsViewer(float farPlane);

    // Sleeps until 1/maxFps has passed since the start of the previous frame; called before every frame.
    void frameLimiter();
    // One pass of the main loop: input and updates every time, but drawing only when the picture may have
    // changed (the camera moved, input came, a redraw was requested, an animation is in view, the frame
    // statistics are shown), so that a viewer at rest costs next to nothing, and only into a graphics context made
    // current (the first pass waits for it altogether). Whether it drew.
    bool frameWhenChanged();
    // How many frames were drawn so far.
    unsigned getDrawnFrames() const { return drawnFrames; }
    void setMaxFPS(int fps) { maxFps = fps; }
    int getMaxFPS() const { return maxFps; }

    // Viewport of all three cameras, HUD projection and layout; the perspective cameras keep the
    // aspect ratio of the new size.
    void resizeViewer(int x, int y, int width, int height);

    void setEnvironment(osg::Group* group);
    void addHUD(HUD* hud);
    osg::Camera* getHUDCamera() { return hudCam.get(); }
    osg::Camera* getEnvironmentCamera() { return envCam.get(); }
    osg::Group* getEnvironment() { return env.get(); }

    // Makes both slave cameras children of the scene data (HUD first), sharing the main camera's context.
    void setupSlaveCameras();
    void setupSlaveCamera(osg::Camera* camera);
    osg::ref_ptr<osg::Camera> createSlaveCamera(const char* name, osg::Camera::RenderOrder order, int orderNum);
    // Copies the main camera's view into the environment camera; called after every camera move.
    void syncSlaveCameras();

    void zoom(float factor);

    // Takes the window's graphics context from every camera that draws into it; called when the window goes away.
    void releaseGraphicsContext();

protected:
    ~ObsViewer() override;

private:
    osg::Timer flTimer;
    osg::Timer_t flNow = 0;
    osg::Timer_t flLast = 0;
    int maxFps = 25;
    [[maybe_unused]] float farPlane;  // kept, not read
    osg::ref_ptr<osg::Camera> hudCam;
    osg::ref_ptr<osg::Camera> envCam;
    osg::ref_ptr<osg::Group> env;
    osg::ref_ptr<HUD> hud;
    // What the last drawn frame was drawn with.
    osg::Matrixd drawnView;
    osg::Matrixd drawnProjection;
    osg::ref_ptr<osg::Viewport> drawnViewport = new osg::Viewport;
    unsigned drawnFrames = 0;
    // The main camera's graphics context refused to become current at the last try.
    bool contextRefused = false;

    // Makes the main camera's graphics context current; false when there is none or it refuses (a window that the
    // window system has not made ready for drawing), and then no frame may be drawn.
    bool contextCurrent();
    // Whether input waits in the viewer's or a window's queue.
    bool inputPending();
    bool cameraChangedSinceDrawn() const;
    bool statisticsShown();
    void noteDrawn();
};
