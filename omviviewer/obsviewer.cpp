#include "obsviewer.h"

#include <algorithm>
#include <cmath>
#include <osg/PolygonMode>

#include "hud.h"
#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"

namespace {

constexpr double envCamNear = 1000000;
constexpr double envCamFar = 100000000;

// Sets the aspect ratio of a perspective projection, keeping its field of view and planes.
void setAspectRatio(osg::Camera* camera, double aspect) {
    double fovy, oldAspect, zNear, zFar;
    if (camera->getProjectionMatrixAsPerspective(fovy, oldAspect, zNear, zFar))
        camera->setProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
}

}  // namespace

int frameLimiterWaitMs(int maxFps, double secondsSinceLastFrame) {
    if (maxFps <= 0) return 0;
    const double wait = (1.0 / maxFps - secondsSinceLastFrame) * 1000.0;
    return wait > 0 ? static_cast<int>(wait) : 0;
}

double zoomedFieldOfView(double fovy, float factor, float minFov, float maxFov) {
    if (!std::isfinite(factor) || factor <= 0) return fovy;
    fovy /= factor;
    return fovy < minFov ? minFov : std::min(fovy, static_cast<double>(maxFov));
}

ObsViewer::ObsViewer(float farPlane) : farPlane(farPlane) {
    double fovy, aspect, zNear, zFar;
    getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
    getCamera()->setComputeNearFarMode(osg::CullSettings::COMPUTE_NEAR_FAR_USING_PRIMITIVES);
    getCamera()->setClearMask(GL_DEPTH_BUFFER_BIT);

    hudCam = createSlaveCamera("hudcam", osg::Camera::POST_RENDER, 100);
    hudCam->setViewMatrix(osg::Matrix::identity());
    hudCam->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    hudCam->setClearMask(GL_DEPTH_BUFFER_BIT);

    envCam = createSlaveCamera("envcam", osg::Camera::PRE_RENDER, 0);
    envCam->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    envCam->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    envCam->setComputeNearFarMode(osg::CullSettings::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    envCam->setProjectionMatrixAsPerspective(fovy, aspect, envCamNear, envCamFar);
}

ObsViewer::~ObsViewer() = default;

void ObsViewer::frameLimiter() {
    flNow = flTimer.tick();
    const int wait = frameLimiterWaitMs(maxFps, flTimer.delta_s(flLast, flNow));
    if (wait > 0) xpUsleep(static_cast<unsigned>(wait) * 1000u);
    flLast = flTimer.tick();
}

bool ObsViewer::frameWhenChanged() {
    if (done()) return false;
    if (_firstFrame) {
        if (!contextCurrent()) return false;
        frame();
        noteDrawn();
        return true;
    }
    advance();
    const bool input = inputPending();
    eventTraversal();
    updateTraversal();
    // The request is taken every pass, so one posted while this frame is drawn asks for the next.
    const bool requested = RedrawRequest::take();
    if (!(requested || input || cameraChangedSinceDrawn() || statisticsShown())) return false;
    if (!contextCurrent()) {
        // Drawn once the context can be made current.
        RedrawRequest::post();
        return false;
    }
    renderingTraversals();
    noteDrawn();
    return true;
}

bool ObsViewer::contextCurrent() {
    osg::GraphicsContext* context = getCamera()->getGraphicsContext();
    // The scene library draws a frame whether or not its context could be made current, and a texture applied in a
    // context never made current reads the context's GL extensions, which do not exist before.
    if (context != nullptr && context->makeCurrent()) {
        contextRefused = false;
        return true;
    }
    if (!contextRefused) logMessage(LOG_DEBUG1, "The window's GL context is not ready; the frame waits.");
    contextRefused = true;
    return false;
}

bool ObsViewer::inputPending() {
    if (!getEventQueue()->empty()) return true;
    Windows windows;
    getWindows(windows);
    for (osgViewer::GraphicsWindow* window : windows)
        if (!window->getEventQueue()->empty()) return true;
    return false;
}

bool ObsViewer::cameraChangedSinceDrawn() const {
    const osg::Camera* camera = getCamera();
    const osg::Viewport* viewport = camera->getViewport();
    return camera->getViewMatrix() != drawnView || camera->getProjectionMatrix() != drawnProjection ||
           (viewport != nullptr && viewport->compare(*drawnViewport) != 0);
}

bool ObsViewer::statisticsShown() {
    for (osgGA::EventHandler* handler : getEventHandlers()) {
        auto* stats = dynamic_cast<FrameStatistics*>(handler);
        if (stats != nullptr && stats->shown()) return true;
    }
    return false;
}

void ObsViewer::noteDrawn() {
    const osg::Camera* camera = getCamera();
    drawnView = camera->getViewMatrix();
    drawnProjection = camera->getProjectionMatrix();
    if (const osg::Viewport* viewport = camera->getViewport()) *drawnViewport = *viewport;
    ++drawnFrames;
}

void ObsViewer::resizeViewer(int x, int y, int width, int height) {
    osg::Camera* camera = getCamera();
    camera->setViewport(x, y, width, height);
    osg::Viewport* viewport = camera->getViewport();
    hudCam->setViewport(viewport);
    hudCam->setProjectionMatrixAsOrtho(x, width, y, height, -1, 1);
    if (hud.valid()) hud->setViewport(viewport);
    envCam->setViewport(viewport);
    // The window system changes the projections only by the ratio of old to new size, which keeps a
    // wrong aspect ratio from the start; set it from the new size instead.
    if (width > 0 && height > 0) {
        const double aspect = static_cast<double>(width) / height;
        setAspectRatio(camera, aspect);
        setAspectRatio(envCam.get(), aspect);
    }
    updateSlaves();
}

void ObsViewer::setEnvironment(osg::Group* group) {
    envCam->addChild(group);
    env = group;
}

void ObsViewer::addHUD(HUD* hud) {
    hudCam->addChild(hud);
    this->hud = hud;
}

void ObsViewer::setupSlaveCameras() {
    setupSlaveCamera(hudCam.get());
    setupSlaveCamera(envCam.get());
}

void ObsViewer::setupSlaveCamera(osg::Camera* camera) {
    camera->setViewport(getCamera()->getViewport());
    camera->setGraphicsContext(getCamera()->getGraphicsContext());
    osg::Group* scene = getSceneData() ? getSceneData()->asGroup() : nullptr;
    if (!scene) {
        logMessage(LOG_ERROR, "Scene is NULL or not a group -- cannot add a slave camera to it!");
        return;
    }
    scene->addChild(camera);
}

osg::ref_ptr<osg::Camera> ObsViewer::createSlaveCamera(const char* name, osg::Camera::RenderOrder order, int orderNum) {
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setRenderOrder(order, orderNum);
    camera->setAllowEventFocus(false);
    camera->setName(name);
    // The cameras hang below the scene root, whose wireframe mode is an override: the sky and the HUD keep filled.
    camera->getOrCreateStateSet()->setAttributeAndModes(
        new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL),
        osg::StateAttribute::ON | osg::StateAttribute::PROTECTED);
    return camera;
}

void ObsViewer::syncSlaveCameras() {
    envCam->setViewMatrix(getCamera()->getViewMatrix());
    envCam->dirtyBound();
}

void ObsViewer::zoom(float factor) {
    double fovy, aspect, zNear, zFar;
    if (!getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar)) return;
    fovy = zoomedFieldOfView(fovy, factor, minFieldOfView, maxFieldOfView);
    getCamera()->setProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
}

void ObsViewer::releaseGraphicsContext() {
    osg::GraphicsContext* context = getCamera()->getGraphicsContext();
    if (context == nullptr) return;
    // Not only the viewer's own cameras draw into the window: the frame statistics bring one of their own.
    const osg::GraphicsContext::Cameras cameras = context->getCameras();
    for (osg::Camera* camera : cameras) camera->setGraphicsContext(nullptr);
}
