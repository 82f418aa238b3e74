/*
 * Checks the stratus cloud node in three ways: its grey range as the sun's altitude changes, its
 * scene structure, and the point grid it builds from a colour map. The structure is an LOD holding
 * a far textured quad, to which the first update adds a near point volume shared by every cloud.
 * makeStratus builds each cloud with the same arguments except size, time and storage, and hides
 * what construction prints to stderr. Point positions come from std::rand, so tests seed srand
 * first to compare exact values.
 */
#include "omvilib/scene/stratus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/Point>
#include <osg/Texture2D>
#include <osgUtil/UpdateVisitor>

#include "support/fake_storage.h"

namespace {

const osg::Vec3 ljubljana(462000, 101000, 0);
constexpr time_t summerNoon = 1782039600;  // 2026-06-21 11:00 UTC

// storage defaults to null; only the structure test passes a fake storage.
osg::ref_ptr<Stratus> makeStratus(float size, time_t when, WorldStorage* storage = nullptr) {
    ::testing::internal::CaptureStderr();  // without a display the texture is not scaled, and says so
    // The 250 is the sprite size: it comes back as the near volume's point size, and a tenth of
    // it, 25, is the point spacing.
    osg::ref_ptr<Stratus> cloud = new Stratus(storage, 1, 250, size, size, 100, ljubljana, when, 0.85f, 1.0f);
    ::testing::internal::GetCapturedStderr();
    return cloud;
}

// The cloud keeps its LOD as child 0; the cast gives null if that child is not an LOD.
osg::LOD* lodOf(Stratus* cloud) { return dynamic_cast<osg::LOD*>(cloud->getChild(0)); }

const osg::Geometry* geometryOf(const osg::Node* geode) { return geode->asGeode()->getDrawable(0)->asGeometry(); }

void runUpdate(osg::Node* node) {
    osgUtil::UpdateVisitor update;
    node->accept(update);
}

}  // namespace

// Above about 10 degrees the range is 1 to 0.85. It narrows and darkens through 8 and 0 degrees to
// 0.3 to 0.2 at −10, and a NaN altitude gives the same range as night.
TEST(StratusColour, GreyRangeBySunAltitude) {
    osg::ref_ptr<Stratus> cloud = makeStratus(4200, summerNoon);
    const struct {
        float altitude, hi, low;
    } cases[] = {{10, 1.0f, 0.85f}, {8, 1.0f, 0.9f}, {0, 0.44f, 0.34f}, {-10, 0.3f, 0.20000002f}, {NAN, 0.3f, 0.2f}};
    for (const auto& c : cases) {
        // Both outputs are preset to −1, so an output the call leaves unwritten fails the check.
        float hi = -1, low = -1;
        cloud->getStratusColour(c.altitude, hi, low);
        EXPECT_NEAR(hi, c.hi, 1e-6) << c.altitude;
        EXPECT_NEAR(low, c.low, 1e-6) << c.altitude;
    }
}

