/*
 * Checks the observer viewer's frame pacing, its zoom arithmetic and its three cameras. Besides
 * the main camera there are a HUD camera and an environment camera; they share its viewport,
 * setupSlaveCameras hangs them under a group scene, and syncSlaveCameras makes them follow its
 * view. Each test builds its own viewer, so no state passes between tests.
 */
#include "omviviewer/obsviewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <osg/PolygonMode>

// The wait is one frame period less the time already spent, and never negative. At 25 fps a 40 ms
// period less 5 ms gives 35; at 30 fps 33.3 ms less 10 ms gives 23. A frame of 100 ms or of
// exactly 1/30 s waits 0, and a zero or negative rate means no wait.
TEST(FrameLimiter, WaitTable) {
    const struct {
        int fps;
        double elapsed;
        int wantMs;
    } cases[] = {
        {25, 0.005, 35}, {30, 0.010, 23}, {30, 0.100, 0}, {30, 1.0 / 30, 0}, {0, 0.0, 0}, {-5, 0.0, 0}, {1, 0.0, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameLimiterWaitMs(c.fps, c.elapsed), c.wantMs) << "fps=" << c.fps << " elapsed=" << c.elapsed;
}

// The field of view is divided by the factor and held inside the viewer's limits: 30 / 2 = 15, 30
// / 0.1 = 300 is capped at 170, and 30 / 100 = 0.3 is raised to 0.5. A zero, negative, NaN or
// infinite factor leaves 30 unchanged.
TEST(Zoom, FieldOfViewTable) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        double fovy;
        float factor;
        double want;
    } cases[] = {
        {30, 2, 15}, {30, 0.1f, 170}, {30, 100, 0.5}, {30, 1, 30},
        {30, 0, 30}, {30, -2, 30},    {30, nan, 30},  {30, inf, 30},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(zoomedFieldOfView(c.fovy, c.factor, ObsViewer::minFieldOfView, ObsViewer::maxFieldOfView), c.want,
                    1e-9)
            << "factor=" << c.factor;
}

