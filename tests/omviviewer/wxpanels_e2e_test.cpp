// The window's side panels driven with the mouse and keyboard, in the real viewer on the demo world.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "loaders/kml/kmlloader.h"
#include "omvilib/coords.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/hostile_model.h"
#include "support/local_data_files.h"
#include "support/log_lines.h"
#include "support/viewer_run.h"
#include "support/viewer_window_test.h"

namespace {

constexpr double logTimeout = 60;
constexpr double importTimeout = 300;
constexpr long peakMemoryBoundKb = 1536L * 1024;
const char* const fileDialogTitle = "Choose a local data file...";
// Time for the file dialog's location bar to complete a typed name.
constexpr int completionSeconds = 2;

// Where the left column's controls are, in window pixels, under the toolkit's default theme and the viewer's
// default view size: the check box of the first layer, the first row of the local data list, the two choices of
// the flood-data panel and its check box. Rows of both lists are 23 pixels apart.
constexpr int layerCheckX = 13, firstLayerY = 29, rowHeight = 23;
constexpr int localItemX = 38, firstLocalItemY = 249;
constexpr int choiceX = 94, sectionChoiceY = 487, rangeChoiceY = 566;
constexpr int relativeX = 11, relativeY = 628;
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

    void doubleClick(int x, int y) { click(x, y, 1, 2); }
    // The wheel over a choice moves its selection: 4 up, 5 down.
    void wheel(int x, int y, int button, int steps) {
        for (int i = 0; i < steps; ++i) click(x, y, button);
    }

    int flightsDone() { return countLinesStartingWith(run->stderrText(), "Info : anim done"); }

    // Chooses a file through "Add new item..." (the first row while nothing is listed) and the file dialog.
    void importThroughDialog(const std::string& path, int addNewRow = 0) {
        doubleClick(localItemX, firstLocalItemY + addNewRow * rowHeight);
        const unsigned long dialog = screen.waitForWindow(fileDialogTitle, windowTimeout, run->process.getPid());
        ASSERT_NE(dialog, 0u);
        const std::string dialogId = std::to_string(dialog);
        xdotool({"windowfocus", "--sync", dialogId});
        xdotool({"key", "--window", dialogId, "ctrl+l"});
        xdotool({"type", "--delay", "20", path});
        xdotool({"key", "Return"});
    }

    // Waits until the status line shows text (or, with shown false, until it has faded).
    bool waitForStatus(bool shown, int inkOfText) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<long>(logTimeout));
        while (std::chrono::steady_clock::now() < deadline && run->process.running()) {
            if (screen.capture(window, shot) && (statusInk(shot) >= inkOfText) == shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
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

    // The import is the first row: a double click there flies 500 m above it.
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
    const int flights = flightsDone();
    wheel(choiceX, sectionChoiceY, 5, 2);
    ASSERT_TRUE(waitForLogLines("Info : anim done", flights + 1)) << run->stderrText();
    ASSERT_TRUE(refined()) << run->lastLook;
    const Screenshot absolute = shot;

    wheel(choiceX, rangeChoiceY, 5, 1);  // "95-100": deeper water
    ASSERT_TRUE(refined()) << run->lastLook;
    const Screenshot deeper = shot;

    click(relativeX, relativeY);  // depths draped on the terrain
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
    for (const auto& i : imports) ASSERT_TRUE(writeFile(temp.file(i.file), kmlPointGrid(village, i.points)));
    ASSERT_NO_FATAL_FAILURE(start());
    int row = 0;
    for (const auto& i : imports) {
        SCOPED_TRACE(i.file);
        const long before = run->process.residentMemoryKb();
        ASSERT_NO_FATAL_FAILURE(importThroughDialog(temp.file(i.file), row++));
        const auto chosen = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForLogLines("Info : Successfully imported KML.", row, importTimeout)) << run->stderrText();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - chosen;
        const long after = run->process.residentMemoryKb();
        std::cout << i.file << ": " << i.points << " points imported in " << took.count() << " s; resident memory "
                  << before / 1024 << " MB before the import, " << after / 1024 << " MB after it" << std::endl;
        EXPECT_LT(run->process.peakMemoryKb(), peakMemoryBoundKb);
        const std::string error = "ERROR : KML file " + temp.file(i.file) + " holds more than ";
        EXPECT_EQ(countOccurrences(run->stderrText(), error), i.bounded ? 1 : 0) << run->stderrText();
    }
    EXPECT_TRUE(run->process.running());
    const std::string err = closeWindow();
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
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
    ASSERT_NO_FATAL_FAILURE(start());
    // The welcome text has faded: the status line is empty.
    ASSERT_TRUE(waitForStatus(false, 40)) << statusInk(shot);
    const int quiet = statusInk(shot);
    const int text = quiet + 40;

    const struct {
        const char* file;
        const char* cause;  // after the path in the Warning
    } refused[] = {
        {"outside.kml", ": it lies outside the world"},
        {"noise.kml", ""},
        {"picture.ive", ""},
        {"words.grd", ""},
    };
    for (const auto& r : refused) {
        const std::string warning = "Warning : Cannot import " + temp.file(r.file) + r.cause + "\n";
        ASSERT_NO_FATAL_FAILURE(importThroughDialog(temp.file(r.file)));
        ASSERT_TRUE(waitForLogLines("Info : Got file: " + temp.file(r.file), 1)) << run->stderrText();
        EXPECT_TRUE(waitForStatus(true, text)) << r.file << " ink " << statusInk(shot);
        EXPECT_NE(run->stderrText().find(warning), std::string::npos) << r.file << "\n" << run->stderrText();
        ASSERT_TRUE(waitForStatus(false, text)) << r.file;
    }
    // Nothing was listed: every double click on the first row found "Add new item...".
    EXPECT_EQ(countLinesStartingWith(run->stderrText(), "Info : Clicked (0): 0;"), 4) << run->stderrText();

    ASSERT_NO_FATAL_FAILURE(importThroughDialog(temp.file("partly.kml")));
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
    ASSERT_NO_FATAL_FAILURE(importThroughDialog(temp.file("roads.shp"), 1));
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
