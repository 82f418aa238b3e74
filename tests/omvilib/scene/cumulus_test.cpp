/*
 * Pins Cumulus, a cloud drawn as point sprites, on five behaviours: the highlight and shadow
 * colours it takes from the sun altitude, its tree of sub-cloud transforms each holding a
 * four-band LOD, its sprite render state, its refusal of unusable sizes, and the fractal column
 * generator with per-point shading. Every cloud comes from makeCumulus, which reseeds std::rand
 * with 42 first because construction draws random jitter. The fixed seed makes point counts and
 * positions repeat between runs.
 */
#include "omvilib/scene/cumulus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/Point>
#include <osg/PositionAttitudeTransform>
#include <osg/Texture2D>

#include "support/fake_storage.h"
#include "support/rgba_image.h"

namespace {

const osg::Vec3 ljubljana(462000, 101000, 0);
constexpr time_t summerNoon = 1782039600;  // 2026-06-21 11:00 UTC

// sizeY is always 0.8 of sizeX; the third argument comes back below as the sprite size 250, and
// the sixth as the 300 m ceiling on point heights.
osg::ref_ptr<Cumulus> makeCumulus(float sizeX, int subClouds, WorldStorage* storage = nullptr) {
    std::srand(42);
    return new Cumulus(storage, 1, 250, sizeX, sizeX * 0.8f, 300, ljubljana, summerNoon, subClouds);
}

// Assumes the node is a geode whose first drawable is a geometry with a Vec3Array of vertices, as
// every LOD child of a sub-cloud is in these tests.
const osg::Vec3Array& pointsOf(const osg::Node* geode) {
    const osg::Geometry* g = geode->asGeode()->getDrawable(0)->asGeometry();
    return *static_cast<const osg::Vec3Array*>(g->getVertexArray());
}

float fraction(int r) { return (r % 100) / 100.0f; }

}  // namespace

TEST(CumulusCloudColour, BrightnessBoundsBySunAltitude) {
    // Each case gives the highlight (hi) and shadow (low) bounds; NaN matches -10, so an altitude
    // that is not a number falls into the darkest bucket.
    const struct {
        float altitude;
        osg::Vec3 hi, low;
    } cases[] = {
        {5, {1, 1, 1}, {0.75f, 0.75f, 0.75f}},         {0, {0.75f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.5f}},
        {-6, {0.4f, 0.4f, 0.2f}, {0.2f, 0.2f, 0.2f}},  {-10, {0.3f, 0.3f, 0.1f}, {0.1f, 0.1f, 0.1f}},
        {NAN, {0.3f, 0.3f, 0.1f}, {0.1f, 0.1f, 0.1f}},
    };
    for (const auto& c : cases) {
        osg::Vec3 hi, low;
        Cumulus::getCloudColour(c.altitude, hi, low);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(hi[k], c.hi[k], 1e-6) << c.altitude;
            EXPECT_NEAR(low[k], c.low[k], 1e-6) << c.altitude;
        }
    }
}

// One transform per sub-cloud on the fixed offsets, each with one LOD of four point sets, very far first.
TEST(CumulusStructure, SubCloudsAndDistanceSets) {
    const osg::Vec3 offsets[] = {{0, 0, 0}, {400, 200, 0}, {0, 400, 0}};  // m = trunc(0.8 * 500)
    // Child 0 is the very far band, from just over 9000 to 1e10, and child 3 the near band, from 0
    // to 1200; the small steps between bands (9000 to 9000.1, 3000 to 3000.1, 1200 to 1201) are
    // pinned as they stand.
    const float ranges[4][2] = {{9000.1f, 1e10f}, {3000.1f, 9000}, {1201, 3000}, {0, 1200}};
    // The first offset is always the origin, so a one-sub-cloud cumulus sits exactly at its own
    // position.
    for (int subClouds : {1, 3}) {
        osg::ref_ptr<Cumulus> cloud = makeCumulus(500, subClouds);
        ASSERT_EQ(cloud->getNumChildren(), static_cast<unsigned>(subClouds));
        for (int cl = 0; cl < subClouds; ++cl) {
            auto* transform = dynamic_cast<osg::PositionAttitudeTransform*>(cloud->getChild(cl));
            ASSERT_NE(transform, nullptr);
            EXPECT_EQ(transform->getPosition(), osg::Vec3d(offsets[cl])) << cl;
            auto* lod = dynamic_cast<osg::LOD*>(transform->getChild(0));
            ASSERT_NE(lod, nullptr);
            ASSERT_EQ(lod->getNumChildren(), 4u);
            for (unsigned k = 0; k < 4; ++k) {
                EXPECT_FLOAT_EQ(lod->getMinRange(k), ranges[k][0]) << k;
                EXPECT_FLOAT_EQ(lod->getMaxRange(k), ranges[k][1]) << k;
            }
            // Denser nearer: the near set has the most points.
            EXPECT_GT(pointsOf(lod->getChild(3)).size(), pointsOf(lod->getChild(2)).size());
            EXPECT_GT(pointsOf(lod->getChild(2)).size(), pointsOf(lod->getChild(1)).size());
            EXPECT_GT(pointsOf(lod->getChild(1)).size(), 0u);
            for (const osg::Vec3& p : pointsOf(lod->getChild(3))) {
                EXPECT_GE(p.z(), 0);
                EXPECT_LE(p.z(), 300);
            }
        }
    }
}

