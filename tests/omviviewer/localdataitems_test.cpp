#include "omviviewer/localdataitems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <osg/Geode>
#include <osg/Group>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <set>

#include "omvilib/formats/readerwritersupport.h"
#include "support/decode_helpers.h"
#include "support/flat_world.h"
#include "support/local_data_files.h"
#include "support/recording_local_scene.h"
#include "support/tempdir.h"
#include "support/wait_until.h"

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

namespace {

constexpr double readTimeout = 120;

// Imports read off the GUI thread over a flat world, polled as the window's idle times do.
class LocalDataImports : public testing::Test {
protected:
    void SetUp() override { registerGrd6ReaderWriter(); }

    std::string grid(const std::string& name) {
        const std::string path = temp.file(name);
        EXPECT_TRUE(writeGridFile(path, 500, 500, 1.5f));
        return path;
    }
    // Waits for every running import and polls once.
    void finishAll() { finish(items); }
    void finish(LocalDataItems& running) {
        while (running.importsRunning() > 0) {
            ASSERT_TRUE(running.waitForRead(readTimeout));
            running.poll(scene);
        }
    }

    TempDir temp;
    FlatWorld flat{300};
    RecordingLocalScene scene{flat.world.get()};
    LocalDataItems items;
};

}  // namespace

// The row comes once the file has been read, never before; the status line says so.
TEST_F(LocalDataImports, AnImportIsListedOnceRead) {
    items.startImport(grid("rGlobine.grd"), scene);
    EXPECT_EQ(items.size(), 1u);
    ASSERT_TRUE(items.waitForRead(readTimeout));
    EXPECT_EQ(items.size(), 1u);
    EXPECT_TRUE(items.poll(scene));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.label(0), "rGlobine.grd");
    ASSERT_EQ(scene.nodes.size(), 1u);
    EXPECT_EQ(scene.nodes[0].get(), items.node(0));
    EXPECT_EQ(scene.statuses.back(), "Imported rGlobine.grd");
    EXPECT_FALSE(items.poll(scene));
}

// Deleting a row or importing again while files are read leaves the list as the user sees it: each finished import
// listed once (in the order they finish), and the scene holding exactly the listed nodes.
TEST_F(LocalDataImports, DeletingAndImportingAgainMeanwhileKeepTheListTrue) {
    items.startImport(grid("prva.grd"), scene);
    finishAll();
    items.startImport(grid("druga.grd"), scene);
    items.startImport(grid("rTretja.grd"), scene);
    EXPECT_TRUE(items.remove(0, scene));   // "prva.grd", while the others are read
    EXPECT_FALSE(items.remove(0, scene));  // "Add new item...": the running imports have no rows
    items.startImport(temp.file("manjka.grd"), scene);
    finishAll();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::set<std::string>({items.label(0), items.label(1)}),
              std::set<std::string>({"druga.grd", "rTretja.grd"}));
    ASSERT_EQ(scene.nodes.size(), 2u);
    EXPECT_EQ(std::set<osg::Node*>({scene.nodes[0].get(), scene.nodes[1].get()}),
              std::set<osg::Node*>({items.node(0), items.node(1)}));
    EXPECT_EQ(std::count(scene.statuses.begin(), scene.statuses.end(), "Cannot import manjka.grd: it cannot be opened"),
              1);
}

// Closing the window while files are read stops them and waits for their threads; nothing reaches the scene, and
// nothing built so far stays (the leak checker sees it).
TEST_F(LocalDataImports, ClosingMeanwhileAddsNothing) {
    {
        LocalDataItems closing;
        closing.startImport(grid("rGlobine.grd"), scene);
        closing.startImport(grid("plitvine.grd"), scene);
    }
    EXPECT_TRUE(scene.nodes.empty());
    EXPECT_EQ(scene.added, 0);
}

