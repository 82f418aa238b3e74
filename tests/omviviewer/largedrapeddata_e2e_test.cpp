// Draped data as large as users bring it, in the real viewer on the demo world: a thousand polygons over the whole
// world and a line of 100,000 vertices zigzagging across it, imported through "Add new item..."; layer documents of
// tens of thousands of segments across the world, from a folder and over HTTP; and flights over a hundred such
// polygons. The viewer stays up and within its memory bound, says what it did with each file, converges, and keeps
// drawing. The shapes are drawn from a printed seed (OMVI_TEST_SEED replays one).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "support/demo_worlds.h"
#include "support/draped_data.h"
#include "support/left_column.h"
#include "support/local_data_files.h"
#include "support/log_lines.h"
#include "support/sanitizer.h"
#include "support/scoped_env.h"
#include "support/static_http_server.h"
#include "support/test_seed.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"

namespace {

using namespace leftColumn;
using Clock = std::chrono::steady_clock;

// What the viewer keeps stays under this whatever a user imports; a tile's layer document of ten thousand segments
// leaves it under the smaller bound. The sanitizer's shadow memory says nothing of them.
constexpr long viewerBoundKb = 1536L * 1024;
constexpr long smallDocumentBoundKb = 700L * 1024;
// Generous: the figures the tests print are what to watch.
constexpr double importTimeout = 300;
constexpr double convergeTimeout = 180;
// The layer that draws a tile's "vectors" element, and the start tile's document of it.
const char* const vectorsLayer = "vectors-flood-mali-graben-2d";
const char* const startTileDocument = "l-519000-80000.xml";
// An HTTP storage takes a layer document of at most this many bytes by default.
constexpr size_t layerDocumentCap = 4u << 20;
// The default start point.
constexpr double startX = 519870, startY = 80660;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

PlanSquare wholeDemoWorld() {
    const DemoWorld world = demoWorld();
    return {static_cast<double>(world.x0), static_cast<double>(world.y0), world.tiles * 1000.0};
}

// The Warning and ERROR lines of a log that name a file.
std::vector<std::string> complaintsNaming(const std::string& log, const std::string& name) {
    std::vector<std::string> found;
    for (size_t at = 0; at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if ((line.rfind("Warning", 0) == 0 || line.rfind("ERROR", 0) == 0) && line.find(name) != std::string::npos)
            found.push_back(line);
        at = end + 1;
    }
    return found;
}

class LargeDrapedData : public ViewerWindowTest {
protected:
    // Starts the viewer on the storage with the file dialog answered by the files, and waits for its first
    // convergence.
    void startAnswering(const std::string& storage, const std::vector<std::string>& files,
                        const std::vector<std::string>& args = {}) {
        std::string answers;
        for (const std::string& f : files) answers += f + "\n";
        ASSERT_TRUE(writeFile(temp.file("answers.txt"), answers));
        ScopedEnv choices("OMVI_TEST_CHOSEN_FILES", temp.file("answers.txt"));
        ASSERT_NO_FATAL_FAILURE(launch(storage, args));
        ASSERT_TRUE(run->waitForConverged(1)) << run->stderrText();
    }

    // How the viewer stands, for failure messages: whether it runs, and its peak memory so far.
    std::string state() {
        const bool up = run->process.running();
        return std::string(up ? "running" : "ended") + ", peak resident memory " +
               std::to_string(run->process.peakMemoryKb() / 1024) + " MB\n";
    }

    // Imports the next answer through "Add new item..." in the given row, and waits for the status line's outcome:
    // true when it says the file was imported.
    bool importAt(int row, const std::string& name) {
        const std::string imported = "Info : Status: Imported " + name,
                          refused = "Info : Status: Cannot import " + name;
        const Clock::time_point chosen = Clock::now();
        doubleClick(localItemX, firstLocalItemY + row * rowHeight);
        waitForLog(
            [&](const std::string& log) {
                return countLinesStartingWith(log, imported) + countLinesStartingWith(log, refused) > 0;
            },
            importTimeout);
        std::cout << name << ": outcome after " << secondsSince(chosen) << " s" << std::endl;
        return countLinesStartingWith(run->stderrText(), imported) == 1;
    }

