/*
 * Builds images of four floats per pixel and reads and writes their pixels in place; pixelAt and
 * setPixelAt assume that layout, with i as column and j as row.
 */
#include "support/rgba_image.h"

osg::ref_ptr<osg::Image> makeRgbaFloatImage(int width, int height, const osg::Vec4f& fill) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // GL_RGBA with GL_FLOAT gives 16 bytes per pixel, the layout the pixel accessors cast to.
    image->allocateImage(width, height, 1, GL_RGBA, GL_FLOAT);
    image->setInternalTextureFormat(GL_RGBA);
    for (int i = 0; i < width; ++i)
        for (int j = 0; j < height; ++j) setPixelAt(image.get(), i, j, fill);
    return image;
}

osg::Vec4f pixelAt(const osg::Image* image, int i, int j) {
    // There is no range check: i must be below the width and j below the height.
    const float* p = reinterpret_cast<const float*>(image->data(i, j));
    return osg::Vec4f(p[0], p[1], p[2], p[3]);
}

void setPixelAt(osg::Image* image, int i, int j, const osg::Vec4f& value) {
    float* p = reinterpret_cast<float*>(image->data(i, j));
    for (int k = 0; k < 4; ++k) p[k] = value[k];
}
