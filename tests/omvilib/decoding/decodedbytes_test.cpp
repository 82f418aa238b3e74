#include "omvilib/decoding/decodedbytes.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Texture2D>

#include "support/resident_memory.h"

// A model that shares its nodes counts each once, and is counted in time linear in its nodes however many paths
// lead through them: each group of the chain holds the next one twice.
TEST(DecodedBytes, SharedNodesCountOnce) {
    constexpr int chain = 64;
    osg::ref_ptr<osg::Group> top = new osg::Group;
    osg::Group* link = top.get();
    for (int i = 0; i < chain; ++i) {
        osg::ref_ptr<osg::Group> next = new osg::Group;
        link->addChild(next.get());
        link->addChild(next.get());
        link = next.get();
    }
    EXPECT_EQ(decodedBytes(*top), (chain + 1) * decodedObjectBytes);
}

// Pixels count once per image, with their mipmaps, however many textures use the image; arrays count their bytes.
TEST(DecodedBytes, ImagesAndArraysCount) {
    constexpr int side = 256;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(side, side, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(new osg::Vec3Array(1000));
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 1000));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    geode->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image.get()));
    geometry->getOrCreateStateSet()->setTextureAttribute(1, new osg::Texture2D(image.get()));
    const int64_t pixels = int64_t{side} * side * 4;
    EXPECT_EQ(decodedBytes(*image), pixels);
    // The geode, the geometry, its array and primitive set, two state sets and the image.
    EXPECT_EQ(decodedBytes(*geode), 7 * decodedObjectBytes + pixels + 1000 * sizeof(osg::Vec3));
}

// A model of many empty groups is counted about what a process's memory grows by while it holds one (more in an
// optimised build, a little less under the address sanitizer, whose guard bytes take their share).
TEST(DecodedBytes, EmptyGroupsCountWhatTheyTake) {
    constexpr int groups = 200000;
    const long before = residentBytes();
    osg::ref_ptr<osg::Group> model = new osg::Group;
    for (int i = 0; i < groups; ++i) model->addChild(new osg::Group);
    const long grown = residentBytes() - before;
    if (before <= 0) GTEST_SKIP() << "no resident memory figure on this system";
    const int64_t counted = decodedBytes(*model);
    EXPECT_GE(counted, grown * 3 / 4);
    EXPECT_LE(counted, grown * 2);
}
