/*
 * Tests Cirrus. The cloud colour is a grey that fades from 1 at eight degrees of altitude down to
 * 0.3 at zero. The cloud itself is a single unlit quad the size of the cloud, carrying a clamped
 * and mipmapped veil texture whose corner texel is fully transparent.
 */
#include "omvilib/scene/cirrus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <osg/Geode>
#include <osg/Texture2D>

TEST(CirrusColour, DarkensBelowEightDegrees) {
    // Between 0 and 8 the grey is linear: 0.3 + 0.7 × 4 / 8 = 0.65 at 4. It stays at 0.3 below
    // zero, and NaN gives 1.
    const struct { float altitude, v; } cases[] = {{30, 1}, {8, 1}, {4, 0.65f}, {0, 0.3f}, {-1, 0.3f}, {NAN, 1}};
    for (const auto& c : cases) {
        const osg::Vec4 colour = Cirrus::getCirrusColour(c.altitude);
        EXPECT_NEAR(colour.r(), c.v, 1e-6) << c.altitude;
        EXPECT_EQ(colour.r(), colour.g());
        EXPECT_EQ(colour.r(), colour.b());
        EXPECT_EQ(colour.a(), 1.0f);
    }
}

// One tinted quad of the cloud's size carrying a clamped veil texture that is transparent at its border.
TEST(CirrusStructure, OneTexturedQuad) {
    // Seeds rand so the generated veil texture is the same on every run.
    std::srand(3);
    ::testing::internal::CaptureStderr();  // without a display the texture is not scaled, and says so
    osg::ref_ptr<Cirrus> cloud = new Cirrus(nullptr, 1, 1, 7000, 5000, 100, osg::Vec3(462000, 101000, 0), 1782039600);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(cloud->getNumChildren(), 1u);
    const osg::Geode* geode = cloud->getChild(0)->asGeode();
    ASSERT_NE(geode, nullptr);
    const osg::Geometry* quad = geode->getDrawable(0)->asGeometry();
    const auto& v = *static_cast<const osg::Vec3Array*>(quad->getVertexArray());
    // The corners span 0–7000 by 0–5000, matching the fourth and fifth constructor arguments, and
    // they are checked in drawing order.
    const osg::Vec3 corners[] = {{0, 0, 0}, {7000, 0, 0}, {7000, 5000, 0}, {0, 5000, 0}};
    ASSERT_EQ(v.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k], corners[k]) << k;
    const auto& t = *static_cast<const osg::Vec2Array*>(quad->getTexCoordArray(0));
    EXPECT_EQ(t[2], osg::Vec2(1, 1));
    const auto* colours = static_cast<const osg::Vec4Array*>(quad->getColorArray());
    ASSERT_EQ(colours->size(), 1u);
    EXPECT_EQ(colours->getBinding(), osg::Array::BIND_OVERALL);
    // One colour bound overall tints the whole quad.
    EXPECT_EQ(quad->getPrimitiveSet(0)->getMode(), GL_QUADS);
    const osg::StateSet* state = quad->getStateSet();
    EXPECT_EQ(state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    const auto* texture =
        dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(texture->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(texture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
    const osg::Image* image = texture->getImage();
    ASSERT_NE(image, nullptr);
    // The image is read as floats, so element 3 of the first texel is the alpha at the corner.
    const float* corner = reinterpret_cast<const float*>(image->data(0, 0));
    EXPECT_EQ(corner[3], 0.0f);
}