TEST(ObsViewer, ZoomChangesMainCameraOnly) {
    osg::ref_ptr<ObsViewer> viewer = new ObsViewer(50000);
    viewer->getCamera()->setProjectionMatrixAsPerspective(30, 1.5, 1, 1000);
    // Factor 2 halves the field of view from 30 to 15, while the aspect ratio set above stays 1.5.
    viewer->zoom(2);
    double fovy, aspect, zNear, zFar;
    ASSERT_TRUE(viewer->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
    EXPECT_NEAR(fovy, 15, 1e-6);
    EXPECT_NEAR(aspect, 1.5, 1e-6);
}

TEST(ObsViewer, CamerasAtConstruction) {
    osg::ref_ptr<ObsViewer> viewer = new ObsViewer(50000);
    EXPECT_EQ(viewer->getMaxFPS(), 25);
    osg::Camera* hud = viewer->getHUDCamera();
    osg::Camera* env = viewer->getEnvironmentCamera();
    EXPECT_EQ(hud->getName(), "hudcam");
    EXPECT_EQ(hud->getRenderOrder(), osg::Camera::POST_RENDER);
    EXPECT_EQ(hud->getRenderOrderNum(), 100);
    // The HUD draws after the rest and clears only depth, so it lies over the finished picture;
    // neither slave camera takes event focus.
    EXPECT_EQ(hud->getClearMask(), static_cast<GLbitfield>(GL_DEPTH_BUFFER_BIT));
    EXPECT_FALSE(hud->getAllowEventFocus());
    EXPECT_EQ(env->getName(), "envcam");
    EXPECT_EQ(env->getRenderOrder(), osg::Camera::PRE_RENDER);
    EXPECT_EQ(env->getClearMask(), static_cast<GLbitfield>(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(env->getReferenceFrame(), osg::Transform::ABSOLUTE_RF);
    EXPECT_FALSE(env->getAllowEventFocus());
    // The environment camera draws first and clears colour and depth; the main camera clears only
    // depth, so what was drawn before stays behind it.
    EXPECT_EQ(viewer->getCamera()->getClearMask(), static_cast<GLbitfield>(GL_DEPTH_BUFFER_BIT));
    double fovy, aspect, zNear, zFar;
    ASSERT_TRUE(env->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
    // The environment camera carries its own depth range, from 1e6 to 1e8.
    EXPECT_NEAR(zNear, 1000000, 1);
    EXPECT_NEAR(zFar, 100000000, 100);
}

TEST(ObsViewer, ResizeSharesViewportAndKeepsAspect) {
    osg::ref_ptr<ObsViewer> viewer = new ObsViewer(50000);
    viewer->resizeViewer(0, 0, 1024, 768);
    osg::Viewport* vp = viewer->getCamera()->getViewport();
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->width(), 1024);
    EXPECT_EQ(vp->height(), 768);
    // All three cameras hold the same viewport object, so one resize reaches each of them.
    EXPECT_EQ(viewer->getHUDCamera()->getViewport(), vp);
    EXPECT_EQ(viewer->getEnvironmentCamera()->getViewport(), vp);

    double left, right, bottom, top, zNear, zFar;
    // The HUD projection is an orthographic box in pixels, 0 to 1024 by 0 to 768, with depth from
    // -1 to 1.
    ASSERT_TRUE(viewer->getHUDCamera()->getProjectionMatrixAsOrtho(left, right, bottom, top, zNear, zFar));
    EXPECT_NEAR(left, 0, 1e-9);
    EXPECT_NEAR(right, 1024, 1e-9);
    EXPECT_NEAR(bottom, 0, 1e-9);
    EXPECT_NEAR(top, 768, 1e-9);
    EXPECT_NEAR(zNear, -1, 1e-9);
    EXPECT_NEAR(zFar, 1, 1e-9);

    for (osg::Camera* camera : {viewer->getCamera(), viewer->getEnvironmentCamera()}) {
        double fovy, aspect;
        ASSERT_TRUE(camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
        // Both perspective cameras take the new aspect, 1024 / 768 ≈ 1.333.
        EXPECT_NEAR(aspect, 1024.0 / 768.0, 1e-6) << camera->getName();
    }
    viewer->resizeViewer(0, 0, 0, 0);  // a collapsed window leaves the projections finite
    double fovy, aspect;
    ASSERT_TRUE(viewer->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
    EXPECT_TRUE(std::isfinite(aspect));
}

TEST(ObsViewer, SlaveCamerasNeedAGroupScene) {
    osg::ref_ptr<ObsViewer> viewer = new ObsViewer(50000);
    testing::internal::CaptureStderr();
    // With no scene the error line is printed twice, once for each of the two slave cameras.
    viewer->setupSlaveCameras();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "ERROR : Scene is NULL or not a group -- cannot add a slave camera to it!\n";
    EXPECT_EQ(err, line + line);

    osg::ref_ptr<osg::Group> scene = new osg::Group;
    viewer->setSceneData(scene.get());
    viewer->setupSlaveCameras();
    // On a group scene the HUD camera becomes child 0 and the environment camera child 1.
    ASSERT_EQ(scene->getNumChildren(), 2u);
    EXPECT_EQ(scene->getChild(0), viewer->getHUDCamera());
    EXPECT_EQ(scene->getChild(1), viewer->getEnvironmentCamera());
}

TEST(ObsViewer, SyncCopiesViewIntoEnvironmentCamera) {
    osg::ref_ptr<ObsViewer> viewer = new ObsViewer(50000);
    const osg::Matrixd view = osg::Matrixd::translate(1, 2, 3);
    viewer->getCamera()->setViewMatrix(view);
    // After a sync the environment camera holds exactly the main camera's view matrix.
    viewer->syncSlaveCameras();
    EXPECT_EQ(viewer->getEnvironmentCamera()->getViewMatrix(), view);
}

// The wireframe key sets an overriding line mode on the scene root, which the slave cameras hang below: their
// protected fill mode keeps the sky and the HUD filled.
TEST(ObsViewer, SlaveCamerasStayFilledUnderAWireframeScene) {
    osg::ref_ptr<ObsViewer> viewer = new ObsViewer(50000);
    for (osg::Camera* camera : {viewer->getHUDCamera(), viewer->getEnvironmentCamera()}) {
        const osg::StateSet* state = camera->getStateSet();
        ASSERT_NE(state, nullptr) << camera->getName();
        const osg::StateSet::RefAttributePair* pair = state->getAttributePair(osg::StateAttribute::POLYGONMODE);
        ASSERT_NE(pair, nullptr) << camera->getName();
        const auto* mode = static_cast<const osg::PolygonMode*>(pair->first.get());
        EXPECT_EQ(mode->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::FILL) << camera->getName();
        EXPECT_EQ(mode->getMode(osg::PolygonMode::BACK), osg::PolygonMode::FILL) << camera->getName();
        // Fill on both faces, flagged PROTECTED, so that an overriding mode set higher in the
        // scene does not replace it.
        EXPECT_TRUE(pair->second & osg::StateAttribute::PROTECTED) << camera->getName();
    }
    // The main camera carries no polygon mode of its own, so the scene's line mode still reaches
    // what it draws.
    EXPECT_EQ(viewer->getCamera()->getStateSet()
                  ? viewer->getCamera()->getStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE)
                  : nullptr,
              nullptr);
}
