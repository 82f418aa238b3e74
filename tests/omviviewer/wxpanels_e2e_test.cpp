// The window's side panels driven with the mouse and keyboard, in the real viewer on the demo world.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <osgDB/FileNameUtils>
#include <random>
#include <set>
#include <thread>

#include "loaders/kml/kmlloader.h"
#include "omvilib/base/coords.h"
#include "support/background_process.h"
#include "support/decoder_inputs.h"
#include "support/demo_worlds.h"
#include "support/hostile_model.h"
#include "support/left_column.h"
#include "support/local_data_files.h"
#include "support/log_lines.h"
#include "support/sanitizer.h"
#include "support/scoped_env.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"
#include "tools/shapefile.h"

namespace {

constexpr double logTimeout = 60;
// Longer than the status line holds an import's outcome.
constexpr std::chrono::seconds outcomeRead(3);
// What a user waits for a closed window's viewer to end.
constexpr double closedWithin = 5;
// The lines and points of a KML file whose reading takes seconds.
constexpr int longKmlLines = 1900, longKmlPoints = 1000;
// A cadastre's parcels, metres a side.
constexpr double parcelSide = 20;
// Under the sanitizer, which checks no memory bound and reads several times slower, a quarter of the grid keeps the
// import long enough to turn the camera during it.
constexpr int largeGridNodes = underAddressSanitizer ? 2000 : 4000;
constexpr double importTimeout = 300;
constexpr long peakMemoryBoundKb = 1536L * 1024;
const char* const fileDialogTitle = "Choose a local data file...";
// Time for the file dialog's location bar to complete a typed name.
constexpr int completionSeconds = 2;
// Longer than the toolkit's double-click time (400 ms).
constexpr int doubleClickMs = 450;

using namespace leftColumn;
// A point of the 3D view: the mouse there gives the view the keyboard.
constexpr int viewX = 600, viewY = 300;

// South of the village in the valley, so that its houses are in view to the north.
const std::vector<std::string> startSouthOfTheVillage = {"--start-gkr", "519870", "80150"};

// The demo houses' roofs are dark red.
int roofPixels(const Screenshot& shot) {
    return countPixels(shot, viewRegion(shot),
                       [](const unsigned char* p) { return p[0] > 100 && p[1] < 40 && p[2] < 40; });
}

// The demo KML's field is magenta; the share of it in the middle of the view.
double fieldShare(const Screenshot& shot) {
    const Region v = viewRegion(shot);
    const int w = v.x1 - v.x0, h = v.y1 - v.y0;
    const Region middle{v.x0 + w / 3, v.y0 + h / 3, v.x1 - w / 3, v.y1 - h / 3};
    const int n =
        countPixels(shot, middle, [](const unsigned char* p) { return p[0] > 200 && p[2] > 200 && p[1] < 80; });
    return static_cast<double>(n) / ((middle.x1 - middle.x0) * (middle.y1 - middle.y0));
}

// How much bluer the pixels that differ between two shots of one view are in the first: the mean of blue minus
// the mean of red and green, first minus second; and the share of the view that differs.
struct BlueShift {
    double share = 0, shift = 0;
};

BlueShift blueShift(const Screenshot& with, const Screenshot& without) {
    const Region v = viewRegion(with);
    long n = 0;
    double sum = 0;
    for (int y = v.y0; y < v.y1; ++y)
        for (int x = v.x0; x < v.x1; ++x) {
            const unsigned char *a = with.at(x, y), *b = without.at(x, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 30) continue;
            ++n;
            sum += (a[2] - (a[0] + a[1]) / 2.0) - (b[2] - (b[0] + b[1]) / 2.0);
        }
    BlueShift s;
    s.share = static_cast<double>(n) / ((v.x1 - v.x0) * (v.y1 - v.y0));
    s.shift = n ? sum / n : 0;
    return s;
}

// A public sample's place, far from the world: Mountain View.
const Coords::WGS84 farAway(-122.0822, 37.4222);

// Dark pixels along the bottom of the view, where the status line writes its black text.
int statusInk(const Screenshot& shot) {
    const Region v = viewRegion(shot);
    const Region strip{v.x0, v.y1 - 20, v.x0 + 600, v.y1};
    return countPixels(shot, strip, [](const unsigned char* p) { return p[0] < 50 && p[1] < 50 && p[2] < 50; });
}

class PanelsEndToEnd : public ViewerWindowTest {
protected:
    // Starts the viewer on the demo world with its flood data, or with the flood data of floodPath, and waits until
    // the world has refined.
    void start(const std::string& floodPath = "") {
        const std::string world = demoWorld().path;
        std::vector<std::string> args = startSouthOfTheVillage;
        args.insert(args.end(), {"--flood-path", floodPath.empty() ? world + "/flood" : floodPath});
        ASSERT_NO_FATAL_FAILURE(launch(world, args));
        ASSERT_TRUE(refined()) << run->lastLook << "\n" << run->stderrText();
    }

    bool refined() { return run->waitUntilRefined(screen, window, shot); }
    bool steady() { return run->waitUntilSteady(screen, window, shot); }

    // The wheel over a choice moves its selection: 4 up, 5 down.
    void wheel(int x, int y, int button, int steps) {
        for (int i = 0; i < steps; ++i) click(x, y, button);
    }

    int flightsDone() { return countLinesStartingWith(run->stderrText(), "Info : anim done"); }

    // Starts as start() does, with the file dialog answered by the lines of answers in turn.
    void startAnswering(const std::vector<std::string>& answers, const std::string& floodPath = "") {
        std::string text;
        for (const std::string& a : answers) text += a + "\n";
        ASSERT_TRUE(writeFile(temp.file("answers.txt"), text));
        ScopedEnv choices("OMVI_TEST_CHOSEN_FILES", temp.file("answers.txt"));
        ASSERT_NO_FATAL_FAILURE(start(floodPath));
    }

    // The percentages the status line gave after the text, in the order shown.
    std::vector<int> percentagesShown(const std::string& text) {
        const std::string prefix = "Info : Status: " + text;
        std::vector<int> shown;
        const std::string err = run->stderrText();
        for (size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1))
            shown.push_back(std::atoi(err.c_str() + at + prefix.size()));
        return shown;
    }

    // Whether the status line has shown one of the files' imports past half way.
    bool wellOnItsWay(const std::vector<std::string>& files) {
        constexpr int halfWay = 50;
        for (const std::string& file : files) {
            const std::vector<int> shown = percentagesShown("Importing " + osgDB::getSimpleFileName(file) + ": ");
            if (!shown.empty() && shown.back() >= halfWay) return true;
        }
        return false;
    }

