#include "omviviewer/localdataitems.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Shape>
#include <osg/ShapeDrawable>

#include "support/recording_local_scene.h"

namespace {

// A node whose bound is a sphere about centre.
osg::ref_ptr<osg::Node> ballAt(const osg::Vec3& centre) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(centre, 10)));
    return geode;
}

}  // namespace

TEST(LocalDataItems, OnlyAddNewItemAtFirst) {
    LocalDataItems items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.label(0), "Add new item...");
    EXPECT_EQ(items.node(0), nullptr);
}

TEST(LocalDataItems, NewestFirstAndAddNewItemLast) {
    LocalDataItems items;
    osg::ref_ptr<osg::Node> a = ballAt({0, 0, 0}), b = ballAt({1, 1, 1});
    items.add("reke.kml", a.get());
    items.add(
        "\xc5\xbe"
        "ele\xc5\xbenice.shp",
        b.get());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items.label(0),
              "\xc5\xbe"
              "ele\xc5\xbenice.shp");
    EXPECT_EQ(items.node(0), b.get());
    EXPECT_EQ(items.label(1), "reke.kml");
    EXPECT_EQ(items.node(1), a.get());
    EXPECT_EQ(items.label(2), "Add new item...");
    EXPECT_EQ(items.node(2), nullptr);
}

TEST(LocalDataItems, DeleteRemovesTheImportFromListAndScene) {
    RecordingLocalScene scene;
    LocalDataItems items;
    osg::ref_ptr<osg::Node> a = ballAt({0, 0, 0}), b = ballAt({1, 1, 1});
    for (osg::Node* n : {a.get(), b.get()}) scene.addNode(n);
    items.add("a.kml", a.get());
    items.add("b.kml", b.get());

    EXPECT_TRUE(items.remove(1, scene));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.label(0), "b.kml");
    ASSERT_EQ(scene.nodes.size(), 1u);
    EXPECT_EQ(scene.nodes[0], b.get());

    // Delete on "Add new item..." does nothing.
    EXPECT_FALSE(items.remove(1, scene));
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(scene.removed, 1);
}

TEST(LocalDataItems, ActivationFliesAboveAnImportOrAsksForAFile) {
    RecordingLocalScene scene;
    LocalDataItems items;
    osg::ref_ptr<osg::Node> a = ballAt({520000, 80000, 300});
    items.add("a.kml", a.get());

    EXPECT_TRUE(items.flyTo(0, scene));
    ASSERT_EQ(scene.flights.size(), 1u);
    EXPECT_EQ(scene.flights[0].target, osg::Vec3(520000, 80000, 800));
    EXPECT_DOUBLE_EQ(scene.flights[0].duration, 5.0);

    EXPECT_FALSE(items.flyTo(1, scene));
    EXPECT_EQ(scene.flights.size(), 1u);
}

// An import that shows nothing (its bound is invalid, its centre the origin) or lies far from the world is not
// flown to: the camera stays and the status line says why.
TEST(LocalDataItems, NoFlightLeavesTheWorld) {
    RecordingLocalScene scene;
    LocalDataItems items;
    osg::ref_ptr<osg::Node> empty = new osg::Group, far = ballAt({-3e7, 0, 0});
    items.add("prazno.kml", empty.get());
    items.add("daleč.grd", far.get());
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(items.flyTo(i, scene));
    EXPECT_TRUE(scene.flights.empty());
    EXPECT_EQ(scene.statuses,
              (std::vector<std::string>{"daleč.grd lies outside the world", "prazno.kml lies outside the world"}));
}
