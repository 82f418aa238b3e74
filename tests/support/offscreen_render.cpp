/*
 * Renders a scene into an offscreen pbuffer and measures regions of the image read back.
 * OffscreenView makes the context and a single-threaded viewer, and its camera's final draw
 * callback copies the front buffer into a fixed image. frame sets the view, draws once and returns
 * a deep copy of that image. renderOffscreen is a one-frame view. The colour helpers read RGBA
 * bytes as channels in [0, 1].
 */
#include "support/offscreen_render.h"

#include <osg/GraphicsContext>
#include <osgViewer/Viewer>

namespace {

// The callback reads the whole viewport into the image, so the image must be allocated as RGBA
// bytes at the viewport's size.
struct ReadPixels : osg::Camera::DrawCallback {
    explicit ReadPixels(osg::Image* image) : image(image) {}
    void operator()(osg::RenderInfo&) const override {
        image->readPixels(0, 0, image->s(), image->t(), GL_RGBA, GL_UNSIGNED_BYTE);
    }
    osg::ref_ptr<osg::Image> image;
};

}  // namespace

osg::ref_ptr<osg::GraphicsContext> createPbuffer(int width, int height) {
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    // The display comes from the environment. With no display, createGraphicsContext returns null.
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = width;
    traits->height = height;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    traits->windowDecoration = false;
    traits->depth = 24;
    return osg::GraphicsContext::createGraphicsContext(traits.get());
}

OffscreenView::OffscreenView(osg::Node* scene, int width, int height, osg::Camera* overlay) {
    osg::ref_ptr<osg::GraphicsContext> gc = createPbuffer(width, height);
    // Without a context, the viewer stays null, which valid() reports and which makes frame return
    // null.
    if (!gc.valid()) return;

    viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* camera = viewer->getCamera();
    camera->setGraphicsContext(gc.get());
    camera->setViewport(0, 0, width, height);
    camera->setClearColor(osg::Vec4(1, 0, 1, 1));  // magenta marks pixels nothing was drawn on
    // Near and far stay at 1 and 400000 from the projection below, instead of being fitted to the
    // scene each frame.
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setProjectionMatrixAsPerspective(60, static_cast<double>(width) / height, 1, 400000);
    // A single-buffered pbuffer has only a front buffer, so drawing and reading both use it.
    camera->setDrawBuffer(GL_FRONT);
    camera->setReadBuffer(GL_FRONT);

    image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(scene);
    if (overlay) {
        // The overlay is a child camera that draws into the same context and viewport as the
        // scene.
        overlay->setGraphicsContext(gc.get());
        overlay->setViewport(0, 0, width, height);
        root->addChild(overlay);
    }
    // Read after every pass, the overlay's too.
    camera->setFinalDrawCallback(new ReadPixels(image.get()));
    viewer->setSceneData(root.get());
    // Without a manipulator, the view matrix that frame sets is not overwritten.
    viewer->setCameraManipulator(nullptr);
    viewer->realize();
}

OffscreenView::~OffscreenView() = default;

osg::ref_ptr<osg::Image> OffscreenView::frame(const osg::Vec3d& eye, const osg::Vec3d& center) {
    if (!valid()) return nullptr;
    viewer->getCamera()->setViewMatrixAsLookAt(eye, center, osg::Vec3d(0, 0, 1));
    viewer->frame();
    // The copy is deep because the next frame overwrites the image that the callback reads into.
    return new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
}

osg::ref_ptr<osg::Image> renderOffscreen(osg::Node* scene, const osg::Vec3d& eye, const osg::Vec3d& center, int width,
                                         int height, osg::Camera* overlay) {
    // The view, with its viewer and context, is destroyed on return, and the copied image outlives
    // it.
    OffscreenView view(scene, width, height, overlay);
    return view.frame(eye, center);
}

namespace {

osg::Vec4 colourAt(const osg::Image* image, int x, int y) {
    // data(x, y) addresses column x of row y, with four bytes per pixel from the RGBA allocation.
    const unsigned char* p = image->data(x, y);
    return osg::Vec4(p[0], p[1], p[2], p[3]) / 255.0f;
}

}  // namespace

osg::Vec4 brightestColour(const osg::Image* image, int x0, int y0, int x1, int y1) {
    osg::Vec4 best;
    for (int x = x0; x < x1; ++x) {
        for (int y = y0; y < y1; ++y) {
            const osg::Vec4 c = colourAt(image, x, y);
            // Only a strictly brighter pixel replaces the best one, so ties keep the first. An
            // empty region gives (0, 0, 0, 0).
            if (c.r() + c.g() + c.b() > best.r() + best.g() + best.b()) best = c;
        }
    }
    return best;
}

osg::Vec4 meanColour(const osg::Image* image, int x0, int y0, int x1, int y1) {
    osg::Vec4 sum;
    int n = 0;
    for (int x = x0; x < x1; ++x) {
        for (int y = y0; y < y1; ++y) {
            sum += colourAt(image, x, y);
            ++n;
        }
    }
    // An empty region (x1 <= x0 or y1 <= y0) returns zero instead of dividing by 0.
    return n ? sum / n : sum;
}

int countPixels(const osg::Image* image, int x0, int y0, int x1, int y1,
                const std::function<bool(const osg::Vec4&)>& test) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
        for (int y = y0; y < y1; ++y)
            if (test(colourAt(image, x, y))) ++n;
    return n;
}