    // A KML file of lines at an absolute height over the whole demo world, of some 1.9 million coordinates: its
    // reading takes seconds, and drapes nothing; its path.
    std::string longKml(const std::string& name) {
        const DemoWorld demo = demoWorld();
        const std::string path = temp.file(name);
        EXPECT_TRUE(writeFile(path, kmlAbsoluteLines(Coords::GaussKr(demo.x0, demo.y0), demo.tiles * 1000.0,
                                                     longKmlLines, longKmlPoints)));
        return path;
    }

    // A cadastre of many square parcels over the demo world, its path.
    std::string parcelShapefile(const std::string& name, int parcels) {
        const DemoWorld demo = demoWorld();
        EXPECT_TRUE(writeShapefile(temp.file(name), ShapeKind::Polygon,
                                   squareParcels(demo.x0 + 500, demo.y0 + 500, parcels, parcelSide)));
        return temp.file(name + ".shp");
    }

    // A Surfer 6 grid of largeGridNodes x largeGridNodes depths about the village, named to be draped on the
    // terrain; its path.
    std::string largeDepthGrid() {
        constexpr double spacing = 0.5;
        const std::string path = temp.file("rGlobine.grd");
        const Coords::GaussKr village(519870, 80660);
        const double half = largeGridNodes * spacing / 2;
        EXPECT_TRUE(writeLargeGridFile(path, village.x - half, village.y - half, largeGridNodes, spacing,
                                       [](int col, int row) { return 1.0f + (col + row) % 7 * 0.5f; }));
        return path;
    }

    // Waits until the status line has been given the text.
    bool statusSaid(const std::string& text) { return waitForLogLines("Info : Status: " + text, 1); }

    // Copies of the demo KML under the names given, in the test's directory; their paths.
    std::vector<std::string> demoKmlCopies(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            paths.push_back(temp.file(name));
            EXPECT_TRUE(writeFile(paths.back(), readFile(demoWorld().path + "/import/demo.kml")));
        }
        return paths;
    }

    // Waits until the status line shows text (or, with shown false, until it has faded).
    bool waitForStatus(bool shown, int inkOfText) {
        return waitForShot([&](const Screenshot& s) { return (statusInk(s) >= inkOfText) == shown; });
    }
};

}  // namespace

TEST_F(PanelsEndToEnd, ALayerCheckedInTheListAppearsAndGoesAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_LT(roofPixels(shot), 20);

    click(layerCheckX, firstLayerY);  // "buildings"
    ASSERT_TRUE(refined()) << run->lastLook;
    EXPECT_GT(roofPixels(shot), 300);

    click(layerCheckX, firstLayerY);
    ASSERT_TRUE(refined()) << run->lastLook;
    EXPECT_LT(roofPixels(shot), 20);
    closeCleanly();
}

// The demo KML under a name outside ASCII, chosen in the real file dialog.
TEST_F(PanelsEndToEnd, AnImportedKmlIsListedFirstFlownToAndDeleted) {
    const std::string namePrefix = "njiva-";
    const std::string name = namePrefix + "\xc5\xbe" + "aga.kml";
    ASSERT_TRUE(writeFile(temp.file(name), readFile(demoWorld().path + "/import/demo.kml")));
    ASSERT_NO_FATAL_FAILURE(start());

    doubleClick(localItemX, firstLocalItemY);  // "Add new item..."
    const unsigned long dialog = screen.waitForWindow(fileDialogTitle, windowTimeout, run->process.getPid());
    ASSERT_NE(dialog, 0u);
    const std::string dialogId = std::to_string(dialog);
    xdotool({"windowfocus", "--sync", dialogId});
    xdotool({"key", "--window", dialogId, "ctrl+l"});
    // xdotool cannot type the name's last letters: the location bar completes the ASCII beginning, the only file
    // beside the test's log that begins so.
    xdotool({"type", "--delay", "20", temp.file(namePrefix)});
    std::this_thread::sleep_for(std::chrono::seconds(completionSeconds));
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported KML.", 1)) << run->stderrText();
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Got file: " + temp.file(name) + ", " + name), 1)
        << run->stderrText();

    // The import is the first row: a double click there, once the window has settled after the dialog, flies 500 m
    // above it.
    ASSERT_TRUE(steady()) << run->lastLook;
    const int flights = flightsDone();
    doubleClick(localItemX, firstLocalItemY);
    ASSERT_TRUE(waitForLogLines("Info : anim done", flights + 1)) << run->stderrText();
    // Only the double click on "Add new item..." found no import in the first row.
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Clicked (0): 0;"), 1) << run->stderrText();
    // Looking straight down, the field fills the middle of the view.
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(viewX), std::to_string(viewY)});
    for (int i = 0; i < 21; ++i) xdotool({"key", "shift+Down"});
    ASSERT_TRUE(steady()) << run->lastLook;
    EXPECT_GT(fieldShare(shot), 0.5);

    click(localItemX, firstLocalItemY);
    xdotool({"key", "Delete"});
    ASSERT_TRUE(steady()) << run->lastLook;
    EXPECT_LT(fieldShare(shot), 0.01);
    closeCleanly();
}

TEST_F(PanelsEndToEnd, ASectionAndRangeShowTheirFloodSurface) {
    ASSERT_NO_FATAL_FAILURE(start());

    // "/", "Kokra-cel-1D" (no data in the demo world), "Mali_graben-cel-1D": the camera flies to its surface.
    // Each surface is read off the window's thread, which may take longer than the view stays still while it waits
    // (a slow build, a busy machine): each shot follows the read's end.
    const std::string read = "Info : Successfully imported ";
    const int flights = flightsDone();
    wheel(choiceX, sectionChoiceY, 5, 2);
    ASSERT_TRUE(waitForLogLines("Info : anim done", flights + 1)) << run->stderrText();
    ASSERT_TRUE(waitForLogLines(read, 1)) << run->stderrText();
    ASSERT_TRUE(refined()) << run->lastLook;
    const Screenshot absolute = shot;

    wheel(choiceX, rangeChoiceY, 5, 1);  // "95-100": deeper water
    ASSERT_TRUE(waitForLogLines(read, 2)) << run->stderrText();
    ASSERT_TRUE(refined()) << run->lastLook;
    const Screenshot deeper = shot;

    click(relativeX, relativeY);  // depths draped on the terrain
    ASSERT_TRUE(waitForLogLines(read, 3)) << run->stderrText();
    ASSERT_TRUE(refined()) << run->lastLook;
    const Screenshot draped = shot;

    wheel(choiceX, sectionChoiceY, 4, 2);  // back to "/": nothing shown
    ASSERT_TRUE(refined()) << run->lastLook;
    const Screenshot none = shot;

    const struct {
        const char* what;
        const Screenshot& shot;
    } surfaces[] = {{"absolute", absolute}, {"deeper", deeper}, {"draped", draped}};
    for (const auto& s : surfaces) {
        const BlueShift b = blueShift(s.shot, none);
        EXPECT_GT(b.share, 0.02) << s.what;
        EXPECT_GT(b.shift, 20) << s.what;
    }
    // The higher flow range floods more of the valley.
    EXPECT_GT(blueShift(deeper, none).share, blueShift(absolute, none).share);
    // Only the choice of the section flew.
    EXPECT_EQ(flightsDone(), flights + 1);
    closeCleanly();
}

