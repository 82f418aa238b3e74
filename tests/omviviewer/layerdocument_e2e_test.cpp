// The real viewer under the test's display, fed a layer document that once crashed it on every start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "loaders/zdl/zdlloader.h"
#include "omvilib/base/xputils.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/x11_screen.h"

namespace {

const char* const title = "3D Viewer 0.0.1";
constexpr double windowTimeout = 60;
constexpr double loadTimeout = 120;
constexpr double exitTimeout = 30;
// A nested "vectors" once ended the outer one's segment list, and the next segment dereferenced it.
const char* const crashingDocument = "<objects><vectors><vectors/></vectors></objects>";
const char* const vectorsLayer = "vectors-flood-mali-graben-2d";
const char* const skipWarning = "Warning : Layer element 'vectors' skipped inside 'vectors': not expected there.";

constexpr double convergeTimeout = 300;
constexpr long peakMemoryBoundKb = 1536L * 1024;
constexpr size_t largeDocumentBytes = 64 << 20;
const char* const startTile = "/1000/l-519000-80000.xml";

// A layer document of objects made by object(i) for i = 0, 1, ... until it holds at least largeDocumentBytes.
bool writeLargeDocument(const std::string& path, const std::function<std::string(int)>& object) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    size_t written = fprintf(f, "<objects>\n");
    for (int i = 0; written < largeDocumentBytes; ++i) written += fprintf(f, "%s\n", object(i).c_str());
    fprintf(f, "</objects>\n");
    return fclose(f) == 0;
}

// A small house at one of 100 x 100 places of the start tile.
std::string building(int i) {
    const double x = 519005 + (i % 100) * 10, y = 80005 + (i / 100 % 100) * 10;
    char text[400];
    snprintf(text, sizeof text,
             "<object><id>house-%d</id><high>310</high><low>300</low><point>%.2f,%.2f</point><point>%.2f,%.2f"
             "</point><point>%.2f,%.2f</point><point>%.2f,%.2f</point><point>%.2f,%.2f</point></object>",
             i, x, y, x + 4, y, x + 4, y + 4, x, y + 4, x, y);
    return text;
}

std::string place(int i) {
    return "<namedlocation><name>Place " + std::to_string(i) + "</name><location>" +
           std::to_string(519005 + (i % 100) * 10) + "," + std::to_string(80005 + (i / 100 % 100) * 10) +
           "</location></namedlocation>";
}

// A point of interest without a symbol model: the red sphere.
std::string infoPoint(int i) {
    return "<infolocation><name>Point " + std::to_string(i) + "</name><info>Point;;of interest</info><location>" +
           std::to_string(519005 + (i % 100) * 10) + "," + std::to_string(80005 + (i / 100 % 100) * 10) +
           "</location></infolocation>";
}

class LayerDocumentEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
        if (!xpIsDirectory(tinyWorld().path)) GTEST_SKIP() << "the demo world is not built";
    }

    // Runs the viewer on the storage until it has read the vectors document, then closes it: it must still be
    // running and end normally.
    void runUntilLoadedAndClose(const std::string& storage, const std::string& tempDir) {
        const std::string errFile = tempDir + "/err.txt";
        BackgroundProcess viewer({builtProgram("omviviewer"), "--storage", storage, "--layers", vectorsLayer},
                                 {"TEMP=" + tempDir}, tempDir + "/out.txt", errFile);
        ASSERT_TRUE(viewer.started());
        const unsigned long window = screen.waitForWindow(title, windowTimeout, viewer.getPid());
        ASSERT_NE(window, 0u) << readFile(errFile);
        ASSERT_TRUE(waitForFileText(errFile, skipWarning, loadTimeout)) << readFile(errFile);
        ASSERT_TRUE(viewer.running()) << readFile(errFile);
        screen.requestClose(window);
        EXPECT_EQ(viewer.wait(exitTimeout), 0) << readFile(errFile);
        const std::string err = readFile(errFile);
        EXPECT_EQ(countLinesStartingWith(err, skipWarning), 1) << err;
        EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
    }

    X11Screen screen;
};

}  // namespace

TEST_F(LayerDocumentEndToEnd, NestedVectorsServedThenFromTheCache) {
    TempDir served;
    const std::string world = served.file("tiny-world");
    ASSERT_EQ(runProcess({"/bin/cp", "-r", tinyWorld().path, world}).exitStatus, 0);
    ASSERT_TRUE(writeFile(world + "/worlds/a-brave-new-world/layers/" + vectorsLayer + "/1000/l-519000-80000.xml",
                          crashingDocument));

    TempDir temp;
    std::string storage;
    {
        StaticHttpServer server(served.path());
        ASSERT_NE(server.port(), 0);
        storage = "http://127.0.0.1:" + std::to_string(server.port()) + "/tiny-world";
        runUntilLoadedAndClose(storage, temp.path());
    }
    // The server is gone: the document comes from the cache of the first run.
    runUntilLoadedAndClose(storage, temp.path());
}

// A 64 MB document of buildings took 2.1 GB and one of places 3.1 GB: each builds its bound of objects, says so in
// one ERROR naming it, and the viewer converges and stays small.
TEST_F(LayerDocumentEndToEnd, LargeDocumentsBuildUpToTheirBound) {
    TempDir temp;
    const std::string world = temp.file("tiny-world");
    ASSERT_EQ(runProcess({"/bin/cp", "-r", tinyWorld().path, world}).exitStatus, 0);
    const std::string layers = world + "/worlds/a-brave-new-world/layers/";
    const std::string buildings = layers + "buildings" + startTile, places = layers + "places" + startTile;
    const std::string restaurants = layers + "restaurants" + startTile;
    ASSERT_TRUE(writeLargeDocument(buildings, building));
    ASSERT_TRUE(writeLargeDocument(places, place));
    ASSERT_TRUE(writeLargeDocument(restaurants, infoPoint));

    const std::string errFile = temp.file("err.txt");
    BackgroundProcess viewer(
        {builtProgram("omviviewer"), "--storage", world, "--layers", "buildings,places,restaurants"},
        {"TEMP=" + temp.path()}, temp.file("out.txt"), errFile);
    ASSERT_TRUE(viewer.started());
    const unsigned long window = screen.waitForWindow(title, windowTimeout, viewer.getPid());
    ASSERT_NE(window, 0u) << readFile(errFile);
    ASSERT_TRUE(waitForFileText(errFile, "The world has converged", convergeTimeout)) << readFile(errFile);
    const long peakKb = viewer.peakMemoryKb();
    std::cout << "Peak resident memory " << peakKb / 1024 << " MB" << std::endl;
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, peakMemoryBoundKb);
    screen.requestClose(window);
    EXPECT_EQ(viewer.wait(exitTimeout), 0) << readFile(errFile);
    const std::string err = readFile(errFile);
    for (const std::string& document : {buildings, places, restaurants}) {
        const std::string error = "ERROR : Layer document " + document + " holds more than " +
                                  std::to_string(ZDLLoaderContext::maxObjects) + " objects; the rest are not built.";
        EXPECT_EQ(countLinesStartingWith(err, error), 1) << err;
    }
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 3) << err;
}
