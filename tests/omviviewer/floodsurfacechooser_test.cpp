#include "omviviewer/floodsurfacechooser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <osg/Geode>
#include <osgDB/FileUtils>
#include <set>

#include "omvilib/base/omviconfig.h"
#include "omvilib/formats/readerwritersupport.h"
#include "support/decode_helpers.h"
#include "support/flat_world.h"
#include "support/hostile_model.h"
#include "support/local_data_files.h"
#include "support/log_lines.h"
#include "support/recording_local_scene.h"
#include "support/tempdir.h"
#include "support/wait_until.h"

namespace {

constexpr double readTimeout = 60;
const osg::Vec3 lowFlowCentre(500, 500, 310);
const osg::Vec3 highFlowCentre(600, 700, 312);

// A flood path whose name the C locale cannot convert, holding the Kokra's surfaces of two flow ranges and the
// depths of the second.
class FloodSurfaceChooserTest : public testing::Test {
protected:
    void SetUp() override {
        registerGrd6ReaderWriter();
        floodPath = temp.file("poplave \xc4\x8d\xc5\xbe");
        for (const char* range : {"0-5", "60-70"})
            ASSERT_TRUE(osgDB::makeDirectory(floodPath + "/Kokra-cel-1D/" + range));
        ASSERT_TRUE(writeBallModel(surfacePath("0-5", false), lowFlowCentre, "Kokra 0-5"));
        ASSERT_TRUE(writeBallModel(surfacePath("60-70", false), highFlowCentre, "Kokra 60-70"));
        ASSERT_TRUE(writeGridFile(surfacePath("60-70", true), 600, 700, 1.5f));
        savedFloodPath = OmviConfig::getInstance()->getFloodPath();
        OmviConfig::getInstance()->setFloodPath(floodPath);
    }
    void TearDown() override { OmviConfig::getInstance()->setFloodPath(savedFloodPath); }

    // Waits until the surface chosen last has been read and shown.
    void settle() { ASSERT_TRUE(chooser.settle(readTimeout)); }

    std::string surfacePath(const std::string& range, bool relative) const {
        return floodSurfacePath(floodPath, "Kokra-cel-1D", range, relative);
    }

    // The one surface the scene shows, by name; "" for none, "(several)" for more than one.
    std::string shown() const {
        if (scene.nodes.empty()) return "";
        if (scene.nodes.size() > 1) return "(several)";
        return scene.nodes[0]->getName();
    }

    TempDir temp;
    std::string floodPath, savedFloodPath;
    FlatWorld flat{300};
    RecordingLocalScene scene{flat.world.get()};
    FloodSurfaceChooser chooser{scene};
};

}  // namespace

TEST_F(FloodSurfaceChooserTest, ChoosingASectionShowsItsFirstRangeAndFliesThere) {
    const auto& ranges = chooser.chooseSection("kokra-cel-1d");
    settle();
    ASSERT_EQ(ranges.size(), 10u);
    EXPECT_STREQ(ranges[0], "0-5");
    EXPECT_EQ(shown(), "Kokra 0-5");
    EXPECT_EQ(chooser.getCurrent(), scene.nodes[0].get());
    ASSERT_EQ(scene.flights.size(), 1u);
    EXPECT_LT((scene.flights[0].target - lowFlowCentre).length(), 0.01f);
    EXPECT_DOUBLE_EQ(scene.flights[0].duration, 5.0);
}

TEST_F(FloodSurfaceChooserTest, ARangeOrTheRelativeSwitchReplacesTheSurfaceWithoutAFlight) {
    chooser.chooseSection("Kokra-cel-1D");
    settle();
    chooser.chooseRange(7);  // "60-70"
    settle();
    EXPECT_EQ(shown(), "Kokra 60-70");

    chooser.setRelative(true);

    settle();
    ASSERT_EQ(scene.nodes.size(), 1u);
    // The depths of 60-70/rel.grd, draped on the world's terrain.
    osg::Geode* draped = scene.nodes[0]->asGeode();
    ASSERT_NE(draped, nullptr);
    EXPECT_GT(draped->getNumDrawables(), 0u);

    chooser.setRelative(false);

    settle();
    EXPECT_EQ(shown(), "Kokra 60-70");
    EXPECT_EQ(scene.flights.size(), 1u);
    EXPECT_EQ(scene.added - scene.removed, 1);
}

TEST_F(FloodSurfaceChooserTest, NoSectionClearsTheSurfaceAndTheRanges) {
    chooser.chooseSection("Kokra-cel-1D");
    settle();
    EXPECT_TRUE(chooser.chooseSection("/").empty());
    settle();
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(chooser.getCurrent(), nullptr);
    EXPECT_EQ(scene.flights.size(), 1u);
}

// The previous surface goes; nothing is shown and nothing is logged.
// Nothing in the log, and the status line says which range has no data.
TEST_F(FloodSurfaceChooserTest, AMissingSurfaceShowsNothingAndSaysSo) {
    chooser.chooseSection("Kokra-cel-1D");
    settle();
    testing::internal::CaptureStderr();
    chooser.chooseRange(1);  // "5-10": no such directory
    settle();
    chooser.setRelative(true);
    settle();
    chooser.chooseRange(0);  // "0-5" has no rel.grd
    settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(chooser.getCurrent(), nullptr);
    EXPECT_EQ(scene.statuses,
              (std::vector<std::string>{"No flood data for Kokra-cel-1D 5-10", "No flood data for Kokra-cel-1D 5-10",
                                        "No flood data for Kokra-cel-1D 0-5"}));
}