// A KML file of 100,000 points took 8 GB, one of 1,000,000 ended the viewer: points share their symbol, so the
// first imports in a small part of that, and the second is read up to its bound of objects, with one ERROR naming
// it; the viewer stays small and keeps running.
TEST_F(PanelsEndToEnd, KmlFilesOfManyPointsImportSmall) {
    const Coords::GaussKr village(519870, 80660);
    const struct {
        const char* file;
        size_t points;
        bool bounded;
    } imports[] = {
        {"points.kml", 100000, false},
        {"bounded.kml", KMLLoader::maxObjects + 1, true},
    };
    std::vector<std::string> answers;
    for (const auto& i : imports) {
        ASSERT_TRUE(writeFile(temp.file(i.file), kmlPointGrid(village, i.points)));
        answers.push_back(temp.file(i.file));
    }
    // The dialog is answered from the list: what is measured is the import, and the real dialog has its own test.
    ASSERT_NO_FATAL_FAILURE(startAnswering(answers));
    int row = 0;
    for (const auto& i : imports) {
        SCOPED_TRACE(i.file);
        const long before = run->process.residentMemoryKb();
        doubleClick(localItemX, firstLocalItemY + row++ * rowHeight);  // "Add new item...", below the imports
        const auto chosen = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForLogLines("Info : Successfully imported KML.", row, importTimeout)) << run->stderrText();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - chosen;
        const long after = run->process.residentMemoryKb();
        // A file beyond the bound gives only the bound's worth.
        const size_t imported = std::min(i.points, KMLLoader::maxObjects);
        std::cout << i.file << ": " << imported << " of " << i.points << " points imported in " << took.count()
                  << " s; resident memory " << before / 1024 << " MB before the import, " << after / 1024
                  << " MB after it" << std::endl;
        EXPECT_LT(run->process.peakMemoryKb(), peakMemoryBoundKb);
        const std::string error = "ERROR : KML file " + temp.file(i.file) + " holds more than ";
        EXPECT_EQ(countOccurrences(run->stderrText(), error), i.bounded ? 1 : 0) << run->stderrText();
    }
    EXPECT_TRUE(run->process.running());
    const std::string err = closeWindow();
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
}

// A grid of 4000 x 4000 depths (64 MB) draped on the terrain is read and built while the window goes on: the
// camera turned two seconds after the file was chosen turns the view before the import is done, the status line
// shows how far the import has come, and the viewer stays small.
TEST_F(PanelsEndToEnd, ALargeGridOfDepthsImportsWhileTheWindowDrawsAndStaysSmall) {
    constexpr long largeGridPeakKb = 700L * 1024;
    constexpr double largeImportTimeout = 900;
    constexpr int turnSteps = 10;
    ASSERT_NO_FATAL_FAILURE(startAnswering({largeDepthGrid()}));
    doubleClick(localItemX, firstLocalItemY);  // "Add new item..."
    // The user waits a little, then turns the camera while the file is read.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(screen.capture(window, shot));
    const Screenshot before = shot;
    pressKeys(window, "shift+Left", turnSteps);
    ASSERT_TRUE(waitForShot([&](const Screenshot& s) { return changedFraction(before, s, sceneRegion(s)) > 0.05; }))
        << run->stderrText();
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Successfully imported GRD."), 0)
        << "the import ended before the view changed: it shows nothing of the window's drawing meanwhile"
        << run->stderrText();
    EXPECT_TRUE(statusSaid("Importing rGlobine.grd: ")) << run->stderrText();
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported GRD.", 1, largeImportTimeout)) << run->stderrText();
    ASSERT_TRUE(statusSaid("Imported rGlobine.grd")) << run->stderrText();
    const long peak = run->process.peakMemoryKb();
    std::cout << largeGridNodes << " x " << largeGridNodes << " depths imported; peak resident memory " << peak / 1024
              << " MB" << std::endl;
    // The sanitizer's shadow memory and its quarantine of freed blocks say nothing of the viewer's own needs.
    if (!underAddressSanitizer) EXPECT_LT(peak, largeGridPeakKb);
    closeCleanly();
}

// Closing the window while a large grid is read ends the viewer cleanly, without reading the rest of the file.
TEST_F(PanelsEndToEnd, ClosingTheWindowDuringALargeImportEndsCleanly) {
    ASSERT_NO_FATAL_FAILURE(startAnswering({largeDepthGrid()}));
    doubleClick(localItemX, firstLocalItemY);  // "Add new item..."
    ASSERT_TRUE(statusSaid("Importing rGlobine.grd: ")) << run->stderrText();
    closeCleanly();
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Successfully imported GRD."), 0) << run->stderrText();
}

