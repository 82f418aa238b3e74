/*
 * Checks the sky dome's numbers (exposure curve, Perez coefficients, zenith values and angles) and
 * then the domes built over a model read from a temporary storage. Each dome test makes a fresh
 * storage with storageWithDome and a dome over it with domeOver, sets a sun position and reads the
 * per-vertex colours back from the sky geometry. Further tests cover the dome's subgraph and
 * render state, the clear colour it hands to an enclosing camera on an update traversal, and the
 * empty sky it leaves, with one log line, when the model is missing or shaped otherwise.
 */
#include "omviviewer/skydome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <osg/Camera>
#include <osg/Geode>
#include <osgUtil/UpdateVisitor>

#include "omvilib/storage/storage.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/sky_dome_model.h"
#include "support/tempdir.h"

namespace {

constexpr double pi = 3.141592653589793;
// getThetaSun answers in radians, so expected angles given in degrees go through this; 60 degrees
// becomes about 1.0472.
constexpr double degToRad = pi / 180.0;
constexpr time_t summerNoon = 1782039600;  // 2026-06-21 11:00 UTC
// The centre of every dome made by domeOver; SubgraphAndColourArray checks that the transform sits
// here.
const osg::Vec3 startPoint(462000, 101000, 0);

// The model may be null, which writes a storage without the dome model. A failed storage is
// recorded as a failed expectation instead of ending the test, and the pointer is returned either
// way.
osg::ref_ptr<WorldStorage> storageWithDome(const TempDir& dir, osg::Node* model) {
    osg::ref_ptr<WorldStorage> storage = storageWithSkyDome(dir.path(), model);
    EXPECT_TRUE(storage.valid());
    return storage;
}

osg::ref_ptr<SkyDome> domeOver(WorldStorage* storage) {
    // Every dome test uses the same centre and summer noon time, and the argument 2 that the
    // zenith test describes as turbidity 2.
    return new SkyDome(startPoint, 50000, storage, nullptr, 2, summerNoon);
}

const osg::Vec4Array* colours(SkyDome* dome) {
    // Needs a dome that has a sky geometry. The cast gives null when the colour array is absent or
    // is not a four-component array, which SubgraphAndColourArray asserts against.
    return dynamic_cast<const osg::Vec4Array*>(dome->getSkyGeometry()->getColorArray());
}

// Recolours the whole dome for the given sun, then copies out one vertex's colour.
osg::Vec4 colourFor(SkyDome* dome, double azimuth, double altitude, unsigned vertex) {
    dome->setSkyColourForSun(azimuth, altitude);
    return (*colours(dome))[vertex];
}

}  // namespace

// The sky keeps a 5-degree sun's colours down to -6 degrees, then darkens on a line to -9 degrees.
TEST(SkyDomeExposure, CompensatedAltitudeAndScalingFactor) {
    // Between 7 and 5 degrees the scaling is 3 - 2·altitude/7, giving 1 at 7, 1.2857 at 6 and
    // 1.5714 at 5. From 5 down to -6 the compensated altitude stays at 5, so the scaling stays at
    // 1.5714. At -7.5, halfway from -6 to -9, the compensated altitude is halfway from 5 to -9,
    // that is -2.
    const struct {
        double altitude;
        float compAlt, scaling;
    } cases[] = {
        {30, 30, 1},      {7, 7, 1},     {6, 6, 3 - 12.0f / 7}, {5, 5, 3 - 10.0f / 7}, {0, 5, 3 - 10.0f / 7},
        {-6, 5, 1.5714f}, {-7.5, -2, 5}, {-9, -9, 12.2f},       {-20, -20, 21},        {-90, -90, 77},
    };
    for (const auto& c : cases) {
        // The function is static, so no dome or storage is needed for these checks.
        const SkyDome::Exposure e = SkyDome::exposureForAltitude(c.altitude);
        EXPECT_NEAR(e.compAlt, c.compAlt, 1e-4) << "altitude " << c.altitude;
        EXPECT_NEAR(e.scalingFactor, c.scaling, 1e-4) << "altitude " << c.altitude;
    }
}