namespace {

// The percentages of the progress texts shown, in order.
std::vector<int> percentages(const std::vector<std::string>& progress) {
    std::vector<int> shown;
    for (const std::string& text : progress) {
        const size_t colon = text.rfind(": ");
        if (colon != std::string::npos) shown.push_back(std::atoi(text.c_str() + colon + 2));
    }
    return shown;
}

}  // namespace

// A cadastre's shapefile is read by its decoding helper: the status line's percentage rises as the helper reads
// the file, through several values, before the outcome; the import's other texts are outcomes, never progress.
TEST_F(LocalDataImports, AShapefilesProgressRisesAsItsHelperReadsIt) {
    static constexpr int parts = 3;
    const std::string path = temp.file("parcele.shp");
    ASSERT_TRUE(writeShapefile(temp.file("parcele"), ShapeKind::Polygon, squareParcels(300, 300, 2000, 5)));
    GatedHelper gated(temp.path(), path, parts);
    const ScopedDecodePool pool(gated.command(), GatedHelper::limits());
    // Gone before the pool, whatever the test finds.
    LocalDataItems importing;
    importing.startImport(path, scene);
    const auto lastShown = [&] {
        importing.poll(scene);
        const std::vector<int> shown = percentages(scene.progress);
        return shown.empty() ? -1 : shown.back();
    };
    ASSERT_TRUE(waitUntil([&] { return lastShown() == 0; }, readTimeout));
    ASSERT_EQ(gated.openEachPartWatching(lastShown, readTimeout), 0) << "the part after which nothing rose";
    ASSERT_TRUE(gated.open(readTimeout));
    finish(importing);
    const std::vector<int> shown = percentages(scene.progress);
    std::cout << "percentages shown: " << ::testing::PrintToString(shown) << std::endl;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    EXPECT_GE(std::set<int>(shown.begin(), shown.end()).size(), size_t(parts + 1)) << ::testing::PrintToString(shown);
    EXPECT_LT(shown.back(), 100);
    for (const std::string& text : scene.progress) EXPECT_EQ(text.rfind("Importing parcele.shp: ", 0), 0u) << text;
    EXPECT_EQ(scene.statuses, std::vector<std::string>{"Imported parcele.shp"});
}

// Two imports at once: the one that ends first says so while the other goes on, and the other says so in its turn;
// neither outcome is told as progress.
TEST_F(LocalDataImports, OverlappingImportsEachTellTheirOutcome) {
    const std::string shapes = temp.file("parcele.shp");
    ASSERT_TRUE(writeShapefile(temp.file("parcele"), ShapeKind::Polygon, squareParcels(300, 300, 200, 5)));
    GatedHelper gated(temp.path(), shapes, 1);
    const ScopedDecodePool pool(gated.command(), GatedHelper::limits());
    // Gone before the pool, whatever the test finds.
    LocalDataItems importing;
    importing.startImport(shapes, scene);
    importing.startImport(grid("rGlobine.grd"), scene);
    ASSERT_TRUE(waitUntil(
        [&] {
            importing.poll(scene);
            return !scene.statuses.empty();
        },
        readTimeout));
    EXPECT_EQ(scene.statuses, std::vector<std::string>{"Imported rGlobine.grd"});
    EXPECT_EQ(importing.importsRunning(), 1u);
    ASSERT_TRUE(gated.open(readTimeout));
    // The grid's outcome held no one's progress back.
    ASSERT_TRUE(waitUntil(
        [&] {
            importing.poll(scene);
            const std::vector<int> shown = percentages(scene.progress);
            return !shown.empty() && shown.back() > 0;
        },
        readTimeout));
    ASSERT_TRUE(gated.open(readTimeout));
    finish(importing);
    EXPECT_EQ(scene.statuses, (std::vector<std::string>{"Imported rGlobine.grd", "Imported parcele.shp"}));
    for (const std::string& text : scene.progress) EXPECT_EQ(text.find("Imported"), std::string::npos) << text;
    ASSERT_EQ(importing.size(), 3u);
}
