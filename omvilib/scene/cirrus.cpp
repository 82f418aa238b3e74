/*
 * Builds the cirrus as a single textured quad. The OmviImage helpers generate a float fractal
 * image, shrink it to the texture size, reshape it and fade it at the border. That image is then
 * wrapped in an edge-clamped texture and laid on a quad tinted for the sun's altitude. The
 * constructor calls placeParticles once the base has stored the sizes and sun data.
 */
#include "omvilib/scene/cirrus.h"

#include <osg/Geode>

#include "omvilib/scene/omviimgutils.h"

namespace {

constexpr int fractalSize = 257;
constexpr int textureSize = 256;
constexpr float veilLimit = 0.6f;
constexpr int fadeMargin = 80;

}  // namespace

Cirrus::Cirrus(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
               const osg::Vec3& _sunPos, time_t _startTime)
    : Cloud(_storage, _numParticles, _partSize, _sizeX, _sizeY, _thick, _sunPos, _startTime) {
    placeParticles();
}

osg::Vec4 Cirrus::getCirrusColour(float altitude) {
    // At altitude 4 the grey is 1 − 4 × 0.125 × 0.7 = 0.65. At 0 it reaches 0.3, and anything
    // lower, or a NaN altitude, stays at the 0.3 floor.
    float v = 1;
    if (altitude < 8) {
        v = 1 - (8 - altitude) * 0.125f * 0.7f;
        if (!(v > 0.3f)) v = 0.3f;
    }
    return osg::Vec4(v, v, v, 1);
}

void Cirrus::placeParticles() {
    double azimuth = 0, altitude = 0;
    getSunAngles(azimuth, altitude);

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(fractalSize, fractalSize, 1, GL_RGBA, GL_FLOAT, 1);
    image->setInternalTextureFormat(GL_RGBA);
    OmviImage::initImage(image.get());
    OmviImage::generateFractal(image.get(), 1.0f, true, false, false);
    OmviImage::scaleImage(image.get(), textureSize, textureSize);
    OmviImage::squareRootImage(image.get());
    OmviImage::clampImage(image.get(), veilLimit);
    OmviImage::smoothBorder(image.get(), fadeMargin, 1.0f, 0.0f);

    osg::ref_ptr<osg::Texture2D> texture = makeQuadTexture(image.get());
    // OSG drops the texture's reference to the generated image once it is applied, so the float
    // image need not stay in memory afterwards.
    texture->setUnRefImageDataAfterApply(true);
    osg::ref_ptr<osg::Geometry> quad = makeQuad(getCirrusColour(static_cast<float>(altitude)));
    osg::StateSet* state = quad->getOrCreateStateSet();
    state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    addChild(geode.get());
}