    // The viewer is still up and stayed within the bound; closed, it ends normally. It said at most once what it
    // could not draw of the named file, and logged no other ERROR.
    void expectUpWithinBoundAndClose(const std::string& name, long boundKb) {
        ASSERT_TRUE(run->process.running()) << run->stderrText();
        const long peakKb = run->process.peakMemoryKb();
        std::cout << "peak resident memory " << peakKb / 1024 << " MB (bound " << boundKb / 1024 << " MB)" << std::endl;
        if (!underAddressSanitizer) {
            EXPECT_LT(peakKb, boundKb);
        }
        const std::string err = closeWindow();
        const std::vector<std::string> complaints = complaintsNaming(err, name);
        for (const std::string& line : complaints) std::cout << "said: " << line << std::endl;
        EXPECT_LE(complaints.size(), 1u) << err;
        const int namingErrors = countLinesStartingWith(complaints.empty() ? "" : complaints[0], "ERROR");
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), namingErrors) << err;
        EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
        EXPECT_EQ(countOccurrences(err, "deleting still referenced object"), 0) << err;
    }
};

// A file a user imports, as large as users bring them.
struct LargeImport {
    const char* name;
    size_t count, countUnderSanitizer;  // polygons or vertices
    // Writes the file of count shapes into dir, its name given; false when it cannot.
    std::function<bool(const std::string& dir, size_t count, std::mt19937& random)> write;
};

const LargeImport largeImports[] = {
    {"polygons.kml", 1000, 100,
     [](const std::string& dir, size_t count, std::mt19937& random) {
         return writeFile(dir + "/polygons.kml", kmlPolygons(coveringPolygons(wholeDemoWorld(), count, random)));
     }},
    {"zigzag.shp", 100000, 10000,
     [](const std::string& dir, size_t count, std::mt19937& random) {
         return writeShapefile(dir + "/zigzag", ShapeKind::PolyLine,
                               {Shape{"zigzag", zigzag(wholeDemoWorld(), count, random)}});
     }},
};

void PrintTo(const LargeImport& file, std::ostream* out) { *out << file.name; }

class LargeDrapedImport : public LargeDrapedData, public testing::WithParamInterface<LargeImport> {};

}  // namespace

// A thousand clamped polygons each over the whole world (once 4.3 GB, then a crash), and a shapefile line of 100,000
// vertices zigzagging across it (3.6 GB, minutes to import): the file is imported, the camera flies to it and the
// world converges there with it drawn, the viewer stays under its bound, and what it could not drape is said once,
// naming the file.
TEST_P(LargeDrapedImport, IsImportedAndDrawnWithinTheBound) {
    const LargeImport& file = GetParam();
    std::mt19937 random(testSeed());
    const size_t count = underAddressSanitizer ? file.countUnderSanitizer : file.count;
    ASSERT_TRUE(file.write(temp.path(), count, random));
    std::cout << file.name << ": " << count << " shapes or vertices" << std::endl;
    ASSERT_NO_FATAL_FAILURE(startAnswering(demoWorld().path, {temp.file(file.name)}));

    ASSERT_TRUE(importAt(0, file.name)) << state() << run->stderrText();
    // The import is the first row: a double click there flies above the middle of the world.
    const int converged = run->convergedCount();
    const Clock::time_point flight = Clock::now();
    doubleClick(localItemX, firstLocalItemY);
    const PlanSquare world = wholeDemoWorld();
    ASSERT_TRUE(run->waitForConvergedAround(converged, world.x0 + world.side / 2, world.y0 + world.side / 2))
        << state() << run->stderrText();
    std::cout << "flown to and converged after " << secondsSince(flight) << " s" << std::endl;
    ASSERT_TRUE(run->waitUntilSteady(screen, window, shot)) << run->lastLook;
    expectUpWithinBoundAndClose(file.name, viewerBoundKb);
}

