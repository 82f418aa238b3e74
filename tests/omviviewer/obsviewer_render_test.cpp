#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ShapeDrawable>
#include <osg/Texture2D>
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

// A picture 100 m north of the camera: a textured square.
osg::ref_ptr<osg::Geode> picture(osg::Texture2D* texture) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
    texture->setImage(image.get());
    osg::ref_ptr<osg::Geometry> square =
        osg::createTexturedQuadGeometry(osg::Vec3(-10, 100, -10), osg::Vec3(20, 0, 0), osg::Vec3(0, 0, 20));
    square->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture, osg::StateAttribute::ON);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(square.get());
    return geode;
}

// A viewer over scene, looking north from the origin, drawing into gc.
osg::ref_ptr<ObsViewer> viewerOver(osg::GraphicsContext* gc, osg::Group* scene) {
    osg::ref_ptr<ObsViewer> viewer = new ObsViewer(50000);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer->getCamera()->setGraphicsContext(gc);
    viewer->resizeViewer(0, 0, width, height);
    viewer->setSceneData(scene);
    viewer->setupSlaveCameras();
    viewer->getCamera()->setViewMatrixAsLookAt(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), osg::Vec3d(0, 0, 1));
    return viewer;
}

// A window's context that cannot be made current for as many tries as it is told to refuse, as a window that the
// window system has not made ready for drawing; it draws into a pbuffer.
class NotYetReadyWindow : public osg::GraphicsContext {
public:
    explicit NotYetReadyWindow(osg::GraphicsContext* pbuffer) : pbuffer(pbuffer) {
        _traits = new Traits(*pbuffer->getTraits());
        setState(new osg::State);
        getState()->setGraphicsContext(this);
        getState()->setContextID(createNewContextID());
    }

    bool valid() const override { return pbuffer->valid(); }
    bool realizeImplementation() override { return pbuffer->realize(); }
    bool isRealizedImplementation() const override { return pbuffer->isRealized(); }
    void closeImplementation() override {}
    bool makeCurrentImplementation() override {
        if (refusals == 0) return pbuffer->makeCurrent();
        --refusals;
        return false;
    }
    bool makeContextCurrentImplementation(GraphicsContext*) override { return makeCurrentImplementation(); }
    bool releaseContextImplementation() override { return pbuffer->releaseContext(); }
    void bindPBufferToTextureImplementation(GLenum) override {}
    void swapBuffersImplementation() override { pbuffer->swapBuffers(); }

    int refusals = 0;

private:
    osg::ref_ptr<osg::GraphicsContext> pbuffer;
};

// A viewer over a box 100 m north of the camera, on a pbuffer, its first frame drawn.
class ViewerAtRest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
        gc = createPbuffer(width, height);
        ASSERT_TRUE(gc.valid());
        scene->addChild(box(osg::Vec3(0, 100, 0)));
        viewer = viewerOver(gc.get(), scene.get());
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

// A window that is not ready for drawing yet, at the start or later on, with a texture in view: no frame is drawn
// until its context can be made current, and the frame asked for meanwhile is drawn then.
TEST(ViewerOnAWindowNotReady, DrawsOnceItsContextCanBeMadeCurrent) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    for (const int refusals : {1, 2, 5}) {
        osg::ref_ptr<osg::GraphicsContext> pbuffer = createPbuffer(width, height);
        // Realised, as the toolkit's window is before the viewer draws.
        ASSERT_TRUE(pbuffer.valid() && pbuffer->realize());
        osg::ref_ptr<NotYetReadyWindow> window = new NotYetReadyWindow(pbuffer.get());
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
        osg::ref_ptr<osg::Group> scene = new osg::Group;
        scene->addChild(picture(texture.get()));
        osg::ref_ptr<ObsViewer> viewer = viewerOver(window.get(), scene.get());
        const unsigned contextID = window->getState()->getContextID();

        window->refusals = refusals;
        for (int pass = 0; pass < refusals; ++pass) EXPECT_FALSE(viewer->frameWhenChanged()) << refusals;
        EXPECT_EQ(viewer->getDrawnFrames(), 0u) << refusals;
        EXPECT_TRUE(viewer->frameWhenChanged()) << refusals;
        EXPECT_NE(texture->getTextureObject(contextID), nullptr) << refusals;

        RedrawRequest::take();
        window->refusals = refusals;
        RedrawRequest::post();
        for (int pass = 0; pass < refusals; ++pass) EXPECT_FALSE(viewer->frameWhenChanged()) << refusals;
        EXPECT_TRUE(viewer->frameWhenChanged()) << refusals;
        EXPECT_FALSE(viewer->frameWhenChanged()) << refusals;
        EXPECT_EQ(viewer->getDrawnFrames(), 2u) << refusals;
        viewer->releaseGraphicsContext();
    }
}
