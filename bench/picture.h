#pragma once

#include <cstdlib>
#include <osg/GL>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/ref_ptr>

// What the benchmarks that draw share: a window of the display to draw in, its picture, and the comparison of two
// pictures.

// A double-buffered window of width x height with the depth and samples the viewer's window asks for.
inline osg::ref_ptr<osg::GraphicsContext> makeWindowContext(int width, int height) {
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = width;
    traits->height = height;
    traits->doubleBuffer = true;
    // What the viewer's window asks for, whatever defaults the viewer's set-up leaves for the traits.
    traits->depth = 16;
    traits->sampleBuffers = 0;
    traits->samples = 0;
    return osg::GraphicsContext::createGraphicsContext(traits.get());
}

// The picture last drawn into the context's back buffer.
inline osg::ref_ptr<osg::Image> readBack(osg::GraphicsContext* gc, int width, int height) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    gc->makeCurrent();
    glReadBuffer(GL_BACK);
    image->readPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE);
    gc->releaseContext();
    return image;
}

// Whether pixel (x, y) of two RGB pictures differs by more than a rounding step in any channel.
inline bool pixelChanged(const osg::Image* a, const osg::Image* b, int x, int y) {
    const unsigned char* p = a->data(x, y);
    const unsigned char* q = b->data(x, y);
    return std::abs(p[0] - q[0]) > 2 || std::abs(p[1] - q[1]) > 2 || std::abs(p[2] - q[2]) > 2;
}

// Share of pixels of two pictures of the same size that differ.
inline double changedPixels(const osg::Image* a, const osg::Image* b) {
    size_t changed = 0;
    for (int y = 0; y < a->t(); ++y)
        for (int x = 0; x < a->s(); ++x) changed += pixelChanged(a, b, x, y);
    return static_cast<double>(changed) / (static_cast<size_t>(a->s()) * a->t());
}