// Depths whose extent is not a number are refused; a surface far from the world is shown but not flown to. The
// status line says each.
TEST_F(FloodSurfaceChooserTest, ASurfaceThatCannotLieInTheWorldIsNotFlownTo) {
    ASSERT_TRUE(writeGridFile(surfacePath("0-5", true), NAN, 700, 1.5f));
    chooser.setRelative(true);
    settle();
    testing::internal::CaptureStderr();
    chooser.chooseSection("Kokra-cel-1D");
    settle();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(countLinesStartingWith(log, "Warning : Cannot read the flood data " + surfacePath("0-5", true)), 1)
        << log;

    ASSERT_TRUE(writeBallModel(surfacePath("0-5", false), osg::Vec3(0, -5e6, 0), "far away"));
    chooser.setRelative(false);
    settle();
    chooser.chooseSection("/");
    settle();
    chooser.chooseSection("Kokra-cel-1D");
    settle();
    EXPECT_EQ(shown(), "far away");
    EXPECT_TRUE(scene.flights.empty());
    EXPECT_EQ(scene.statuses, (std::vector<std::string>{"Cannot read the flood data for Kokra-cel-1D 0-5",
                                                        "Kokra-cel-1D 0-5 lies outside the world"}));
}

// Each showing is a copy of its own, placed on the terrain as it is then, of the model read the first time.
TEST_F(FloodSurfaceChooserTest, AnAbsoluteSurfaceIsReadOnce) {
    chooser.chooseSection("Kokra-cel-1D");
    settle();
    osg::ref_ptr<osg::Node> first = chooser.getCurrent();
    ASSERT_TRUE(writeBallModel(surfacePath("0-5", false), lowFlowCentre, "Kokra 0-5, written again"));
    chooser.chooseRange(7);
    settle();
    chooser.chooseRange(0);
    settle();
    EXPECT_NE(chooser.getCurrent(), first.get());
    EXPECT_EQ(shown(), "Kokra 0-5");
}

// A surface whose reader throws shows nothing; the status says so, and the next range is shown as ever.
TEST_F(FloodSurfaceChooserTest, ASurfaceThatCannotBeReadIsReportedInTheStatus) {
    ASSERT_TRUE(writeFile(surfacePath("0-5", false), throwingIveModel()));
    testing::internal::CaptureStderr();
    chooser.chooseSection("Kokra-cel-1D");
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(scene.flights.empty());
    EXPECT_EQ(scene.statuses, std::vector<std::string>{"Cannot read the flood data for Kokra-cel-1D 0-5"});
    EXPECT_EQ(countOccurrences(err, "ERROR : Cannot read file '" + surfacePath("0-5", false) + "'"), 1) << err;
    chooser.chooseRange(7);  // "60-70"
    settle();
    EXPECT_EQ(shown(), "Kokra 60-70");
    EXPECT_EQ(scene.statuses.size(), 1u);
}

// Before the viewer has its world the panel shows nothing, flies nowhere and says nothing, whatever is chosen.
TEST_F(FloodSurfaceChooserTest, NothingIsShownWithoutAWorld) {
    RecordingLocalScene early;
    FloodSurfaceChooser beforeStart(early);
    testing::internal::CaptureStderr();
    EXPECT_EQ(beforeStart.chooseSection("Kokra-cel-1D").size(), 10u);
    beforeStart.chooseRange(7);
    beforeStart.setRelative(true);
    beforeStart.chooseSection("/");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(beforeStart.getCurrent(), nullptr);
    EXPECT_EQ(early.added, 0);
    EXPECT_TRUE(early.flights.empty());
    EXPECT_TRUE(early.statuses.empty());
}

// A large surface is read by its decoding helper: the status line's percentage rises as the helper reads the file,
// through several values, before the surface is shown.
TEST_F(FloodSurfaceChooserTest, ReadingALargeSurfaceShowsItsProgressRising) {
    static constexpr int parts = 3;
    const std::string path = surfacePath("0-5", false);
    ASSERT_TRUE(writeLargeModel(path, 400, 400, 305, 200, 150));
    GatedHelper gated(temp.path(), path, parts);
    const ScopedDecodePool pool(gated.command(), GatedHelper::limits());
    // Gone before the pool, whatever the test finds.
    FloodSurfaceChooser reading(scene);
    const auto lastShown = [&] {
        reading.poll();
        if (scene.progress.empty()) return -1;
        const std::string& text = scene.progress.back();
        return std::atoi(text.c_str() + text.rfind(": ") + 2);
    };
    reading.chooseSection("Kokra-cel-1D");
    ASSERT_TRUE(waitUntil([&] { return lastShown() == 0; }, readTimeout));
    ASSERT_EQ(gated.openEachPartWatching(lastShown, readTimeout), 0) << "the part after which nothing rose";
    ASSERT_TRUE(gated.open(readTimeout));
    ASSERT_TRUE(reading.settle(readTimeout));
    ASSERT_NE(reading.getCurrent(), nullptr);
    std::set<std::string> texts(scene.progress.begin(), scene.progress.end());
    EXPECT_GE(texts.size(), size_t(parts + 1)) << ::testing::PrintToString(scene.progress);
    for (const std::string& text : scene.progress)
        EXPECT_EQ(text.rfind("Reading the flood data for Kokra-cel-1D 0-5: ", 0), 0u) << text;
    EXPECT_TRUE(scene.statuses.empty()) << ::testing::PrintToString(scene.statuses);
}
