#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgParticle/PrecipitationEffect>

#include "omvilib/base/redrawrequest.h"
#include "omviviewer/obsviewer.h"
#include "support/offscreen_render.h"

namespace {

constexpr int width = 160, height = 120;
constexpr int restPasses = 20;

osg::ref_ptr<osg::Geode> box(const osg::Vec3& centre) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(centre, 10)));
    return geode;
}

// A viewer over a box 100 m north of the camera, on a pbuffer, its first frame drawn.
class ViewerAtRest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
        gc = createPbuffer(width, height);
        ASSERT_TRUE(gc.valid());
        viewer = new ObsViewer(50000);
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        viewer->getCamera()->setGraphicsContext(gc.get());
        viewer->resizeViewer(0, 0, width, height);
        scene->addChild(box(osg::Vec3(0, 100, 0)));
        viewer->setSceneData(scene.get());
        viewer->setupSlaveCameras();
        viewer->getCamera()->setViewMatrixAsLookAt(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), osg::Vec3d(0, 0, 1));
        viewer->realize();
        ASSERT_TRUE(viewer->frameWhenChanged());
        RedrawRequest::take();
    }

    // Frames drawn over a number of passes of the main loop.
    unsigned framesOver(int passes) {
        const unsigned before = viewer->getDrawnFrames();
        for (int i = 0; i < passes; ++i) viewer->frameWhenChanged();
        return viewer->getDrawnFrames() - before;
    }

    osg::ref_ptr<osg::GraphicsContext> gc;
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    osg::ref_ptr<ObsViewer> viewer;
};

}  // namespace

TEST_F(ViewerAtRest, DrawsNothingWhileNothingChanges) { EXPECT_EQ(framesOver(restPasses), 0u); }

// Each change is drawn once, and the viewer is at rest again after it.
TEST_F(ViewerAtRest, EachChangeIsDrawnOnce) {
    const struct {
        const char* what;
        std::function<void(ObsViewer&)> change;
    } cases[] = {
        {"a posted request", [](ObsViewer&) { RedrawRequest::post(); }},
        {"a key press", [](ObsViewer& v) { v.getEventQueue()->keyPress('a'); }},
        {"a camera move",
         [](ObsViewer& v) {
             v.getCamera()->setViewMatrixAsLookAt(osg::Vec3d(5, 0, 0), osg::Vec3d(5, 1, 0), osg::Vec3d(0, 0, 1));
         }},
        {"a zoom", [](ObsViewer& v) { v.zoom(2); }},
        {"a resized window", [](ObsViewer& v) { v.resizeViewer(0, 0, width / 2, height / 2); }},
    };
    for (const auto& c : cases) {
        c.change(*viewer);
        EXPECT_EQ(framesOver(1), 1u) << c.what;
        EXPECT_EQ(framesOver(restPasses), 0u) << "after " << c.what;
    }
}

// Something that moves by itself keeps the viewer drawing while it is in view, and only then. Whatever adds or
// removes it asks for a frame, as every change to the scene does.
TEST_F(ViewerAtRest, AnimationDrawsWhileInView) {
    osg::ref_ptr<osg::Geode> ahead = box(osg::Vec3(0, 50, 0));
    ahead->setCullCallback(new AnimatedInView);
    scene->addChild(ahead.get());
    RedrawRequest::post();
    EXPECT_EQ(framesOver(restPasses), static_cast<unsigned>(restPasses));

    scene->removeChild(ahead.get());
    RedrawRequest::post();
    EXPECT_EQ(framesOver(restPasses), 1u);

    osg::ref_ptr<osg::Geode> behind = box(osg::Vec3(0, -50, 0));
    behind->setCullCallback(new AnimatedInView);
    scene->addChild(behind.get());
    RedrawRequest::post();
    EXPECT_EQ(framesOver(restPasses), 1u);

    // Turning round brings it into view.
    viewer->getCamera()->setViewMatrixAsLookAt(osg::Vec3d(0, 0, 0), osg::Vec3d(0, -1, 0), osg::Vec3d(0, 0, 1));
    EXPECT_EQ(framesOver(restPasses), static_cast<unsigned>(restPasses));
}

// Rain falls around the camera wherever it looks.
TEST_F(ViewerAtRest, RainKeepsFalling) {
    osg::ref_ptr<osgParticle::PrecipitationEffect> rain = new osgParticle::PrecipitationEffect;
    rain->rain(0.5f);
    rain->setCullCallback(new AnimatedInView);
    scene->addChild(rain.get());
    RedrawRequest::post();
    EXPECT_EQ(framesOver(restPasses), static_cast<unsigned>(restPasses));
}
