/*
 * Pins Cloud's sun-dependent light colour and the render state every new cloud carries. The colour
 * test walks each altitude bucket edge plus NaN. The state test builds a childless cloud with no
 * storage and reads its blending, lighting and depth settings back from the cloud's own StateSet.
 */
#include "omvilib/scene/cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <osg/BlendFunc>
#include <osg/Depth>

TEST(CloudLightColour, FollowsTheSunAltitude) {
    const osg::Vec3 day(1, 1, 1), dusk(1, 0.95f, 0.8f), night(0.8f, 0.8f, 0.8f);
    // Day holds from 5 up, and 4.99 is already dusk; dusk holds down to -7, and -7.01 is night.
    // NaN fails every comparison and lands in night.
    const struct {
        float altitude;
        osg::Vec3 want;
    } cases[] = {{90, day}, {5.0f, day}, {4.99f, dusk}, {0, dusk}, {-7.0f, dusk}, {-7.01f, night}, {NAN, night}};
    for (const auto& c : cases) EXPECT_EQ(Cloud::getLightColour(c.altitude), c.want) << c.altitude;
}

// Whatever a kind hangs below the cloud is drawn blended, unlit and depth-tested without depth writes.
TEST(CloudRenderState, TranslucentUnlitWithoutDepthWrites) {
    osg::ref_ptr<Cloud> cloud = new Cloud(nullptr, 10, 1, 100, 50, 20, osg::Vec3(500000, 100000, 0), 0);
    EXPECT_EQ(cloud->getNumChildren(), 0u);
    const osg::StateSet* state = cloud->getStateSet();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(state->getMode(GL_DEPTH_TEST), osg::StateAttribute::ON);
    const auto* blend = dynamic_cast<const osg::BlendFunc*>(state->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->getSource(), osg::BlendFunc::SRC_ALPHA);
    EXPECT_EQ(blend->getDestination(), osg::BlendFunc::ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(blend->getSourceAlpha(), osg::BlendFunc::SRC_ALPHA);
    EXPECT_EQ(blend->getDestinationAlpha(), osg::BlendFunc::ONE_MINUS_SRC_ALPHA);
    const auto* depth = dynamic_cast<const osg::Depth*>(state->getAttribute(osg::StateAttribute::DEPTH));
    ASSERT_NE(depth, nullptr);
    // LESS over 0..1 with writes off: the cloud is hidden behind nearer opaque depth but leaves no
    // depth of its own.
    EXPECT_EQ(depth->getFunction(), osg::Depth::LESS);
    EXPECT_EQ(depth->getZNear(), 0.0);
    EXPECT_EQ(depth->getZFar(), 1.0);
    EXPECT_FALSE(depth->getWriteMask());
}
