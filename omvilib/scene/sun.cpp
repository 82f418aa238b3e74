/*
 * Shows the sun as a textured disc on a billboard and drives a light from the same solar angles.
 * getSunPosition gets the azimuth and altitude for the reference point and time, stores them, and
 * turns them into a point at distance from that reference point. Brightness and colour are then
 * read from the stored altitude. The constructor builds the disc before the light, because the
 * light's ambient level needs that altitude; setSunPosition later moves the disc and the light
 * together.
 */
#include "omvilib/scene/sun.h"

#include <cmath>
#include <osg/Billboard>
#include <osg/BlendFunc>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>

#include "omvilib/base/coords.h"
#include "omvilib/base/pointdata.h"
#include "omvilib/scene/omviimgutils.h"

namespace {

constexpr double degToRad = 3.141592653589793 / 180.0;

// The disc is a quad of this half width standing on the sun position.
constexpr float discHalfWidth = 9000;
constexpr int discTextureSize = 64;
// A bin number below the default 0, so the disc is drawn before the rest of the scene.
constexpr int sunRenderBin = -1;

constexpr double darkBrightness = 0.3;
constexpr double fullBrightness = 0.9;

osg::ref_ptr<osg::Geometry> makeDiscGeometry() {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-discHalfWidth, 0, 0));
    vertices->push_back(osg::Vec3(discHalfWidth, 0, 0));
    // The quad rises from the position to twice the half width, so the disc stands on the sun
    // point instead of being centred on it.
    vertices->push_back(osg::Vec3(discHalfWidth, 0, 2 * discHalfWidth));
    vertices->push_back(osg::Vec3(-discHalfWidth, 0, 2 * discHalfWidth));
    geometry->setVertexArray(vertices.get());
    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
    texCoords->push_back(osg::Vec2(0, 0));
    texCoords->push_back(osg::Vec2(1, 0));
    texCoords->push_back(osg::Vec2(1, 1));
    texCoords->push_back(osg::Vec2(0, 1));
    geometry->setTexCoordArray(0, texCoords.get());
    // White for the whole quad: without a colour of its own the disc would take on whatever colour was
    // current in the graphics state (the sky's last vertex) instead of its texture's.
    osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
    white->push_back(osg::Vec4(1, 1, 1, 1));
    geometry->setColorArray(white.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUADS, 0, 4));
    return geometry;
}

osg::ref_ptr<osg::Texture2D> makeDiscTexture() {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(discTextureSize, discTextureSize, 1, GL_RGBA, GL_FLOAT);
    image->setInternalTextureFormat(GL_RGBA);
    OmviImage::initImage(image.get(), 1, 1);
    OmviImage::makeSunCircle(image.get());
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    // Clamped so that filtering at the border does not pull in texels from the opposite edge.
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setImage(image.get());
    return texture;
}

}  // namespace

Sun::Sun(time_t when, osg::Vec3f detailRefPoint) : detailRefPoint(detailRefPoint) {
    sunPosition = setupSun(when);
    addChild(sunPosition.get());
    setupLight();
}

Sun::~Sun() = default;

osg::Vec3d Sun::directionForAngles(double azimuth, double altitude) {
    const double r = std::fabs(std::cos(altitude * degToRad));
    // Azimuth 0 is south and 90 west; x is east and y north.
    const double a = (270.0 - azimuth) * degToRad;
    return osg::Vec3d(r * std::cos(a), r * std::sin(a), std::sin(altitude * degToRad));
}

osg::Vec3d Sun::offsetForAngles(double azimuth, double altitude) {
    return directionForAngles(azimuth, altitude) * distance;
}

double Sun::brightnessForAltitude(double altitude) {
    if (altitude <= 0) return darkBrightness;
    // Rises by 0.035 per unit of altitude above dark: altitude 10 gives 0.35 + 0.3 = 0.65, and
    // from about 17.1 on it holds at fullBrightness.
    const double v = altitude * 0.7 / 20;
    return v > fullBrightness - darkBrightness ? fullBrightness : v + darkBrightness;
}

osg::Vec4d Sun::colourForAltitude(double altitude) {
    const double v = 0.5 * altitude / 20;
    // Only blue changes: it rises from 0.26 at altitude 0 to 0.76 at 20 and stays there, and a
    // negative altitude takes it below 0.26.
    return osg::Vec4d(0.878, 0.847, v > 0.5 ? 0.76 : v + 0.26, 1.0);
}

osg::Vec3d Sun::getSunPosition(time_t when) {
    Pointdata::FeatureInfo::getSunPosition(Coords::GaussKr(detailRefPoint.x(), detailRefPoint.y()), when, azimuth,
                                           altitude);
    // A negative azimuth is moved up by a full turn.
    if (azimuth < 0) azimuth += 360;
    const osg::Vec3d offset = offsetForAngles(azimuth, altitude);
    // The horizontal position is taken relative to the reference point, but the height comes
    // straight from the offset, without the reference point's z.
    return osg::Vec3d(detailRefPoint.x() + offset.x(), detailRefPoint.y() + offset.y(), offset.z());
}

void Sun::setSunPosition(time_t when) {
    const osg::Vec3d p = getSunPosition(when);
    sunPosition->setPosition(p);
    sunPosition->dirtyBound();
    // w = 1 makes the light positional, placed at the sun point.
    sunLight->setPosition(osg::Vec4(osg::Vec3f(p), 1));
}

void Sun::setLightBrightness() {
    const float b = static_cast<float>(brightnessForAltitude(altitude));
    // Uses the altitude stored by the last getSunPosition.
    sunLight->setAmbient(osg::Vec4(b, b, b, 1));
}

osg::Vec4d Sun::getSunColour(time_t /*when*/) const { return colourForAltitude(altitude); }

osg::ref_ptr<osg::PositionAttitudeTransform> Sun::setupSun(time_t when) {
    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;
    stateSet->setRenderBinDetails(sunRenderBin, "RenderBin");
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Face culling is off, so the quad shows from either side.
    stateSet->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    stateSet->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);

    osg::ref_ptr<osg::Billboard> billboard = new osg::Billboard;
    osg::ref_ptr<osg::Geometry> geometry = makeDiscGeometry();
    stateSet->setTextureAttributeAndModes(0, makeDiscTexture().get(), osg::StateAttribute::ON);
    stateSet->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);
    billboard->setStateSet(stateSet.get());
    // Turns the quad about its origin to face the eye, so the disc looks round from any viewpoint.
    billboard->setMode(osg::Billboard::POINT_ROT_EYE);
    billboard->addDrawable(geometry.get());

    osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
    transform->addChild(billboard.get());
    transform->setPosition(getSunPosition(when));
    transform->setName("sunPos");
    return transform;
}

void Sun::setupLight() {
    sunLight = new osg::Light;
    sunLight->setDiffuse(osg::Vec4(0.05f, 0.05f, 0.05f, 0.5f));
    sunLight->setSpecular(osg::Vec4(0, 0, 0, 0));
    sunLight->setPosition(osg::Vec4(detailRefPoint, 1));
    setLightBrightness();
    sunLightSource = new osg::LightSource;
    sunLightSource->setLight(sunLight.get());
}
