/*
 * Checks the sun model. First come the static functions that turn azimuth and altitude into an
 * offset, a brightness and a colour. Then comes the node: a transform holding an eye-facing
 * billboard with a textured disc, plus a light source. The constructor places the disc for the
 * given time but leaves the light at the reference point. setSunPosition moves both, and only a
 * following setLightBrightness brings the light's ambient into line with the new altitude.
 */
#include "omvilib/scene/sun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <osg/Billboard>
#include <osg/Geometry>
#include <osg/Texture2D>

#include "support/rgba_image.h"

namespace {

// r is the sun's fixed distance, so every expected offset is a unit direction scaled by it.
constexpr double r = Sun::distance;

// Ljubljana, 2026-06-21 at 11:00 UTC (about local noon) and 23:00 UTC (night).
const osg::Vec3f ljubljana(462000, 101000, 300);
constexpr time_t summerNoon = 1782039600;
constexpr time_t summerNight = 1782082800;

// Compares axis by axis within a tolerance and labels each failure with the case and the axis.
void expectVecNear(const osg::Vec3d& got, const osg::Vec3d& want, double tolerance, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " axis " << k;
}

}  // namespace

// Azimuth from south, positive towards west; x east, y north; z is the height above z = 0.
TEST(SunOffset, FollowsAzimuthAndAltitude) {
    const double s30 = 0.5, c30 = std::sqrt(3.0) / 2;
    const struct {
        double azimuth, altitude;
        osg::Vec3d want;
    } cases[] = {
        {0, 0, {0, -r, 0}},                 // south, on the horizon
        {90, 0, {-r, 0, 0}},                // west
        {270, 0, {r, 0, 0}},                // east
        {180, 0, {0, r, 0}},                // north
        {330, 0, {r * s30, -r * c30, 0}},   // 30 degrees east of south
        {30, 0, {-r * s30, -r * c30, 0}},   // mirrored to the west
        {-30, 0, {r * s30, -r * c30, 0}},   // the same as 330
        {0, 30, {0, -r * c30, r * s30}},    // higher: closer in plan
        {0, 90, {0, 0, r}},                 // straight above
        {0, -30, {0, -r * c30, -r * s30}},  // below the horizon
    };
    // The cases fit r·(−sin az·cos alt, −cos az·cos alt, sin alt); for example, azimuth 30 and
    // altitude 0 give (−r/2, −0.866r, 0).
    for (const auto& c : cases)
        expectVecNear(Sun::offsetForAngles(c.azimuth, c.altitude), c.want, 1e-6,
                      (std::to_string(c.azimuth) + "/" + std::to_string(c.altitude)).c_str());
}

// Brightness is 0.3 at or below the horizon and rises 0.035 per degree (1 → 0.335, 10 → 0.65, 17 →
// 0.895). It is capped at 0.9 from about 17.1 degrees on.
TEST(SunBrightness, RisesFromTheHorizon) {
    const struct {
        double altitude, want;
    } cases[] = {{-90, 0.3}, {-5, 0.3}, {0, 0.3}, {1, 0.335}, {10, 0.65}, {17, 0.895}, {20, 0.9}, {60, 0.9}};
    for (const auto& c : cases)
        EXPECT_NEAR(Sun::brightnessForAltitude(c.altitude), c.want, 1e-9) << "altitude " << c.altitude;
}

TEST(SunColour, BlueRisesWithAltitude) {
    // Blue is 0.26 + 0.025 per degree, unclamped below the horizon (−20 gives −0.24) and capped at
    // 0.76 from 20 degrees. Red, green and alpha are compared exactly, so they are fixed
    // constants.
    const struct { double altitude, blue; } cases[] = {{-20, -0.24}, {0, 0.26}, {10, 0.51}, {20, 0.76}, {45, 0.76}};
    for (const auto& c : cases) {
        const osg::Vec4d colour = Sun::colourForAltitude(c.altitude);
        EXPECT_NEAR(colour.b(), c.blue, 1e-9) << "altitude " << c.altitude;
        EXPECT_EQ(colour.r(), 0.878);
        EXPECT_EQ(colour.g(), 0.847);
        EXPECT_EQ(colour.a(), 1.0);
    }
}