TEST(CumulusStructure, PointSpritesWithTheSmokeTexture) {
    FakeStorage storage;
    storage.addImage("smoke.rgb", 8);
    // With the empty storage the texture attribute is still present, only without an image, so a
    // missing smoke.rgb leaves the rest of the state set unchanged.
    for (bool withImage : {true, false}) {
        FakeStorage empty;
        osg::ref_ptr<Cumulus> cloud = makeCumulus(400, 1, withImage ? &storage : &empty);
        const osg::StateSet* state = cloud->getStateSet();
        EXPECT_EQ(state->getMode(GL_POINT_SPRITE_ARB), osg::StateAttribute::ON);
        const auto* point = dynamic_cast<const osg::Point*>(state->getAttribute(osg::StateAttribute::POINT));
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->getSize(), 250);
        const auto* texture =
            dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->getImage() != nullptr, withImage);
        EXPECT_EQ(state->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
        EXPECT_EQ(cloud->getNumChildren(), 1u);
    }
}

// Widths whose angle step vanishes, and sizes that are not numbers, build no points.
TEST(CumulusStructure, UnusableSizesBuildNothing) {
    for (float sizeX : {1400.0f, 5000.0f, NAN, 0.0f, -10.0f}) {
        ::testing::internal::CaptureStderr();
        // stderr is captured per size, so each rejected size must print its own Warning line.
        osg::ref_ptr<Cumulus> cloud = makeCumulus(sizeX, 1);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(cloud->getNumChildren(), 0u) << sizeX;
        EXPECT_NE(log.find("Warning"), std::string::npos) << sizeX;
    }
}

// Columns are stacked from z = 0 with the jitter drawn x, y, z from rand; a zero pixel gives no column.
TEST(CumulusFractal, ColumnsFollowTheMapAndTheDrawOrder) {
    osg::ref_ptr<Cumulus> cloud = makeCumulus(500, 0);
    // step is 4.5 degrees in radians, used for both angle steps; 0.32 scales the jitter, as the
    // expectations below show for x, y and z alike.
    const float a = 500, b = 400, step = 4.5f * 3.1415927f / 180.0f;
    osg::ref_ptr<osg::Image> zero = makeRgbaFloatImage(129, 129, osg::Vec4f(0, 0, 0, 1));
    osg::ref_ptr<osg::Vec3Array> none = new osg::Vec3Array;
    cloud->generateFromFractal(a, b, 300, step, step, 0.32f, zero.get(), false, none.get());
    EXPECT_EQ(none->size(), 0u);

    osg::ref_ptr<osg::Image> half = makeRgbaFloatImage(129, 129, osg::Vec4f(0.5f, 0.5f, 0.5f, 1));
    osg::ref_ptr<osg::Vec3Array> points = new osg::Vec3Array;
    std::srand(7);
    cloud->generateFromFractal(a, b, 300, step, step, 0.32f, half.get(), false, points.get());
    std::srand(7);
    // Reseeding with 7 before the call and again here replays the first three draws, which go to
    // the first point's x, y and z jitter in that order.
    const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
    ASSERT_GT(points->size(), 0u);
    // The first column is the centre (theta = 0), 150 m high.
    const float zHeight = 150, offZ = (fraction(r3) - 0.5f) * zHeight * 0.32f;
    // The z jitter is folded to its magnitude, so the first point never drops below z = 0; for a
    // fraction of 0.20, offZ = -0.3 * 150 * 0.32 = -14.4, and z = 14.4.
    const float zz = std::max(offZ < 0 ? -offZ : offZ, 0.0f);
    // The x jitter spans (0.00 - 0.5) * 500 * 0.32 = -80 to (0.99 - 0.5) * 500 * 0.32 = 78.4.
    EXPECT_NEAR((*points)[0].x(), (fraction(r1) - 0.5f) * a * 0.32f, 1e-3);
    EXPECT_NEAR((*points)[0].y(), (fraction(r2) - 0.5f) * b * 0.32f, 1e-3);
    EXPECT_NEAR((*points)[0].z(), zz, 1e-3);
    for (const osg::Vec3& p : *points) {
        EXPECT_GE(p.z(), 0);
        EXPECT_LE(p.z(), zHeight);
    }
}

// By day the highest point nearest to the sun is as bright as the highlight; all points are translucent.
TEST(CumulusShading, HighestNearestPointGetsTheHighlight) {
    osg::ref_ptr<Cumulus> cloud = makeCumulus(500, 0);
    osg::ref_ptr<osg::Vec3Array> points = new osg::Vec3Array;
    // Sun due south (azimuth 0) at 30 degrees: the point furthest south and highest is nearest.
    points->push_back(osg::Vec3(0, -100, 200));
    points->push_back(osg::Vec3(0, 100, 0));
    points->push_back(osg::Vec3(0, 0, 100));
    const osg::Vec3 light(1, 0.95f, 0.8f);
    osg::ref_ptr<osg::Vec4Array> colours = cloud->shadeCloud(points.get(), light, 0, 30);
    ASSERT_EQ(colours->size(), 3u);
    EXPECT_NEAR((*colours)[0].r(), 1.0f, 1e-5);
    EXPECT_NEAR((*colours)[0].g(), 0.95f, 1e-5);
    EXPECT_NEAR((*colours)[0].b(), 0.8f, 1e-5);
    // 0.75 is also the day shadow bound of getCloudColour, so at 30 degrees the shading spans the
    // daytime range, with the light colour as its brightest value.
    EXPECT_NEAR((*colours)[1].r(), 0.75f, 1e-5);  // lowest and furthest: the shadow
    for (const osg::Vec4& c : *colours) EXPECT_FLOAT_EQ(c.a(), 0.2f);
}