// Closing the window 3 s into long imports ends the viewer within 5 s with status 0, the imports unfinished and
// nothing said against them: the KML reader of a long file stops at its next element or run of coordinates, the
// decoding helper of a cadastre's shapefile or of a large model is stopped, and a grid of depths whose file has been
// read stops building its surface at its next row, also while another import runs beside it. 300 clamped polygons
// over the whole world are read at once; 3 s later the world's workers are still cutting them onto the terrain, and
// they stop too.
TEST_F(PanelsEndToEnd, ClosingTheWindowDuringImportsOfEachKindEndsTheViewerAtOnce) {
    constexpr int cadastreParcels = 50000, modelCells = 1500;
    constexpr int closeAfterSeconds = 3;
    const DemoWorld demo = demoWorld();
    const double x0 = demo.x0 + 1, y0 = demo.y0 + 1, x1 = x0 + demo.tiles * 1000.0 - 2,
                 y1 = y0 + demo.tiles * 1000.0 - 2;
    const KmlPolygon wholeWorld{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}, "7f00ff00", "clampToGround"};
    const std::string polygons = temp.file("polygons.kml"), model = temp.file("surface.osgt");
    ASSERT_TRUE(writeFile(polygons, kmlPolygons(std::vector<KmlPolygon>(300, wholeWorld))));
    ASSERT_TRUE(writeLargeModel(model, x0, y0, 900, x1 - x0, modelCells));
    const std::string cadastre = parcelShapefile("cadastre", cadastreParcels), grid = largeDepthGrid();
    const std::string lines = longKml("lines.kml");
    const struct {
        std::vector<std::string> files;
        bool draped;  // imported at once, then cut onto the terrain by the world
    } imports[] = {{{lines}, false}, {{polygons}, true}, {{cadastre}, false},
                   {{model}, false}, {{grid}, false},    {{grid, lines}, false}};
    const char* const converged = "Info : The world has converged";
    for (const auto& import : imports) {
        const std::vector<std::string>& files = import.files;
        std::string names;
        for (const std::string& file : files) names += osgDB::getSimpleFileName(file) + " ";
        SCOPED_TRACE(names);
        ASSERT_NO_FATAL_FAILURE(startAnswering(files));
        for (const std::string& file : files) {
            doubleClick(localItemX, firstLocalItemY);  // "Add new item...", as nothing is listed
            const std::string name = osgDB::getSimpleFileName(file);
            ASSERT_TRUE(statusSaid(import.draped ? "Imported " + name : "Importing " + name + ": "))
                << run->stderrText();
        }
        const int convergedBefore = countLinesStartingWith(run->stderrText(), converged);
        // The user waits a little, then closes the window: 3 s in, or sooner once an import is well on its way (a
        // fast machine reads the long files in little more than that).
        const auto closeAt = std::chrono::steady_clock::now() + std::chrono::seconds(closeAfterSeconds);
        while (std::chrono::steady_clock::now() < closeAt && !wellOnItsWay(files))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (import.draped) {
            ASSERT_EQ(countLinesStartingWith(run->stderrText(), converged), convergedBefore)
                << "the draping ended before the close" << run->stderrText();
        } else {
            ASSERT_EQ(countLinesStartingWith(run->stderrText(), "Info : Successfully imported"), 0)
                << "an import ended before the close" << run->stderrText();
        }
        const auto closed = std::chrono::steady_clock::now();
        screen.requestClose(window);
        EXPECT_EQ(run->process.wait(closedWithin), 0) << run->stderrText();
        const std::chrono::duration<double> ending = std::chrono::steady_clock::now() - closed;
        std::cout << names << ": the viewer ended " << ending.count() << " s after the close" << std::endl;
        const std::string err = run->stderrText();
        EXPECT_EQ(countLinesStartingWith(err, "Info : Successfully imported"), import.draped ? 1 : 0) << err;
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 0) << err;
        EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
        EXPECT_EQ(countOccurrences(err, "deleting still referenced object"), 0) << err;
    }
}

// A long import of each kind, and the flood panel's reading of a large grid of depths, tell how far they have come:
// the status line's percentage rises through several values before the outcome.
TEST_F(PanelsEndToEnd, ImportsAndFloodReadingsShowTheirProgressRising) {
    // Under the sanitizer the decoding helper reads several times slower: a fifth of the cadastre keeps it within the
    // processor time a helper is given for one file, and its reading still takes long enough to show its progress.
    constexpr int cadastreParcels = underAddressSanitizer ? 10000 : 50000;
    // There a fast machine's helper may read the smaller cadastre between two looks at its progress: two values
    // still show the progress moving.
    constexpr size_t severalValues = underAddressSanitizer ? 2 : 3;
    std::filesystem::create_directories(temp.file("flood/Kokra-cel-1D/0-5"));
    const Coords::GaussKr village(519870, 80660);
    constexpr double spacing = 0.5;
    const double half = largeGridNodes * spacing / 2;
    ASSERT_TRUE(writeLargeGridFile(temp.file("flood/Kokra-cel-1D/0-5/rel.grd"), village.x - half, village.y - half,
                                   largeGridNodes, spacing,
                                   [](int col, int row) { return 1.0f + (col + row) % 7 * 0.5f; }));
    ASSERT_NO_FATAL_FAILURE(
        startAnswering({longKml("lines.kml"), parcelShapefile("cadastre", cadastreParcels)}, temp.file("flood")));
    const struct {
        const char* progress;
        const char* outcome;
    } jobs[] = {
        {"Importing lines.kml: ", "Info : Successfully imported KML."},
        {"Importing cadastre.shp: ", "Info : Successfully imported SHP."},
        {"Reading the flood data for Kokra-cel-1D 0-5: ", "Info : Successfully imported IVE."},
    };
    int row = 0;
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.progress);
        if (row < 2) {
            doubleClick(localItemX, firstLocalItemY + row++ * rowHeight);  // "Add new item...", below the imports
        } else {
            click(relativeX, relativeY);           // depths draped on the terrain
            wheel(choiceX, sectionChoiceY, 5, 1);  // "Kokra-cel-1D", its first range
        }
        ASSERT_TRUE(waitForLogLines(job.outcome, 1, importTimeout)) << run->stderrText();
        // The outcome holds the status line a while, as a user reads it: the next job starts once it has, or a fast
        // machine may end that job unseen.
        std::this_thread::sleep_for(outcomeRead);
        const std::vector<int> shown = percentagesShown(job.progress);
        std::cout << job.progress << ::testing::PrintToString(shown) << std::endl;
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
        EXPECT_GE(std::set<int>(shown.begin(), shown.end()).size(), severalValues) << ::testing::PrintToString(shown);
    }
    closeCleanly();
}

// Two imports at once, a long KML file and a short grid: the grid's outcome reaches the status line while the KML
// file still shows its progress, and the KML file's in its turn; the log tells one outcome for each.
TEST_F(PanelsEndToEnd, OverlappingImportsEachShowTheirOutcome) {
    const std::string grid = temp.file("rKratka.grd");
    const Coords::GaussKr village(519870, 80660);
    ASSERT_TRUE(writeLargeGridFile(grid, village.x, village.y, 200, 1, [](int, int) { return 1.5f; }));
    ASSERT_NO_FATAL_FAILURE(startAnswering({longKml("lines.kml"), grid}));
    doubleClick(localItemX, firstLocalItemY);  // "Add new item...": the KML file
    ASSERT_TRUE(statusSaid("Importing lines.kml: ")) << run->stderrText();
    doubleClick(localItemX, firstLocalItemY);  // "Add new item..." again, as the KML file is not listed yet
    ASSERT_TRUE(statusSaid("Imported rKratka.grd")) << run->stderrText();
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Successfully imported KML."), 0)
        << "the KML file was imported before the grid: it overlapped nothing" << run->stderrText();
    ASSERT_TRUE(waitForLogLines("Info : Status: Imported lines.kml", 1, importTimeout)) << run->stderrText();
    const std::string err = run->stderrText();
    EXPECT_EQ(countLinesStartingWith(err, "Info : Successfully imported GRD."), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "Info : Successfully imported KML."), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "Warning : Cannot import"), 0) << err;
    closeCleanly();
}