INSTANTIATE_TEST_SUITE_P(UsersFiles, LargeDrapedImport, testing::ValuesIn(largeImports),
                         [](const testing::TestParamInfo<LargeImport>& info) {
                             return std::string(info.param.name).substr(0, std::string(info.param.name).find('.'));
                         });

namespace {

// A tile's layer document of segments across the world, and where the viewer reads it from.
struct CrossingVectors {
    const char* name;
    size_t segments, segmentsUnderSanitizer;
    bool overHttp;
    long boundKb;
    // Whether the world must converge with all of them, or may name the document as too large instead.
    bool mustConverge;
};

const CrossingVectors crossingVectors[] = {
    {"TenThousandFromAFolder", 10000, 1000, false, smallDocumentBoundKb, true},
    {"EightyThousandFromAFolder", 80000, 8000, false, viewerBoundKb, false},
    {"EightyThousandOverHttp", 80000, 8000, true, viewerBoundKb, false},
};

void PrintTo(const CrossingVectors& c, std::ostream* out) { *out << c.name; }

class CrossingVectorsDocument : public LargeDrapedData, public testing::WithParamInterface<CrossingVectors> {};

// Red pixels: the vectors are drawn unlit in pure red.
bool isVectorRed(const unsigned char* p) { return p[0] > 150 && p[1] < 70 && p[2] < 70; }

}  // namespace

// The start tile's vectors document holds segments across the whole world (ten thousand once kept the window's
// thread busy for minutes without converging; eighty thousand took 3.4 GB, and over HTTP ended the viewer): with
// ten thousand the world converges with the segments drawn and the viewer stays small; with eighty thousand it stays
// up within its bound, and either converges or names the document once.
TEST_P(CrossingVectorsDocument, LeavesTheViewerUpWithinItsBound) {
    const CrossingVectors& c = GetParam();
    std::mt19937 random(testSeed());
    const size_t segments = underAddressSanitizer ? c.segmentsUnderSanitizer : c.segments;
    const std::string document = crossingVectorsDocument(wholeDemoWorld(), segments, random);
    std::cout << segments << " segments, " << document.size() << " bytes" << std::endl;
    ASSERT_LT(document.size(), layerDocumentCap) << "the document must be one that an HTTP storage serves";
    const std::string root = temp.file("served/demo-world");
    ASSERT_TRUE(linkStorageCopy(demoWorld().path, root));
    const std::string layer = root + "/worlds/" + demoWorldName + "/layers/" + vectorsLayer + "/1000/";
    ASSERT_TRUE(replaceFile(layer + startTileDocument, document));

    std::unique_ptr<StaticHttpServer> server;
    std::string storage = root;
    if (c.overHttp) {
        server = std::make_unique<StaticHttpServer>(temp.file("served"));
        ASSERT_NE(server->port(), 0);
        storage = "http://127.0.0.1:" + std::to_string(server->port()) + "/demo-world";
    }
    const Clock::time_point start = Clock::now();
    ASSERT_NO_FATAL_FAILURE(launch(storage, {"--layers", vectorsLayer}));
    const bool settled = waitForLog(
        [&](const std::string& log) {
            return countLinesStartingWith(log, "Info : The world has converged") > 0 ||
                   (!c.mustConverge && !complaintsNaming(log, startTileDocument).empty());
        },
        convergeTimeout);
    std::cout << (run->convergedCount() > 0 ? "converged" : "not converged") << " after " << secondsSince(start)
              << " s (a user waits a minute at most)" << std::endl;
    ASSERT_TRUE(settled) << state() << run->stderrText();
    if (c.mustConverge) {
        ASSERT_TRUE(run->waitUntilSteady(screen, window, shot)) << run->lastLook;
        const int red = countPixels(shot, sceneRegion(shot), isVectorRed);
        std::cout << red << " red pixels of segments in view" << std::endl;
        EXPECT_GT(red, 1000);
    }
    expectUpWithinBoundAndClose(startTileDocument, c.boundKb);
}