TEST(SkyDomePerez, CoefficientsForTurbidityTwo) {
    const struct {
        char type;
        double A, B, C, D, E;
    } cases[] = {
        {'Y', -1.1056, -0.2833, 5.2797, -2.3359, 0.2363},
        {'x', -0.2978, -0.1322, 0.2117, -1.0271, 0.0386},
        {'y', -0.2942, -0.1808, 0.1944, -1.7419, 0.0311},
    };
    for (const auto& c : cases) {
        double A, B, C, D, E;
        // 'Y', 'x' and 'y' select the coefficient sets for luminance and the two chromaticities,
        // the same Yxy space that YxyToRGB converts from.
        getPerezQuotients(2, c.type, A, B, C, D, E);
        EXPECT_NEAR(A, c.A, 1e-9) << c.type;
        EXPECT_NEAR(B, c.B, 1e-9) << c.type;
        EXPECT_NEAR(C, c.C, 1e-9) << c.type;
        EXPECT_NEAR(D, c.D, 1e-9) << c.type;
        EXPECT_NEAR(E, c.E, 1e-9) << c.type;
    }
    // Every output starts at 7, so a sum of 35 shows that the unknown type 'q' wrote to none of
    // them.
    double A = 7, B = 7, C = 7, D = 7, E = 7;
    getPerezQuotients(2, 'q', A, B, C, D, E);
    EXPECT_EQ(A + B + C + D + E, 35) << "an unknown type leaves the outputs";
    // At the sun itself (gamma 0) and the zenith: (1 + A e^B)(1 + C + E).
    EXPECT_NEAR(SkyDome::fPerez(2, 'Y', 0, 0), (1 - 1.1056 * std::exp(-0.2833)) * (1 + 5.2797 + 0.2363), 1e-9);
}

TEST(SkyDomeAngles, AngleBetweenDirections) {
    // With the first direction at theta 0, its azimuth does not matter, and the angle is the other
    // direction's theta, 0.5.
    EXPECT_NEAR(angleBetween(0, 0, 0.5f, 1.0f), 0.5f, 1e-6);
    // Two directions on the horizon with azimuths 0 and pi point opposite ways, so the angle
    // between them is pi.
    EXPECT_NEAR(angleBetween(pi / 2, 0, pi / 2, pi), pi, 1e-6);
    EXPECT_NEAR(angleBetween(0.3f, 0.2f, 0.3f, 0.2f), 0, 2e-3) << "rounding must not make acos fail";
}

// A sun 30 degrees high with turbidity 2.
TEST(SkyDome, ZenithValuesAtThirtyDegrees) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, makeSkyDomeModel().get());
    osg::ref_ptr<SkyDome> dome = domeOver(storage.get());
    dome->setSkyColourForSun(0, 30);
    // The sun's zenith angle is 90 degrees minus its altitude, so a sun 30 degrees up gives 60
    // degrees.
    EXPECT_NEAR(dome->getThetaSun(), 60 * degToRad, 1e-6);
    // The factor is read through the class rather than the dome. At 30 degrees the exposure table
    // gives 1.
    EXPECT_EQ(SkyDome::getScalingFactor(), 1.0f);
    EXPECT_NEAR(dome->getZenithY(dome->getThetaSun()), 3.487, 1e-3);
    EXPECT_NEAR(dome->getZenithLuminance(), 0.969, 1e-3);
    EXPECT_NEAR(dome->getZenith_x(dome->getThetaSun()), 0.2380, 1e-4);
    EXPECT_NEAR(dome->getZenith_y(dome->getThetaSun()), 0.2420, 1e-4);
    // A sun straight below: the absolute value keeps the luminance positive.
    EXPECT_NEAR(dome->getZenithY(pi), 11.52, 1e-2);
}

// The top vertex looks at the zenith: its colour is the zenith's, mapped once more.
TEST(SkyDome, TopVertexHasTheZenithColour) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, makeSkyDomeModel().get());
    osg::ref_ptr<SkyDome> dome = domeOver(storage.get());
    // The index of the last vertex of the model's vertex array.
    const unsigned top = dome->getSkyGeometry()->getVertexArray()->getNumElements() - 1;
    // The altitudes cover every band of the exposure curve: above 7, the held range (2), the
    // darkening range (-8) and below -9 (-40).
    for (double altitude : {60.0, 30.0, 2.0, -8.0, -40.0}) {
        const osg::Vec4 got = colourFor(dome.get(), 45, altitude, top);
        const double theta = dome->getThetaSun();
        double r, g, b;
        // The zenith values are converted here with no further scaling, so any exposure must
        // already be inside them for the vertex to match.
        SkyDome::YxyToRGB(dome->getZenithLuminance(), dome->getZenith_x(theta), dome->getZenith_y(theta), r, g, b);
        EXPECT_NEAR(got.r(), r, 1e-5) << altitude;
        EXPECT_NEAR(got.g(), g, 1e-5) << altitude;
        EXPECT_NEAR(got.b(), b, 1e-5) << altitude;
        EXPECT_EQ(got.a(), 1.0f);
    }
}