// Files the viewer cannot use are refused one after the other, each with a Warning naming the cause and a text in
// the status line, and none is listed; a KML file partly outside the world is listed and flown to, and the status
// line says how much of it lies outside; a shapefile without its attribute table and a section without flood data
// say so in the status line too.
TEST_F(PanelsEndToEnd, RefusedImportsAndMissingFloodDataShowInTheStatusLine) {
    const std::string demo = demoWorld().path;
    const Coords::WGS84 village = Coords::GaussKr(519870, 80660).toWGS84();
    ASSERT_TRUE(writeFile(temp.file("outside.kml"), kmlPoints({farAway, farAway})));
    ASSERT_TRUE(writeFile(temp.file("partly.kml"), kmlPoints({village, farAway, farAway})));
    ASSERT_TRUE(writeFile(temp.file("noise.kml"), std::string("\x8f\x03kml<\xff\x00\x17 random", 16)));
    ASSERT_TRUE(writeFile(temp.file("picture.ive"), pngBytes()));
    ASSERT_TRUE(writeFile(temp.file("words.grd"), "not a grid at all"));
    ASSERT_TRUE(writeFile(temp.file("roads.shp"), readFile(demo + "/import/ceste.shp")));  // no .dbf beside it
    const struct {
        const char* file;
        const char* cause;  // after the path in the Warning
    } refused[] = {
        {"outside.kml", ": it lies outside the world"},
        {"noise.kml", ": it holds no kml element"},
        {"picture.ive", ": it is not a model that can be read"},
        {"words.grd", ": GRD file header cannot be read"},
    };
    // The dialog is answered from the list (the GTK dialog can close itself under Xvfb); the real dialog has its own
    // test.
    std::vector<std::string> answers;
    for (const auto& r : refused) answers.push_back(temp.file(r.file));
    answers.insert(answers.end(), {temp.file("partly.kml"), temp.file("roads.shp")});
    ASSERT_NO_FATAL_FAILURE(startAnswering(answers));
    // The welcome text has faded: the status line is empty.
    ASSERT_TRUE(waitForStatus(false, 40)) << statusInk(shot);
    const int quiet = statusInk(shot);
    const int text = quiet + 40;

    for (const auto& r : refused) {
        const std::string warning = "Warning : Cannot import " + temp.file(r.file) + r.cause + "\n";
        doubleClick(localItemX, firstLocalItemY);  // "Add new item...", as nothing is listed
        ASSERT_TRUE(waitForLogLines("Info : Got file: " + temp.file(r.file), 1)) << run->stderrText();
        // The file is read off the window's thread: its outcome comes after its progress.
        ASSERT_TRUE(statusSaid("Cannot import " + std::string(r.file) + ": ")) << run->stderrText();
        EXPECT_TRUE(waitForStatus(true, text)) << r.file << " ink " << statusInk(shot);
        EXPECT_NE(run->stderrText().find(warning), std::string::npos) << r.file << "\n" << run->stderrText();
        ASSERT_TRUE(waitForStatus(false, text)) << r.file;
    }
    // Nothing was listed: every double click on the first row found "Add new item...".
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Clicked (0): 0;"), 4) << run->stderrText();

    doubleClick(localItemX, firstLocalItemY);
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported KML.", 1)) << run->stderrText();
    EXPECT_TRUE(waitForStatus(true, text)) << statusInk(shot);
    ASSERT_TRUE(waitForStatus(false, text));
    const int flights = flightsDone();
    doubleClick(localItemX, firstLocalItemY);
    ASSERT_TRUE(waitForLogLines("Info : anim done", flights + 1)) << run->stderrText();
    const std::string err = run->stderrText();
    float ex = 0, ey = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + err.rfind("camera at"), "camera at %f %f", &ex, &ey), 2) << err;
    EXPECT_NEAR(ex, 519870, 20);
    EXPECT_NEAR(ey, 80660, 20);

    // Shapes without their attribute table are shown, and the status line says what is missing.
    doubleClick(localItemX, firstLocalItemY + rowHeight);  // "Add new item...", below the import
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported SHP.", 1)) << run->stderrText();
    EXPECT_TRUE(waitForStatus(true, text)) << statusInk(shot);
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Warning : Shapefile " + temp.file("roads.shp") +
                                                            " has no attribute table roads.dbf beside it"),
              1)
        << run->stderrText();
    ASSERT_TRUE(waitForStatus(false, text));

    // "/", then "Kokra-cel-1D", which has no data in the demo world: nothing flies, the status line says so.
    wheel(choiceX, sectionChoiceY, 5, 1);
    EXPECT_TRUE(waitForStatus(true, text)) << statusInk(shot);
    EXPECT_EQ(flightsDone(), flights + 1);
    // The readers name what they refused in ERROR lines; the viewer runs on.
    screen.requestClose(window);
    EXPECT_EQ(run->process.wait(exitTimeout), 0);
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "FATAL"), 0) << run->stderrText();
}

// A flood surface whose reader throws, read on the GUI thread when its section is chosen, used to end the viewer.
TEST_F(PanelsEndToEnd, AFloodSurfaceThatCannotBeReadLeavesTheViewerRunning) {
    const std::string surface = temp.file("flood/Kokra-cel-1D/0-5/abs.ive");
    std::filesystem::create_directories(temp.file("flood/Kokra-cel-1D/0-5"));
    ASSERT_TRUE(writeFile(surface, throwingIveModel()));
    ASSERT_NO_FATAL_FAILURE(start(temp.file("flood")));

    wheel(choiceX, sectionChoiceY, 5, 1);  // "Kokra-cel-1D"
    ASSERT_TRUE(waitForLogLines("ERROR : Cannot read file '" + surface + "'", 1)) << run->stderrText();
    ASSERT_TRUE(steady()) << run->lastLook;
    EXPECT_TRUE(run->process.running());
    screen.requestClose(window);
    EXPECT_EQ(run->process.wait(exitTimeout), 0);
    const std::string err = run->stderrText();
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
}

