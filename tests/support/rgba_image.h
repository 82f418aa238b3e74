#pragma once

#include <osg/Image>
#include <osg/Vec4f>
#include <osg/ref_ptr>

// A width x height image of four floats per pixel, every pixel set to fill.
osg::ref_ptr<osg::Image> makeRgbaFloatImage(int width, int height, const osg::Vec4f& fill);

// Pixel (i, j) of such an image.
osg::Vec4f pixelAt(const osg::Image* image, int i, int j);
void setPixelAt(osg::Image* image, int i, int j, const osg::Vec4f& value);