INSTANTIATE_TEST_SUITE_P(ATilesLayer, CrossingVectorsDocument, testing::ValuesIn(crossingVectors),
                         [](const testing::TestParamInfo<CrossingVectors>& info) { return info.param.name; });

// A hundred clamped polygons over the whole world once left the window drawing nothing for minutes after short
// flights. With them and a small field 2 km north of the start imported, the user flies from the list to the field,
// back to the polygons and to the field again: each flight is drawn frame by frame, the window then turns the view at
// once when asked, and after the last flight the world converges again around the field.
TEST_F(LargeDrapedData, FlightsOverWholeWorldPolygonsKeepTheWindowDrawing) {
    constexpr int polygons = underAddressSanitizer ? 20 : 100;
    const Coords::GaussKr field(startX, startY + 2000);
    // Pixels that differ between two shots once a frame shows the view turned (the compass turns with it): more than
    // the shots of a still window differ by.
    constexpr double turnedShare = 0.0005;
    std::mt19937 random(testSeed());
    ASSERT_TRUE(writeFile(temp.file("world.kml"), kmlPolygons(coveringPolygons(wholeDemoWorld(), polygons, random))));
    const std::vector<Coords::GaussKr> square = {{field.x - 50, field.y - 50},
                                                 {field.x + 50, field.y - 50},
                                                 {field.x + 50, field.y + 50},
                                                 {field.x - 50, field.y + 50},
                                                 {field.x - 50, field.y - 50}};
    ASSERT_TRUE(writeFile(temp.file("field.kml"), kmlPolygons({{{square}, "ff00ffff", "clampToGround", 0}})));
    ASSERT_NO_FATAL_FAILURE(startAnswering(demoWorld().path, {temp.file("world.kml"), temp.file("field.kml")}));
    ASSERT_TRUE(importAt(0, "world.kml")) << state() << run->stderrText();
    ASSERT_TRUE(importAt(1, "field.kml")) << state() << run->stderrText();

    // The newest import is listed first.
    const struct {
        const char* to;
        int row;
    } flights[] = {{"the field", 0}, {"the polygons", 1}, {"the field", 0}};
    int converged = 0;
    Clock::time_point landed;
    for (const auto& flight : flights) {
        SCOPED_TRACE(std::string("flying to ") + flight.to);
        const int anims = countLinesStartingWith(run->stderrText(), "Info : anim done");
        converged = run->convergedCount();
        doubleClick(localItemX, firstLocalItemY + flight.row * rowHeight);
        ASSERT_TRUE(waitForLogLines("Info : anim done", anims + 1, importTimeout)) << state() << run->stderrText();
        landed = Clock::now();
        const std::string err = run->stderrText();
        int frames = 0;
        ASSERT_EQ(std::sscanf(err.c_str() + err.rfind("Info : anim done"),
                              "Info : anim done; avg %*f pending tasks in %d", &frames),
                  1);
        std::cout << "flight to " << flight.to << ": " << frames << " frames" << std::endl;
        EXPECT_GT(frames, 1) << "the flight was not drawn on its way";

        ASSERT_TRUE(screen.capture(window, shot));
        const Screenshot before = shot;
        pressKeys(window, "shift+Left", 2);
        const bool turned =
            waitForShot([&](const Screenshot& s) { return changedFraction(before, s, viewRegion(s)) > turnedShare; });
        std::cout << "  the view turned " << secondsSince(landed) << " s after the flight" << std::endl;
        ASSERT_TRUE(turned) << "the window drew nothing after the flight: " << state() << run->stderrText();
    }
    ASSERT_TRUE(run->waitForConvergedAround(converged, field.x, field.y)) << state() << run->stderrText();
    std::cout << "converged " << secondsSince(landed) << " s after the last flight (a user waits a few seconds)"
              << std::endl;
    expectUpWithinBoundAndClose("world.kml", viewerBoundKb);
}
