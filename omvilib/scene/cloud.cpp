/*
 * Holds the parameters and render state shared by the cloud kinds, and the helpers they build
 * from: sun angles and light colour from the sun position and start time, point-sprite state, and
 * a textured quad. The constructor only sets blending and depth state on the group. A subclass
 * then calls placeParticles, which adds the geometry as children, so that state applies to all of
 * it.
 */
#include "omvilib/scene/cloud.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Point>
#include <osg/PointSprite>

#include "omvilib/base/pointdata.h"
#include "omvilib/base/xputils.h"
#include "omvilib/storage/storage.h"

namespace {

constexpr float fullDaylight = 5.0f;  // degrees of sun altitude
constexpr float twilight = -7.0f;

// One offset component of the fallback scatter: near the low side it is pulled in towards the origin.
float scatter(float s) {
    // For s = 300, v lies in [−150, 147]. Any v below 100 is divided by 3, giving [−50, 33.3),
    // while v from 100 to 147 stays as it is, so most points crowd the middle.
    float v = cloudRandomFraction() * s - 0.5f * s;
    if (v < s / 3) v /= 3;
    return v;
}

}  // namespace

float cloudRandomFraction() { return static_cast<float>(std::rand() % 100) / 100.0f; }

Cloud::Cloud(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
             const osg::Vec3& _sunPos, time_t _startTime)
    : numParticles(_numParticles),
      particleSize(_partSize),
      sizeX(_sizeX),
      sizeY(_sizeY),
      thickness(_thick),
      sunPosition(_sunPos),
      startTime(_startTime),
      storage(_storage) {
    osg::StateSet* state = getOrCreateStateSet();
    // Depth is tested but never written (the false write mask), so overlapping translucent clouds
    // blend instead of hiding each other.
    state->setAttributeAndModes(new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA),
                                osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false), osg::StateAttribute::ON);
}

void Cloud::placeParticles() {
    // A negative particle count becomes zero and yields an empty point set rather than a negative
    // draw count.
    const int count = std::max(numParticles, 0);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(osg::Array::BIND_PER_VERTEX);
    for (int i = 0; i < count; ++i) {
        const float x = scatter(sizeX);
        const float y = scatter(sizeY);
        const float z = scatter(thickness);
        vertices->push_back(osg::Vec3(x, y, z));
        colours->push_back(osg::Vec4(1, 1, 1, 0.5f));
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::POINTS, 0, count));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    addChild(geode.get());
}

osg::Vec3 Cloud::getLightColour(float altitude) {
    // From 5 degrees up the light is white, from −7 to 5 a warm tint, and below −7 a grey of 0.8.
    // A NaN altitude fails both tests and gets the grey.
    if (altitude >= fullDaylight) return osg::Vec3(1.0f, 1.0f, 1.0f);
    if (altitude >= twilight) return osg::Vec3(1.0f, 0.95f, 0.8f);
    return osg::Vec3(0.8f, 0.8f, 0.8f);
}

void Cloud::getSunAngles(double& azimuth, double& altitude) const {
    Pointdata::FeatureInfo::getSunPosition(Coords::GaussKr{sunPosition.x(), sunPosition.y()}, startTime, azimuth,
                                           altitude);
}

void Cloud::addPointSprites(osg::StateSet* state) const {
    state->setTextureAttributeAndModes(0, new osg::PointSprite, osg::StateAttribute::ON);
    state->setAttribute(new osg::Point(static_cast<float>(particleSize)));
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    // A missing storage is checked before the read; a missing image only logs at debug level.
    osg::ref_ptr<osg::Image> smoke = storage ? storage->getImage("smoke.rgb") : nullptr;
    if (smoke) {
        texture->setImage(smoke.get());
    } else {
        logMessage(LOG_DEBUG2, "Cloud particle image not found!");
    }
    state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
}

osg::Geometry* Cloud::makeQuad(const osg::Vec4& colour) const {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(0, 0, 0));
    vertices->push_back(osg::Vec3(sizeX, 0, 0));
    vertices->push_back(osg::Vec3(sizeX, sizeY, 0));
    vertices->push_back(osg::Vec3(0, sizeY, 0));
    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
    texCoords->push_back(osg::Vec2(0, 0));
    texCoords->push_back(osg::Vec2(1, 0));
    texCoords->push_back(osg::Vec2(1, 1));
    texCoords->push_back(osg::Vec2(0, 1));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(osg::Array::BIND_OVERALL);
    colours->push_back(colour);
    // Returned without a reference held here, so ownership passes to the caller, which holds it in
    // a ref_ptr as Cirrus does.
    osg::Geometry* quad = new osg::Geometry;
    quad->setVertexArray(vertices.get());
    quad->setTexCoordArray(0, texCoords.get());
    quad->setColorArray(colours.get());
    quad->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUADS, 0, 4));
    return quad;
}

osg::Texture2D* Cloud::makeQuadTexture(osg::Image* image) {
    osg::Texture2D* texture = new osg::Texture2D(image);
    // Clamping keeps filtering at the quad's rim from pulling in texels from the opposite edge of
    // the faded image.
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
    // Magnification has no mipmaps to choose from; a mipmap mode there is an invalid enumerant to the driver.
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    return texture;
}