TEST(SkyDome, DayIsBlueNightIsDark) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, makeSkyDomeModel().get());
    osg::ref_ptr<SkyDome> dome = domeOver(storage.get());
    const unsigned top = dome->getSkyGeometry()->getVertexArray()->getNumElements() - 1;
    // With 16 vertices a ring, index 48 is the first vertex of the fourth ring counted from the
    // bottom.
    const unsigned middle = 3 * 16;  // a ring about 40 degrees up
    for (unsigned v : {top, middle}) {
        const osg::Vec4 day = colourFor(dome.get(), 0, 60, v);
        EXPECT_GT(day.b(), day.r()) << v;
        EXPECT_GT(day.b(), 0.3f) << v;
        const osg::Vec4 night = colourFor(dome.get(), 0, -30, v);
        // At -30 degrees, every channel of both vertices stays below 0.02.
        EXPECT_LT(std::max({night.r(), night.g(), night.b()}), 0.02f) << v;
    }
}

// From 5 degrees down to 6 below the horizon the sky does not change.
TEST(SkyDome, CompensatedRangeKeepsTheColours) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, makeSkyDomeModel().get());
    osg::ref_ptr<SkyDome> dome = domeOver(storage.get());
    const unsigned n = dome->getSkyGeometry()->getVertexArray()->getNumElements();
    dome->setSkyColourForSun(80, 5);
    const osg::ref_ptr<const osg::Vec4Array> reference = colours(dome.get());
    for (double altitude : {3.0, 0.0, -6.0}) {
        dome->setSkyColourForSun(80, altitude);
        // The compensated altitude of 5 holds the zenith angle at 90 - 5 = 85 degrees for each of
        // these altitudes.
        EXPECT_NEAR(dome->getThetaSun(), 85 * degToRad, 1e-6);
        for (unsigned v = 0; v < n; ++v) ASSERT_EQ((*colours(dome.get()))[v], (*reference)[v]) << altitude;
    }
    dome->setSkyColourForSun(80, -7.5);
    // -7.5 compensates to -2, so the zenith angle is 90 - (-2) = 92 degrees.
    EXPECT_NEAR(dome->getThetaSun(), 92 * degToRad, 1e-5);
    EXPECT_LT((*colours(dome.get()))[n - 1].b(), (*reference)[n - 1].b());
}

TEST(SkyDome, SubgraphAndColourArray) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, makeSkyDomeModel().get());
    osg::ref_ptr<SkyDome> dome = domeOver(storage.get());
    // The dome holds exactly one child, the transform that places the model.
    ASSERT_EQ(dome->getNumChildren(), 1u);
    osg::PositionAttitudeTransform* transform = dome->getTransform();
    EXPECT_EQ(dome->getChild(0), transform);
    EXPECT_EQ(transform->getScale(), osg::Vec3d(1000, 1000, 1000));
    EXPECT_EQ(transform->getPosition(), osg::Vec3d(startPoint));
    ASSERT_EQ(transform->getNumChildren(), 1u);
    const osg::StateSet* ss = transform->getChild(0)->getStateSet();
    ASSERT_NE(ss, nullptr);
    // Render bins draw in ascending number order, so bin -10 draws the sky before geometry in the
    // default bin 0.
    EXPECT_EQ(ss->getBinNumber(), -10);
    EXPECT_EQ(ss->getBinName(), "RenderBin");
    // Lighting off shows the computed vertex colours as they are; with face culling off, the
    // dome's faces show when seen from inside.
    EXPECT_EQ(ss->getMode(GL_LIGHTING), static_cast<unsigned>(osg::StateAttribute::OFF));
    EXPECT_EQ(ss->getMode(GL_CULL_FACE), static_cast<unsigned>(osg::StateAttribute::OFF));

    osg::Geometry* geometry = dome->getSkyGeometry();
    ASSERT_NE(colours(dome.get()), nullptr);
    EXPECT_EQ(colours(dome.get())->size(), geometry->getVertexArray()->getNumElements());
    // One colour is bound to each vertex, matching the equal sizes checked just above.
    EXPECT_EQ(geometry->getColorArray()->getBinding(), osg::Array::BIND_PER_VERTEX);

    // Moving the centre moves the transform, not the vertices.
    dome->setCenter(osg::Vec3f(1, 2, 3));
    EXPECT_EQ(transform->getPosition(), osg::Vec3d(1, 2, 3));
}