// Deleting the imports one after the other used to leave the toolkit's list with rows it no longer had: a double
// click on "Add new item..." then failed an assertion of the toolkit, which ended the viewer. The file dialog is
// answered by the test's list of files; once they are used up, "Add new item..." imports nothing.
TEST_F(PanelsEndToEnd, DeletingEveryImportKeepsAddNewItemWorking) {
    const std::string demo = demoWorld().path + "/import/";
    for (const char* ext : {".shp", ".shx", ".dbf"})
        ASSERT_TRUE(writeFile(temp.file(std::string("ceste") + ext), readFile(demo + "ceste" + ext)));
    ASSERT_NO_FATAL_FAILURE(startAnswering({demoKmlCopies({"njiva.kml"})[0], temp.file("ceste.shp")}));
    doubleClick(localItemX, firstLocalItemY);
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported KML.", 1)) << run->stderrText();
    doubleClick(localItemX, firstLocalItemY + rowHeight);
    ASSERT_TRUE(waitForLogLines("Info : Successfully imported SHP.", 1)) << run->stderrText();

    // The top row twice: the newest import, then the other. Each click is beside the one before, so that no two
    // join as a double click.
    int side = 1;
    for (const char* label : {"ceste.shp", "njiva.kml"}) {
        click(localItemX + side * doubleClickDistance, firstLocalItemY);
        side = -side;
        xdotool({"key", "Delete"});
        ASSERT_TRUE(waitForLogLines(std::string("Info : Removed ") + label + " from the local data", 1))
            << run->stderrText();
    }
    for (int i = 0; i < 2; ++i) {
        doubleClick(localItemX, firstLocalItemY);
        ASSERT_TRUE(waitForLogLines("Info : Clicked (0): 0;", 2 + i)) << run->stderrText();
    }
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Got file: "), 2) << run->stderrText();
    EXPECT_EQ(countOccurrences(run->stderrText(), "assert"), 0) << run->stderrText();
    closeCleanly();
}

// Each refused file is named in the status line with the reason, and none is listed: files that are not what
// their names say, a grid with no finite extent, and files that lie beside the world only (placemarks in
// Ljubljana, some 57 km west of the demo world, and a model 300 km away).
TEST_F(PanelsEndToEnd, ARefusedImportSaysWhyInTheStatusLine) {
    const Coords::WGS84 ljubljana(14.5058, 46.0569);
    const Coords::GaussKr world = Coords::GaussKr(519870, 80660);
    const struct {
        const char* file;
        std::function<bool(const std::string&)> write;
        const char* reason;
    } refused[] = {
        {"random.kml",
         [](const std::string& p) { return writeFile(p, std::string("\x8f\x03kml<\xff\x00\x17 ok", 12)); },
         "it holds no kml element"},
        {"empty.kml", [](const std::string& p) { return writeFile(p, ""); }, "it holds no kml element"},
        {"other.kml", [](const std::string& p) { return writeFile(p, "<?xml version=\"1.0\"?><doc><a/></doc>\n"); },
         "it holds no kml element"},
        {"words.grd", [](const std::string& p) { return writeFile(p, std::string(80, 'w')); },
         "GRD file header does not begin with the correct ID"},
        {"nan.grd", [](const std::string& p) { return writeGridFile(p, NAN, 80000, 1); },
         "GRD file header has no finite extent"},
        {"picture.ive", [](const std::string& p) { return writeFile(p, pngBytes()); },
         "it is not a model that can be read"},
        {"ljubljana.kml",
         [&](const std::string& p) {
             return writeFile(p, kmlPoints({ljubljana, ljubljana}));
         },
         "it lies outside the world"},
        {"far.osgt",
         [&](const std::string& p) { return writeBallModel(p, osg::Vec3(world.x + 300000, world.y, 300), "far"); },
         "it lies outside the world"},
    };
    std::vector<std::string> answers;
    for (const auto& r : refused) {
        ASSERT_TRUE(r.write(temp.file(r.file))) << r.file;
        answers.push_back(temp.file(r.file));
    }
    ASSERT_NO_FATAL_FAILURE(startAnswering(answers));
    ASSERT_TRUE(waitForStatus(false, 40)) << statusInk(shot);
    const int text = statusInk(shot) + 40;

    int asked = 0;
    for (const auto& r : refused) {
        doubleClick(localItemX, firstLocalItemY);  // "Add new item...", as nothing is listed
        ASSERT_TRUE(waitForLogLines("Info : Clicked (0): 0;", ++asked)) << run->stderrText();
        EXPECT_TRUE(statusSaid(std::string("Cannot import ") + r.file + ": " + r.reason)) << run->stderrText();
        EXPECT_TRUE(waitForStatus(true, text)) << r.file << " ink " << statusInk(shot);
    }
    // Nothing was listed: every double click found "Add new item..." in the first row.
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Clicked (0): 0;"), asked) << run->stderrText();
    screen.requestClose(window);
    EXPECT_EQ(run->process.wait(exitTimeout), 0);
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "FATAL"), 0) << run->stderrText();
}

// Shapefiles whose reader crashed or took gigabytes (a part index beyond the points, 2 x 10^8 points declared in a
// few bytes, a multipatch declaring as many) are refused one after the other through "Add new item...": the viewer
// stays up and small, and the status line names each file.
TEST_F(PanelsEndToEnd, HostileShapefilesAreRefusedAndTheViewerStaysSmall) {
    std::vector<std::string> names, answers;
    for (const auto& [what, bytes] : hostileShapefiles()) {
        names.push_back("hostile" + std::to_string(names.size()) + ".shp");
        answers.push_back(temp.file(names.back()));
        ASSERT_TRUE(writeFile(answers.back(), bytes)) << what;
    }
    ASSERT_NO_FATAL_FAILURE(startAnswering(answers));
    for (size_t i = 0; i < names.size(); ++i) {
        doubleClick(localItemX, firstLocalItemY);  // "Add new item...", as nothing is listed
        ASSERT_TRUE(waitForLogLines("Warning : Cannot import " + answers[i] + ": ", 1, importTimeout))
            << run->stderrText();
        EXPECT_TRUE(statusSaid("Cannot import " + names[i] + ": ")) << run->stderrText();
    }
    EXPECT_TRUE(run->process.running());
    EXPECT_LT(run->process.peakMemoryKb(), peakMemoryBoundKb);
    const std::string err = closeWindow();
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
}

