/*
 * Checks the tree's one shared geode of two coloured shapes, a cylinder trunk and a capsule crown.
 * It also checks that each placeTree call wraps that same geode in a new position transform. The
 * tree remembers only its latest placement and does not keep it alive: once the caller drops it,
 * getTreePlacer returns null.
 */
#include "omviviewer/tree.h"

#include <gtest/gtest.h>

#include <osg/ShapeDrawable>

TEST(Tree, TrunkAndCrownShapes) {
    osg::ref_ptr<Tree> tree = new Tree;
    // The tree node itself has no children; its shapes are reached through getGeode.
    EXPECT_EQ(tree->getNumChildren(), 0u);
    ASSERT_EQ(tree->getGeode()->getNumDrawables(), 2u);
    const auto* trunk = dynamic_cast<const osg::ShapeDrawable*>(tree->getGeode()->getDrawable(0));
    const auto* crown = dynamic_cast<const osg::ShapeDrawable*>(tree->getGeode()->getDrawable(1));
    ASSERT_TRUE(trunk && crown);
    const auto* cylinder = dynamic_cast<const osg::Cylinder*>(trunk->getShape());
    ASSERT_NE(cylinder, nullptr);
    EXPECT_EQ(cylinder->getCenter(), osg::Vec3(0, 0, 0));
    EXPECT_EQ(cylinder->getRadius(), 1);
    EXPECT_EQ(cylinder->getHeight(), 5);
    EXPECT_EQ(trunk->getColor(), osg::Vec4(0, 0.39f, 0, 1));
    const auto* capsule = dynamic_cast<const osg::Capsule*>(crown->getShape());
    ASSERT_NE(capsule, nullptr);
    // The trunk spans heights -2.5 to 2.5. The crown spans 4.5 ± (1 + 2), that is 1.5 to 7.5, so
    // it overlaps the trunk's top.
    EXPECT_EQ(capsule->getCenter(), osg::Vec3(0, 0, 4.5f));
    EXPECT_EQ(capsule->getRadius(), 2);
    EXPECT_EQ(capsule->getHeight(), 2);
    EXPECT_EQ(crown->getColor(), osg::Vec4(0, 0.55f, 0.27f, 1));
}

TEST(Tree, EveryPlacementIsANewTransformSharingTheGeode) {
    osg::ref_ptr<Tree> tree = new Tree;
    EXPECT_EQ(tree->getTreePlacer(), nullptr);
    osg::ref_ptr<osg::PositionAttitudeTransform> a = tree->placeTree(osg::Vec3(10, 20, 300));
    osg::ref_ptr<osg::PositionAttitudeTransform> b = tree->placeTree(osg::Vec3(-5, 0, 0));
    EXPECT_NE(a, b);
    EXPECT_EQ(tree->getTreePlacer(), b.get());
    EXPECT_EQ(a->getPosition(), osg::Vec3d(10, 20, 300));
    EXPECT_EQ(b->getPosition(), osg::Vec3d(-5, 0, 0));
    ASSERT_EQ(a->getNumChildren(), 1u);
    EXPECT_EQ(a->getChild(0), tree->getGeode());
    EXPECT_EQ(b->getChild(0), tree->getGeode());
    // Dropping the last reference to the newest placement clears what getTreePlacer returns.
    b = nullptr;
    EXPECT_EQ(tree->getTreePlacer(), nullptr);
}
