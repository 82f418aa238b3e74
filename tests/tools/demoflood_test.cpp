// The flood surfaces of the generated demo worlds, as the flood-data panel reads them.
#include <gtest/gtest.h>

#include <osgDB/ReadFile>
#include <string>

#include "omvilib/base/xputils.h"
#include "omvilib/formats/readerwritersupport.h"
#include "support/demo_worlds.h"

namespace {

// Depths above this are Surfer's marks for nodes the water does not reach.
constexpr float noDataAbove = 100000;

struct FloodDir {
    const char* section;
    const char* range;
};
const FloodDir floodDirs[] = {{"Mali_graben-cel-1D", "0-95"},
                              {"Mali_graben-cel-1D", "95-100"},
                              {"Mali_graben-del1-2D", "0-150"},
                              {"Mali_graben-del1-2D", "150-190"}};

// The share of a depth grid's nodes that are under water.
double wetShare(const osg::HeightField& depths) {
    int wet = 0;
    for (float d : *depths.getFloatArray()) wet += d > 0 && d < noDataAbove ? 1 : 0;
    return static_cast<double>(wet) / depths.getFloatArray()->size();
}

class DemoFlood : public ::testing::TestWithParam<DemoWorld> {};

TEST_P(DemoFlood, TwoSectionsWithTwoRangesEachInTheValley) {
    registerGrd6ReaderWriter();
    const DemoWorld world = GetParam();
    for (const FloodDir& f : floodDirs) {
        const std::string dir = world.path + "/flood/" + f.section + "/" + f.range;
        osg::ref_ptr<osg::HeightField> depths = osgDB::readRefHeightFieldFile(dir + "/rel.grd");
        ASSERT_TRUE(depths) << dir;
        const double share = wetShare(*depths);
        EXPECT_GT(share, 0.02) << dir;
        EXPECT_LT(share, 0.5) << dir;
        osg::ref_ptr<osg::Node> surface = osgDB::readRefNodeFile(dir + "/abs.ive");
        ASSERT_TRUE(surface) << dir;
        // The surface lies over its grid, inside the world.
        const osg::BoundingSphere b = surface->getBound();
        EXPECT_GT(b.center().x(), depths->getOrigin().x()) << dir;
        EXPECT_LT(b.center().x(), depths->getOrigin().x() + depths->getNumColumns() * depths->getXInterval()) << dir;
        EXPECT_GT(b.center().x(), world.x0) << dir;
        EXPECT_LT(b.center().y(), world.y0 + world.tiles * 1000) << dir;
        // The grid conversion tool's input is no part of the flood folder.
        EXPECT_FALSE(xpPathExists(dir + "/abs.grd")) << dir;
    }
}

// More water floods more of the valley.
TEST_P(DemoFlood, AHigherFlowRangeFloodsMore) {
    registerGrd6ReaderWriter();
    const std::string flood = GetParam().path + "/flood/";
    for (size_t i = 0; i < std::size(floodDirs); i += 2) {
        const std::string section = flood + floodDirs[i].section + "/";
        osg::ref_ptr<osg::HeightField> low = osgDB::readRefHeightFieldFile(section + floodDirs[i].range + "/rel.grd");
        osg::ref_ptr<osg::HeightField> high =
            osgDB::readRefHeightFieldFile(section + floodDirs[i + 1].range + "/rel.grd");
        ASSERT_TRUE(low && high) << section;
        EXPECT_GT(wetShare(*high), wetShare(*low)) << section;
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, DemoFlood, ::testing::Values(demoWorld(), tinyWorld()),
                         [](const ::testing::TestParamInfo<DemoWorld>& info) {
                             return info.param.tiles == 2 ? std::string("Tiny") : std::string("Demo");
                         });

}  // namespace