// Checks the node structure: a transform named sunPos, then a billboard turning about its point
// towards the eye. The billboard is unlit and blended, and bin −1 draws it before geometry in the
// default bin 0.
TEST(Sun, BuildsTheDiscSubgraph) {
    osg::ref_ptr<Sun> sun = new Sun(summerNoon, ljubljana);
    ASSERT_EQ(sun->getNumChildren(), 1u);
    auto* transform = dynamic_cast<osg::PositionAttitudeTransform*>(sun->getChild(0));
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getName(), "sunPos");
    auto* billboard = dynamic_cast<osg::Billboard*>(transform->getChild(0));
    ASSERT_NE(billboard, nullptr);
    EXPECT_EQ(billboard->getMode(), osg::Billboard::POINT_ROT_EYE);
    const osg::StateSet* ss = billboard->getStateSet();
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->getBinNumber(), -1);
    EXPECT_EQ(ss->getBinName(), "RenderBin");
    EXPECT_EQ(ss->getMode(GL_LIGHTING), static_cast<unsigned>(osg::StateAttribute::OFF));
    EXPECT_EQ(ss->getMode(GL_BLEND), static_cast<unsigned>(osg::StateAttribute::ON));

    auto* geometry = dynamic_cast<osg::Geometry*>(billboard->getDrawable(0));
    ASSERT_NE(geometry, nullptr);
    auto* vertices = dynamic_cast<osg::Vec3Array*>(geometry->getVertexArray());
    ASSERT_EQ(vertices->size(), 4u);
    // The quad is 18000 wide and 18000 high, centred on x and standing up from z = 0.
    EXPECT_EQ((*vertices)[0], osg::Vec3(-9000, 0, 0));
    EXPECT_EQ((*vertices)[2], osg::Vec3(9000, 0, 18000));
    // Its own white, so that the texture alone colours it.
    auto* colours = dynamic_cast<osg::Vec4Array*>(geometry->getColorArray());
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->getBinding(), osg::Array::BIND_OVERALL);
    EXPECT_EQ((*colours)[0], osg::Vec4(1, 1, 1, 1));

    auto* texture = dynamic_cast<const osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    // A 64-pixel texture with an opaque centre of (1, 1, 0.9) and a fully transparent corner, so
    // the disc shows round.
    const osg::Image* image = texture->getImage();
    ASSERT_EQ(image->s(), 64);
    EXPECT_EQ(pixelAt(image, 32, 32), osg::Vec4f(1, 1, 0.9f, 1));
    EXPECT_EQ(pixelAt(image, 0, 0).a(), 0);
}

// The disc stands at the reference point plus the offset of the stored angles; the light stays at the
// reference point until the first update.
TEST(Sun, PlacesDiscAndLightForATime) {
    // The time gives a high summer altitude, and the azimuth is kept within [0, 360).
    osg::ref_ptr<Sun> sun = new Sun(summerNoon, ljubljana);
    EXPECT_GE(sun->getAzimuth(), 0);
    EXPECT_LT(sun->getAzimuth(), 360);
    EXPECT_GT(sun->getAltitude(), 50) << "a June noon in Ljubljana";
    const osg::Vec3d offset = Sun::offsetForAngles(sun->getAzimuth(), sun->getAltitude());
    // The disc takes x and y from the reference point plus the offset, but z from the offset
    // alone, so the reference height of 300 plays no part.
    const osg::Vec3d want(ljubljana.x() + offset.x(), ljubljana.y() + offset.y(), offset.z());
    auto* transform = dynamic_cast<osg::PositionAttitudeTransform*>(sun->getChild(0));
    expectVecNear(transform->getPosition(), want, 1e-6, "disc");
    // The light source holds the sun's light as light 0, with ambient 0.9 and diffuse 0.05 at
    // alpha 0.5 as set at construction.
    ASSERT_NE(sun->getLightSource(), nullptr);
    EXPECT_EQ(sun->getLightSource()->getLight(), sun->getLight());
    EXPECT_EQ(sun->getLight()->getLightNum(), 0);
    // w = 1 makes it a positional light, still at the reference point itself.
    EXPECT_EQ(sun->getLight()->getPosition(), osg::Vec4(ljubljana, 1));
    EXPECT_EQ(sun->getLight()->getAmbient(), osg::Vec4(0.9f, 0.9f, 0.9f, 1));
    EXPECT_EQ(sun->getLight()->getDiffuse(), osg::Vec4(0.05f, 0.05f, 0.05f, 0.5f));

    // After setSunPosition the light follows the disc's position to within 0.02 and stays
    // positional.
    sun->setSunPosition(summerNoon);
    const osg::Vec4 light = sun->getLight()->getPosition();
    expectVecNear(osg::Vec3d(light.x(), light.y(), light.z()), want, 0.02, "light");
    EXPECT_EQ(light.w(), 1);
}

// Moving the sun leaves the brightness to the next setLightBrightness, as the updater calls them.
TEST(Sun, NightMovesBelowHorizonThenDims) {
    osg::ref_ptr<Sun> sun = new Sun(summerNoon, ljubljana);
    // Twelve hours later the altitude is negative, so the disc sinks below z = 0.
    sun->setSunPosition(summerNight);
    EXPECT_LT(sun->getAltitude(), 0);
    auto* transform = dynamic_cast<osg::PositionAttitudeTransform*>(sun->getChild(0));
    EXPECT_LT(transform->getPosition().z(), 0);
    // The ambient keeps its construction value until setLightBrightness applies 0.3, the level for
    // altitudes at or below the horizon.
    EXPECT_EQ(sun->getLight()->getAmbient(), osg::Vec4(0.9f, 0.9f, 0.9f, 1));
    sun->setLightBrightness();
    EXPECT_EQ(sun->getLight()->getAmbient(), osg::Vec4(0.3f, 0.3f, 0.3f, 1));
}