// A far quad of the cloud's own size from 2001 m; the one shared near volume below 2000 m once the cloud is live.
TEST(StratusStructure, FarQuadAndSharedNearVolume) {
    FakeStorage storage;
    // The fake storage supplies the smoke image with 8 as its second argument, and srand fixes the
    // jitter of the near points.
    storage.addImage("smoke.rgb", 8);
    std::srand(5);
    osg::ref_ptr<Stratus> first = makeStratus(4200, summerNoon, &storage);
    // A smaller cloud twelve hours (43200 s) later must still share the near volume.
    osg::ref_ptr<Stratus> second = makeStratus(1000, summerNoon + 43200, &storage);
    for (Stratus* cloud : {first.get(), second.get()}) {
        ASSERT_EQ(cloud->getNumChildren(), 1u);
        osg::LOD* lod = lodOf(cloud);
        ASSERT_NE(lod, nullptr);
        ASSERT_EQ(lod->getNumChildren(), 1u);
        // The near child appears only in the first update; the second update below must not add
        // another.
        runUpdate(cloud);
        ASSERT_EQ(lod->getNumChildren(), 2u);
        EXPECT_EQ(lod->getMinRange(0), 2001.0f);
        EXPECT_EQ(lod->getMaxRange(0), 1e10f);
        EXPECT_EQ(lod->getMinRange(1), 0.0f);
        EXPECT_EQ(lod->getMaxRange(1), 2000.0f);
        runUpdate(cloud);
        EXPECT_EQ(lod->getNumChildren(), 2u);
    }
    // Pointer equality: one near-volume node serves both clouds whatever their size or time.
    EXPECT_EQ(lodOf(first.get())->getChild(1), lodOf(second.get())->getChild(1));
    const auto& farFirst =
        *static_cast<const osg::Vec3Array*>(geometryOf(lodOf(first.get())->getChild(0))->getVertexArray());
    const auto& farSecond =
        *static_cast<const osg::Vec3Array*>(geometryOf(lodOf(second.get())->getChild(0))->getVertexArray());
    // Vertex 2 is the far quad's far corner, at (size, size, 0), so the quad spans exactly the
    // cloud.
    EXPECT_EQ(farFirst[2], osg::Vec3(4200, 4200, 0));
    EXPECT_EQ(farSecond[2], osg::Vec3(1000, 1000, 0));
    const osg::StateSet* state = geometryOf(lodOf(second.get())->getChild(0))->getStateSet();
    // Drawn in render bin 8 with explicit bin details, and the texture is magnified linearly.
    EXPECT_EQ(state->getBinNumber(), 8);
    EXPECT_EQ(state->getBinName(), "RenderBin");
    EXPECT_EQ(state->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    const auto* texture =
        dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
}

// Points spaced a tenth of the sprite size, jittered within the spacing; those off the map are transparent white.
TEST(StratusNearVolume, PointGridColouredFromTheMap) {
    osg::ref_ptr<Stratus> cloud = makeStratus(4200, summerNoon);
    osg::ref_ptr<osg::Image> map = new osg::Image;
    // A 2 × 2 float RGBA map, every pixel mid grey and opaque.
    map->allocateImage(2, 2, 1, GL_RGBA, GL_FLOAT, 1);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            float* p = reinterpret_cast<float*>(map->data(i, j));
            p[0] = p[1] = p[2] = 0.5f;
            p[3] = 1;
        }
    }
    std::srand(9);
    osg::ref_ptr<osg::Geode> volume = cloud->generateCloudFromImage(map.get());
    const osg::Geometry* g = geometryOf(volume.get());
    const auto& v = *static_cast<const osg::Vec3Array*>(g->getVertexArray());
    const auto& c = *static_cast<const osg::Vec4Array*>(g->getColorArray());
    // 4200 / 25 = 168 points along each horizontal axis, times 4, with one colour per point.
    ASSERT_EQ(v.size(), 168u * 168u * 4u);
    ASSERT_EQ(c.size(), v.size());
    // Seeding again with the same value replays the generator, so the first three draws are the x,
    // y and z jitter of the first point.
    std::srand(9);
    const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
    // Each jitter is (rand % 100) / 100 − 0.5 of the spacing, so it stays within half a spacing
    // either way; z uses half the spacing, 12.5.
    EXPECT_NEAR(v[0].x(), ((r1 % 100) / 100.0f - 0.5f) * 25, 1e-4);
    EXPECT_NEAR(v[0].y(), ((r2 % 100) / 100.0f - 0.5f) * 25, 1e-4);
    EXPECT_NEAR(v[0].z(), ((r3 % 100) / 100.0f - 0.5f) * 12.5f, 1e-4);
    // The first point reads the map's mid grey at full alpha.
    EXPECT_EQ(c[0], osg::Vec4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(c.back(), osg::Vec4(1, 1, 1, 0));  // x and y near the far edge read past the 2 x 2 map
    const auto* point = dynamic_cast<const osg::Point*>(g->getStateSet()->getAttribute(osg::StateAttribute::POINT));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->getSize(), 250);
}