// What is wrong with a start track is said in the status line in place of the welcome text.
TEST_F(PanelsEndToEnd, StartTrackProblemsShowInTheStatusLine) {
    const Coords::WGS84 west = Coords::GaussKr(519870 - 60000, 80660).toWGS84();
    const std::string gpx = "<gpx><trk><trkseg>";
    const struct {
        const char* file;
        std::string text;
        const char* status;
    } cases[] = {
        {"north.gpx", gpx + "<trkpt lat=\"91\" lon=\"14.5\"/></trkseg></trk></gpx>",
         "The start track north.gpx: points outside the projection skipped: 1"},
        {"broken.gpx", gpx, "The start track broken.gpx cannot be read: it is not a GPX file"},
        {"west.gpx",
         gpx + "<trkpt lat=\"" + std::to_string(west.latit) + "\" lon=\"" + std::to_string(west.longit) +
             "\"/></trkseg></trk></gpx>",
         "The start track west.gpx has no point in the world; starting at the default point"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(temp.file(c.file), c.text));
        ASSERT_NO_FATAL_FAILURE(launch(demoWorld().path, {"--start-track", temp.file(c.file)}));
        EXPECT_TRUE(statusSaid(c.status)) << run->stderrText();
        EXPECT_TRUE(waitForStatus(true, 40)) << c.file << " ink " << statusInk(shot);
        EXPECT_EQ(countOccurrences(run->stderrText(), "This is a status message"), 0) << c.file;
        screen.requestClose(window);
        EXPECT_EQ(run->process.wait(exitTimeout), 0) << c.file;
        EXPECT_EQ(countLinesStartingWith(run->stderrText(), "FATAL"), 0) << run->stderrText();
    }
}

// More imports than the list shows, all made from the keyboard after one click on the list, as a user goes on
// once the list has the keys: the list keeps them after each import and deletion, scrolls, and every row stays
// reachable, "Add new item..." below the imports too. In a small window the lists shrink and the flood-data panel
// stays whole.
TEST_F(PanelsEndToEnd, EveryLocalDataRowStaysReachable) {
    constexpr int imports = 12, deletions = 3;
    std::vector<std::string> names;
    for (int i = 0; i < imports; ++i) names.push_back("k" + std::to_string(10 + i) + ".kml");
    ASSERT_NO_FATAL_FAILURE(startAnswering(demoKmlCopies(names)));
    click(localItemX, firstLocalItemY);  // "Add new item...", the only row
    for (int i = 0; i < imports; ++i) {
        xdotool({"key", "End", "Return"});
        ASSERT_TRUE(waitForLogLines("Info : Clicked (" + std::to_string(i) + "): 0;", 1)) << run->stderrText();
        ASSERT_TRUE(waitForLogLines("Info : Successfully imported KML.", i + 1)) << run->stderrText();
    }

    // A window above the view closes with the pointer over it, as the file dialog does where the user chose the
    // file with the mouse: the list keeps the keys.
    const Region view = viewRegion(shot);
    const unsigned long dialog = screen.cover(window, view.x0 + 50, 50, 400, 300);
    ASSERT_NE(dialog, 0u);
    screen.closeCover(dialog);

    // The oldest import, at the bottom of the scrolled list, is flown to; "Add new item..." follows it.
    int flights = flightsDone();
    xdotool({"key", "End", "Up", "Return"});
    // The second line of that row: the first was the press on "Add new item..." for the last import.
    ASSERT_TRUE(waitForLogLines("Info : Clicked (" + std::to_string(imports - 1) + "): ", 2)) << run->stderrText();
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Clicked (" + std::to_string(imports - 1) + "): 0;"), 1)
        << run->stderrText();
    ASSERT_TRUE(waitForLogLines("Info : anim done", flights + 1)) << run->stderrText();

    // The newest imports deleted from the top, one Delete each.
    xdotool({"key", "Home"});
    for (int i = 0; i < deletions; ++i) {
        xdotool({"key", "Delete"});
        ASSERT_TRUE(waitForLogLines("Info : Removed " + names[imports - 1 - i] + " from the local data", 1))
            << run->stderrText();
    }
    xdotool({"key", "End", "Return"});
    const std::string addNewRow = std::to_string(imports - deletions);
    ASSERT_TRUE(waitForLogLines("Info : Clicked (" + addNewRow + "): 0;", 1)) << run->stderrText();

    // The flood-data panel keeps its height at the bottom of the column, the lists above it shrink.
    ASSERT_TRUE(screen.capture(window, shot));
    const int sectionFromBottom = shot.height - sectionChoiceY;
    constexpr int smallHeight = 380;
    xdotool({"windowsize", "--sync", std::to_string(window), "560", std::to_string(smallHeight)});
    // The check box "Relativne visine" and its label at the bottom of the left column: dark ink on the window's
    // grey, not on the white rows of a list cut there.
    const auto relativeShown = [&](const Screenshot& s) {
        const Region bottom{0, s.height - 30, 190, s.height};
        const int area = (bottom.x1 - bottom.x0) * (bottom.y1 - bottom.y0);
        const int white =
            countPixels(s, bottom, [](const unsigned char* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; });
        const int ink =
            countPixels(s, bottom, [](const unsigned char* p) { return p[0] < 80 && p[1] < 80 && p[2] < 80; });
        return s.height == smallHeight && white < area / 4 && ink > 40;
    };
    EXPECT_TRUE(waitForShot(relativeShown)) << shot.width << " x " << shot.height;
    // The shrunk list still reaches its last row, and the panel's section choice works: the camera flies to the
    // section's surface.
    xdotool({"key", "End", "Return"});
    ASSERT_TRUE(waitForLogLines("Info : Clicked (" + addNewRow + "): 0;", 2)) << run->stderrText();
    flights = flightsDone();
    wheel(choiceX, smallHeight - sectionFromBottom, 5, 2);  // "Mali_graben-cel-1D"
    ASSERT_TRUE(waitForLogLines("Info : anim done", flights + 1)) << run->stderrText();
    closeCleanly();
}

namespace {

// The lines of a log that begin with prefix, without it.
std::vector<std::string> linesAfter(const std::string& log, const std::string& prefix) {
    std::vector<std::string> found;
    for (size_t at = 0; at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        if (log.compare(at, prefix.size(), prefix) == 0)
            found.push_back(log.substr(at + prefix.size(), end - at - prefix.size()));
        at = end + 1;
    }
    return found;
}

}  // namespace

