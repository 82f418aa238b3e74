#pragma once

#include <functional>
#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Node>
#include <osg/Vec3d>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <osgViewer/Viewer>

// A single-buffered pbuffer of width x height on the current display, or null when none can be made (no display).
osg::ref_ptr<osg::GraphicsContext> createPbuffer(int width, int height);

// A pbuffer of the current display with one viewer over a scene, for tests that draw several frames.
class OffscreenView {
public:
    // No graphics context (no display) leaves the view invalid.
    OffscreenView(osg::Node* scene, int width, int height, osg::Camera* overlay = nullptr);
    ~OffscreenView();
    bool valid() const { return viewer.valid(); }
    osg::Camera* getCamera() const { return viewer->getCamera(); }
    // One frame seen from eye towards center (z up, 60 degree vertical field of view); the RGBA bytes.
    osg::ref_ptr<osg::Image> frame(const osg::Vec3d& eye, const osg::Vec3d& center);

private:
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osg::Image> image;
};

// Draws scene once into a width x height pbuffer of the current display, seen from eye towards center
// (z up, 60 degree vertical field of view), with overlay (an orthographic camera, say) drawn after it.
// Returns the RGBA bytes, or null when no graphics context can be made (no display).
osg::ref_ptr<osg::Image> renderOffscreen(osg::Node* scene, const osg::Vec3d& eye, const osg::Vec3d& center, int width,
                                         int height, osg::Camera* overlay = nullptr);

// Mean colour, each channel in [0, 1], of the pixels in columns [x0, x1) and rows [y0, y1) (row 0 at the bottom).
osg::Vec4 meanColour(const osg::Image* image, int x0, int y0, int x1, int y1);

// The colour of the brightest pixel (largest r + g + b) in the same kind of region.
osg::Vec4 brightestColour(const osg::Image* image, int x0, int y0, int x1, int y1);

// How many pixels of the same kind of region have a colour for which test answers true.
int countPixels(const osg::Image* image, int x0, int y0, int x1, int y1,
                const std::function<bool(const osg::Vec4&)>& test);