// The camera that draws the sky clears to the colour of the dome's lowest ring, day and night, so that below the
// open dome the background goes on as sky.
TEST(SkyDome, ItsCameraClearsToTheHorizonColour) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, makeSkyDomeModel().get());
    osg::ref_ptr<SkyDome> dome = domeOver(storage.get());
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->addChild(dome.get());
    // The lowest ring is vertices 0 to 15.
    const unsigned segments = 16;
    for (double altitude : {60.0, -30.0}) {
        dome->setSkyColourForSun(0, altitude);
        osgUtil::UpdateVisitor update;
        // The clear colour is only checked after this update traversal over the camera and the
        // dome below it.
        camera->accept(update);
        osg::Vec4 ring;
        for (unsigned v = 0; v < segments; ++v) {
            const osg::Vec4 c = (*colours(dome.get()))[v];
            // Each channel is clamped to 0..1 before averaging, so a channel of 1.4 counts as 1.
            // Alpha counts as 1.
            ring += osg::Vec4(std::clamp(c.r(), 0.0f, 1.0f), std::clamp(c.g(), 0.0f, 1.0f),
                              std::clamp(c.b(), 0.0f, 1.0f), 1);
        }
        ring /= segments;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(camera->getClearColor()[i], ring[i], 1e-5) << altitude << " " << i;
        if (altitude > 0) {
            EXPECT_GT(camera->getClearColor().b(), camera->getClearColor().r());
        }
    }
}

// Without the model the view goes on without a sky, and the log says why.
TEST(SkyDome, NoModelLeavesTheSkyEmptyWithAWarning) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, nullptr);
    // Capturing starts before the dome is built, because the warning is expected while the dome is
    // being constructed.
    testing::internal::CaptureStderr();
    osg::ref_ptr<SkyDome> dome = domeOver(storage.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning : The sky dome model \"skydome2.osg\" could not be read from the storage; no sky.\n");
    ASSERT_EQ(dome->getNumChildren(), 1u);
    // The transform stays in place but holds no model.
    EXPECT_EQ(dome->getTransform()->getNumChildren(), 0u);
    EXPECT_EQ(dome->getSkyGeometry(), nullptr);
    // Both recolouring calls must run without a sky geometry.
    dome->setSkyColour(summerNoon);
    dome->setSkyColourForSun(0, 30);
    // Nothing to continue: the camera keeps its own clear colour.
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    const osg::Vec4 before = camera->getClearColor();
    camera->addChild(dome.get());
    osgUtil::UpdateVisitor update;
    camera->accept(update);
    EXPECT_EQ(camera->getClearColor(), before);
}

// Models of another structure leave the sky empty with one ERROR line.
TEST(SkyDome, OtherModelStructuresLeaveTheSkyEmpty) {
    osg::ref_ptr<osg::Group> dome = makeSkyDomeModel();
    // The model's first child taken on its own, without the group above it.
    osg::ref_ptr<osg::Geode> bareGeode = dome->getChild(0)->asGeode();
    osg::ref_ptr<osg::Group> groupOfGroup = new osg::Group;
    groupOfGroup->addChild(new osg::Group);
    // A group holding a geode whose only geometry has no vertices.
    osg::ref_ptr<osg::Group> noVertices = new osg::Group;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::Geometry);
    noVertices->addChild(geode.get());
    osg::ref_ptr<osg::Group> emptyGroup = new osg::Group;

    for (osg::Node* model : {static_cast<osg::Node*>(bareGeode.get()), static_cast<osg::Node*>(groupOfGroup.get()),
                             static_cast<osg::Node*>(noVertices.get()), static_cast<osg::Node*>(emptyGroup.get())}) {
        // Each model gets its own folder, so no storage is reused between cases.
        TempDir dir;
        osg::ref_ptr<WorldStorage> storage = storageWithDome(dir, model);
        testing::internal::CaptureStderr();
        osg::ref_ptr<SkyDome> sky = domeOver(storage.get());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 1) << log;
        EXPECT_EQ(sky->getTransform()->getNumChildren(), 0u);
        // Recolouring an empty sky must still return.
        sky->setSkyColour(summerNoon);
    }
}

// The dome model that the build generates into the demo storages has the structure the sky needs.
TEST(SkyDome, ColoursTheGeneratedDemoDome) {
    const DemoWorld tiny = tinyWorld();
    osg::ref_ptr<WorldStorage> storage = new LocalStorage(demoWorldName, tiny.path);
    // The storage here is the generated demo world, not a temporary one, and the dome gets a
    // centre of its own.
    osg::ref_ptr<SkyDome> dome = new SkyDome(osg::Vec3(519870, 80660, 0), 50000, storage.get(), nullptr, 2, summerNoon);
    ASSERT_NE(dome->getSkyGeometry(), nullptr);
    const osg::Vec4Array* c = colours(dome.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size(), dome->getSkyGeometry()->getVertexArray()->getNumElements());
    EXPECT_EQ(dome->getTransform()->getNumChildren(), 1u);
}