// A few hundred actions on the left column drawn from a seed (printed; OMVI_TEST_SEED replays another): imports of
// good and bad files, selections, deletions, double clicks on rows, layers checked and unchecked, flood sections
// and ranges chosen. The viewer stays up without an assertion, every ERROR names a bad file it was given, every
// deletion removes the import the test expects in that row, and at the end the list holds exactly the imports
// made minus those deleted.
TEST_F(PanelsEndToEnd, RandomActionsKeepTheListTrueAndTheViewerUp) {
    constexpr int actions = 200;
    // Imports beyond these rows would need scrolling to click.
    constexpr size_t shownImports = 7;
    const char* seedText = std::getenv("OMVI_TEST_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 3402u;
    std::cout << "seed " << seed << " (OMVI_TEST_SEED replays it)" << std::endl;
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    std::vector<std::string> bad;
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"bad-random.kml", std::string("\x8f\x03kml<\xff\x00\x17", 8)},
             {"bad-empty.kml", ""},
             {"bad-words.grd", std::string(80, 'w')},
             {"bad-picture.ive", pngBytes()}}) {
        bad.push_back(temp.file(name));
        ASSERT_TRUE(writeFile(bad.back(), bytes));
    }

    // The plan: each action with what the viewer must log, the list as the test expects it, the dialog's answers.
    enum Kind { ImportGood, ImportBad, Select, Delete, FlyTo, Layer, Section, Range };
    struct Action {
        Kind kind;
        int row = 0;
    };
    std::vector<Action> plan;
    std::vector<std::string> list, answers, removed, goodNames;
    for (int i = 0; i < actions; ++i) {
        Action a{static_cast<Kind>(below(Range + 1))};
        const int rows = static_cast<int>(list.size()) + 1;
        if ((a.kind == ImportGood || a.kind == ImportBad) && list.size() >= shownImports) a.kind = Delete;
        if (a.kind == FlyTo && list.empty()) a.kind = Select;
        switch (a.kind) {
            case ImportGood:
                goodNames.push_back("good-" + std::to_string(i) + ".kml");
                answers.push_back(temp.file(goodNames.back()));
                list.insert(list.begin(), goodNames.back());
                break;
            case ImportBad:
                answers.push_back(bad[below(static_cast<int>(bad.size()))]);
                break;
            case Select:
            case Delete:
                a.row = below(rows);
                if (a.kind == Delete && a.row < static_cast<int>(list.size())) {
                    removed.push_back(list[a.row]);
                    list.erase(list.begin() + a.row);
                }
                break;
            case FlyTo:
                a.row = below(static_cast<int>(list.size()));
                break;
            case Layer:
                a.row = below(static_cast<int>(std::size(demoLayerNames)));
                break;
            case Section:
            case Range:
                a.row = 4 + below(2);  // the wheel up or down
                break;
        }
        plan.push_back(a);
    }
    demoKmlCopies(goodNames);
    ASSERT_NO_FATAL_FAILURE(startAnswering(answers));

    std::vector<std::string> shown;  // the list as it stands after the actions so far
    int imported = 0, refusedImports = 0, clicks = 0, deletions = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const Action& a = plan[i];
        const int rowY = firstLocalItemY + a.row * rowHeight;
        // Two clicks at one point within the double-click time are a double click, as for a user: consecutive
        // actions click the rows at points far enough apart.
        const int rowX = localItemX + (i % 2 ? -doubleClickDistance : doubleClickDistance);
        const std::string where = "action " + std::to_string(i) + " of kind " + std::to_string(a.kind) + " at row " +
                                  std::to_string(a.row) + " (seed " + std::to_string(seed) + ")\n";
        switch (a.kind) {
            case ImportGood:
            case ImportBad:
                doubleClick(rowX, firstLocalItemY + static_cast<int>(shown.size()) * rowHeight);
                ASSERT_TRUE(waitForLogLines("Info : Clicked (", ++clicks)) << where << run->stderrText();
                if (a.kind == ImportGood) {
                    ASSERT_TRUE(waitForLogLines("Info : Successfully imported KML.", ++imported))
                        << where << run->stderrText();
                    shown.insert(shown.begin(), "");
                } else {
                    ASSERT_TRUE(waitForLogLines("Warning : Cannot import ", ++refusedImports))
                        << where << run->stderrText();
                }
                break;
            case Select:
                click(rowX, rowY);
                break;
            case Delete:
                click(rowX, rowY);
                xdotool({"key", "Delete"});
                if (a.row < static_cast<int>(shown.size())) {
                    ASSERT_TRUE(waitForLogLines("Info : Removed ", ++deletions)) << where << run->stderrText();
                    shown.erase(shown.begin() + a.row);
                }
                break;
            case FlyTo:
                doubleClick(rowX, rowY);
                ASSERT_TRUE(waitForLogLines("Info : Clicked (" + std::to_string(a.row) + "): ", 1)) << where;
                ASSERT_TRUE(waitForLogLines("Info : Clicked (", ++clicks)) << where;
                break;
            case Layer:
                click(layerCheckX, firstLayerY + a.row * rowHeight);
                break;
            case Section:
                click(choiceX, sectionChoiceY, a.row);
                break;
            case Range:
                click(choiceX, rangeChoiceY, a.row);
                break;
        }
        // A click on another control may hold the pointer for a moment (a choice does after the wheel): the
        // next action waits out the toolkit's double-click time, as a user's hand does.
        if (a.kind == Layer || a.kind == Section || a.kind == Range)
            std::this_thread::sleep_for(std::chrono::milliseconds(doubleClickMs));
        ASSERT_TRUE(run->process.running()) << where;
    }

    // Every row but "Add new item..." deleted from the top: exactly the expected imports, in order.
    for (size_t i = 0; i < list.size(); ++i) {
        click(localItemX + (i % 2 ? -doubleClickDistance : doubleClickDistance), firstLocalItemY);
        xdotool({"key", "Delete"});
        ASSERT_TRUE(waitForLogLines("Info : Removed ", ++deletions)) << run->stderrText();
    }
    removed.insert(removed.end(), list.begin(), list.end());
    const std::string err = run->stderrText();
    std::vector<std::string> expectedLines;
    for (const std::string& r : removed) expectedLines.push_back(r + " from the local data");
    EXPECT_EQ(linesAfter(err, "Info : Removed "), expectedLines) << "seed " << seed;
    // "Add new item..." is then the first row.
    doubleClick(localItemX, firstLocalItemY);
    ASSERT_TRUE(waitForLogLines("Info : Clicked (", ++clicks));
    EXPECT_EQ(linesAfter(run->stderrText(), "Info : Clicked (").back().rfind("0): 0;", 0), 0u);
    EXPECT_EQ(countOccurrences(err, "assert"), 0) << err;
    for (const std::string& line : linesAfter(err, "ERROR : ")) {
        const bool named = std::any_of(bad.begin(), bad.end(),
                                       [&](const std::string& b) { return line.find(b) != std::string::npos; });
        EXPECT_TRUE(named) << "an ERROR the test did not cause: " << line;
    }
    screen.requestClose(window);
    EXPECT_EQ(run->process.wait(exitTimeout), 0) << "seed " << seed;
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "FATAL"), 0) << run->stderrText();
}
