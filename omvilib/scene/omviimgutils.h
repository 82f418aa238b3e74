#pragma once

#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Vec4f>
#include <osg/ref_ptr>

// Holds a graphics context of its own for the length of one image operation.
class MyGraphicsContext {
public:
    MyGraphicsContext();
    ~MyGraphicsContext();
    MyGraphicsContext(const MyGraphicsContext&) = delete;
    MyGraphicsContext& operator=(const MyGraphicsContext&) = delete;
    // The context exists and is realized.
    bool valid() const { return gc.valid() && gc->isRealized(); }

private:
    osg::ref_ptr<osg::GraphicsContext> gc;
};

// In-place operations on images of four floats per pixel (R, G, B, A) that make the procedural textures of
// the sun and the clouds. A grey image keeps its value in R, G and B with A = 1, an opacity image in A with
// R = G = B = 1; while a fractal is generated, a pixel whose R is below 0 is unset.
// Images of another pixel layout are refused with an ERROR line and left alone. Safe from any thread for
// distinct images; the noise comes from the process-wide rand().
class OmviImage {
public:
    OmviImage() = delete;

    static void initImage(osg::Image* image, float f, float opacity);
    // Marks every pixel unset.
    static void initImage(osg::Image* image);
    // Diamond-square noise into the unset pixels of a square image with a side of 2^n + 1.
    static void generateFractal(osg::Image* image, float randRange, bool opacity, bool wrap, bool low);
    static void setGrayRange(osg::Image* image, float rangeMin, float rangeMax, bool checkRange);
    // Alpha := max(value - alpha, 0), colour white.
    static void clampImage(osg::Image* image, float value);
    static void squareRootImage(osg::Image* image);
    static void squareImage(osg::Image* image);
    static void addPercentNoise(osg::Image* image, float amount);
    // Limits the alpha by a soft circular mask.
    static void makeCircle(osg::Image* image);
    // Paints a pale yellow disc, opaque at the centre and transparent well inside the border.
    static void makeSunCircle(osg::Image* image);
    // Fades the alpha towards the border over margin pixels; opacity is not used.
    static void smoothBorder(osg::Image* image, int margin, float opacity, float goal);
    static void fixBorder(osg::Image* image);
    // A pixel, or empty where it is transparent or outside; with wrap an index outside on one axis is folded
    // back with the period of a tiling fractal (width - 1, height - 1).
    static osg::Vec4f getImageValue(const osg::Image* image, int i, int j, const osg::Vec4f& empty, bool wrap = false);
    // Type 0: in-place 3 x 3 mean of the interior; other types do nothing.
    static void convolve(osg::Image* image, int type);
    // Needs a graphics context of its own; without one logs an ERROR and leaves the image as it is.
    static void scaleImage(osg::Image* image, int newSizeX, int newSizeY);
};
