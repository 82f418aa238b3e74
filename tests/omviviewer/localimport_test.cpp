/*
 * Checks importHere end to end on files written into a temporary folder: the kind picked from a
 * name's last four characters, the node returned, what the RecordingLocalScene records (nodes
 * added and status lines) and the Info, Warning and ERROR lines captured from stderr. Helpers
 * write one sample file of each kind over a flat world at height 300, and the fixture captures
 * stderr around each import, so log holds only the latest one. Cases cover every kind succeeding,
 * unreadable and non-regular files, files outside the world, models and scripts that reach beyond
 * their folder, KML partly outside and a shapefile missing its attribute table.
 */
#include "omviviewer/localimport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <osg/Geode>
#include <osg/Geometry>

#include "omvilib/base/coords.h"
#include "omvilib/base/xputils.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/scene/drapedgridsurface.h"
#include "omvilib/world/drapedlayer.h"
#include "support/flat_world.h"
#include "support/hostile_model.h"
#include "support/local_data_files.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/recording_local_scene.h"
#include "support/tempdir.h"
#include "tools/shapefile.h"

namespace {

// One placemark over the middle of the test world, at an absolute height.
bool writeKml(const std::string& path) {
    // GaussKr (1000, 1000) converted to WGS84 and written longitude first, as KML orders it, with
    // nine decimals and a height of 300, the ground of the fixture's flat world.
    const Coords::WGS84 p = Coords::GaussKr(1000, 1000).toWGS84();
    char coordinates[96];
    snprintf(coordinates, sizeof coordinates, "%.9f,%.9f,300", p.longit, p.latit);
    // The name holds a multibyte UTF-8 sequence, as the declared encoding allows.
    return writeFile(path, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Placemark><name>Most \xc4\x8c"
                                       "ez Savo</name><Point><coordinates>") +
                               coordinates + "</coordinates></Point></Placemark></kml>\n");
}

// A line of two points over the test world, written under the name the test gives (extension included).
bool writeShapes(const std::string& path) {
    // Drops the last four characters, the extension in either case, so x/ceste.SHP gives x/ceste;
    // the path must be at least four characters long.
    const std::string base = path.substr(0, path.size() - 4);
    if (!writeShapefile(base, ShapeKind::PolyLine, {{"cesta", {{500, 500}, {700, 600}}}})) return false;
    // A name already ending in lowercase .shp is left as written; any other, such as ceste.SHP,
    // gets the written .shp renamed to it, and that rename must succeed.
    return path == base + ".shp" || std::rename((base + ".shp").c_str(), path.c_str()) == 0;
}

bool writeGrid(const std::string& path) { return writeGridFile(path, 500, 500, 1.5f); }

// The name model is what the check in the per-kind import test looks for on the returned node.
bool writeModel(const std::string& path) { return writeBallModel(path, osg::Vec3(500, 500, 320), "model"); }

// Shapes draped on the terrain as one node, as a shapefile's are.
bool isDrapedLayer(osg::Node* node) {
    // A DrapedLayer whose source holds no primitives does not count, so an import that drew
    // nothing fails the check.
    auto* layer = dynamic_cast<DrapedLayer*>(node);
    return layer != nullptr && !layer->getSource().getPrimitives().empty();
}

// The geode of an imported grid, draped on the terrain or not.

bool isDrapedSurface(osg::Node* node, bool draped) {
    // Needs a geode with at least one drawable; then whether it is a DrapedGridSurface must equal
    // draped, so a plain geode passes only for draped false.
    osg::Geode* geode = node->asGeode();
    if (!geode || geode->getNumDrawables() == 0) return false;
    return (dynamic_cast<DrapedGridSurface*>(geode) != nullptr) == draped;
}

class LocalImportTest : public testing::Test {
protected:
    // Registered before each test's imports so that .grd files can be read.
    void SetUp() override { registerGrd6ReaderWriter(); }

    // Reads the file and finishes its import on this thread, capturing the log.
    osg::ref_ptr<osg::Node> import(const std::string& path) {
        // Each call replaces log, so checks see only the latest import's output.
        testing::internal::CaptureStderr();
        osg::ref_ptr<osg::Node> node = importHere(path, scene);
        log = testing::internal::GetCapturedStderr();
        return node;
    }

    TempDir temp;
    FlatWorld flat{300};
    RecordingLocalScene scene{flat.world.get()};
    std::string log;
};

}  // namespace

// Only the last four characters decide: a.kml.txt ends in .txt and falls to Model, .kml is all
// extension and gives None, as do kml and the empty name.
TEST(LocalFileKind, ByTheLastFourCharactersIgnoringCase) {
    const struct {
        const char* name;
        LocalFileKind kind;
    } cases[] = {
        {"reke.kml", LocalFileKind::Kml},
        {"REKE.KML", LocalFileKind::Kml},
        {"ceste.Shp", LocalFileKind::Shapefile},
        {"r.GRD", LocalFileKind::Grid},
        {"hisa.ive", LocalFileKind::Model},
        {"hisa.osgt", LocalFileKind::Model},
        {"\xc5\xbe"
         "aga.kml",
         LocalFileKind::Kml},
        {"a.kml.txt", LocalFileKind::Model},
        {".kml", LocalFileKind::None},
        {"kml", LocalFileKind::None},
        {"", LocalFileKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(localFileKind(c.name), c.kind) << c.name;
}

// Only a first byte of r or R counts: a name opening with a multibyte letter is not relative, nor
// is the empty name.
TEST(LocalFileKind, GridsNamedWithROrRHoldDepths) {
    const struct {
        const char* name;
        bool relative;
    } cases[] = {{"rel.grd", true},
                 {"Reka.grd", true},
                 {"abs.grd", false},
                 {"\xc5\x98"
                  "eka.grd",
                  false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(isRelativeGridName(c.name), c.relative) << c.name;
}

// Names outside ASCII, under the C locale the tests run in, and extensions in either case.
TEST_F(LocalImportTest, EachKindGoesToItsReaderAndIntoTheLocalGroup) {
    // Each case gives the writer, the Info lines expected on starting and on success, and a check
    // of the node's shape.
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
        const char* importing;
        const char* imported;
        // The two grid cases differ only in the first letter: rGlobine begins with r and must come
        // out draped, the other must not.
        std::function<bool(osg::Node*)> looksRight;
    } cases[] = {
        {"Poplava \xc4\x8d"
         "ez Savo.KML",
         writeKml, "Importing KML file.", "Successfully imported KML.",
         [](osg::Node* n) { return n->asGroup() && n->asGroup()->getNumChildren() > 0; }},
        {"\xc4\x8d"
         "este.SHP",
         writeShapes, "Importing SHP file.", "Successfully imported SHP.", isDrapedLayer},
        {"rGlobine.GRD", writeGrid, "Importing GRD file.", "Successfully imported GRD.",
         [](osg::Node* n) { return isDrapedSurface(n, true); }},
        {"Vi\xc5\xa1ine.grd", writeGrid, "Importing GRD file.", "Successfully imported GRD.",
         [](osg::Node* n) { return isDrapedSurface(n, false); }},
        {"hi\xc5\xa1"
         "a.OSGT",
         writeModel, "Importing other file.", "Successfully imported.",
         [](osg::Node* n) { return n->getName() == "model"; }},
    };
    for (const auto& c : cases) {
        const std::string path = temp.file(c.name);
        ASSERT_TRUE(c.write(path)) << c.name;
        // scene.added carries over from earlier cases, so growth is measured from before; statuses
        // are cleared so only this import's line is compared.
        const int before = scene.added;
        scene.statuses.clear();
        osg::ref_ptr<osg::Node> node = import(path);
        ASSERT_NE(node, nullptr) << c.name << "\n" << log;
        EXPECT_EQ(scene.statuses, std::vector<std::string>{std::string("Imported ") + c.name});
        EXPECT_TRUE(c.looksRight(node.get())) << c.name;
        EXPECT_EQ(scene.added, before + 1) << c.name;
        EXPECT_EQ(scene.nodes.back(), node.get()) << c.name;
        // Exactly one Info line for starting and one for success, and no Warning line at all.
        EXPECT_EQ(countLinesStartingWith(log, std::string("Info : ") + c.importing), 1) << log;
        EXPECT_EQ(countLinesStartingWith(log, std::string("Info : ") + c.imported), 1) << log;
        EXPECT_EQ(countLinesStartingWith(log, "Warning"), 0) << log;
    }
}

// Nothing is added; the log and the status line say which file and why.
TEST_F(LocalImportTest, AnUnreadableFileAddsNothingAndSaysWhy) {
    // bytes makes a writer of fixed text; gridFrom varies only the first number given to
    // writeGridFile, here NAN or -500000.
    const auto bytes = [](const std::string& text) {
        return [text](const std::string& path) { return writeFile(path, text); };
    };
    const auto gridFrom = [](double x) {
        return [x](const std::string& path) { return writeGridFile(path, x, 500, 1); };
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;  // null: no such file
        const char* importing;
        // The why text must appear word for word in both the log and the status line; drugo.kml
        // shows that a kmlx element is not taken for kml.
        const char* why;
    } cases[] = {
        {"prazno.kml", bytes("<kml"), "Importing KML file.", "it holds no kml element"},
        {"nic.kml", bytes(""), "Importing KML file.", "it holds no kml element"},
        {"naklj.kml", bytes(std::string("\x8f\x03kml<\xff\x00\x17 random", 16)), "Importing KML file.",
         "it holds no kml element"},
        {"drugo.kml", bytes("<?xml version=\"1.0\"?><doc><kmlx/></doc>\n"), "Importing KML file.",
         "it holds no kml element"},
        {"\xc5\xa1koda.shp", bytes("not a shapefile"), "Importing SHP file.", "it holds no shapes that can be read"},
        {"rob.grd", bytes("DSBB"), "Importing GRD file.", "GRD file header cannot be read"},
        {"besede.grd", bytes("not a Surfer grid: words, more words and more words, all of them plain text"),
         "Importing GRD file.", "GRD file header does not begin with the correct ID"},
        {"nan.grd", gridFrom(NAN), "Importing GRD file.", "GRD file header has no finite extent"},
        {"slika.ive", bytes(pngBytes()), "Importing other file.", "it is not a model that can be read"},
        {"manjka.ive", nullptr, "Importing other file.", "it cannot be opened"},
        {"dale\xc4\x8d.grd", gridFrom(-500000), "Importing GRD file.", "it lies outside the world"},
    };
    for (const auto& c : cases) {
        const std::string path = temp.file(c.name);
        // A null writer leaves the file absent, as for manjka.ive.
        if (c.write) {
            ASSERT_TRUE(c.write(path)) << c.name;
        }
        scene.statuses.clear();
        EXPECT_EQ(import(path), nullptr) << c.name;
        EXPECT_EQ(scene.added, 0) << c.name;
        EXPECT_EQ(countLinesStartingWith(log, std::string("Info : ") + c.importing), 1) << log;
        // The warning names the full path and the status line only the file name, each followed by
        // the same reason.
        EXPECT_EQ(countLinesStartingWith(log, "Warning : Cannot import " + path + ": " + c.why), 1) << log;
        EXPECT_EQ(scene.statuses, std::vector<std::string>{std::string("Cannot import ") + c.name + ": " + c.why});
    }
}

// A FIFO held the window until something wrote to it, and a folder is no file: neither is read, whatever its name.
TEST_F(LocalImportTest, WhatIsNoRegularFileIsRefusedUnread) {
    // Every kind is tried both as a FIFO and as a folder, each in a fresh TempDir so the name is
    // free.
    for (const char* name : {"tocka.kml", "ceste.shp", "rob.grd", "model.ive"}) {
        for (bool fifo : {true, false}) {
            TempDir dir;
            const std::string path = dir.file(name);
            ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0) << path;
            scene.statuses.clear();
            EXPECT_EQ(import(path), nullptr) << path;
            EXPECT_EQ(scene.added, 0) << path;
            // The whole log must be this one warning: not even the Importing line appears, so the
            // refusal comes before any kind's reader starts.
            EXPECT_EQ(log, "Warning : Cannot import " + path + ": it is not a regular file\n") << path;
            EXPECT_EQ(scene.statuses,
                      std::vector<std::string>{std::string("Cannot import ") + name + ": it is not a regular file"})
                << path;
        }
    }
}

// A file that lies beside the world only, however near, is not listed: placemarks in Ljubljana, some 57 km west of
// a world, and a model 300 km away.
TEST_F(LocalImportTest, AnImportBesideTheWorldIsRefused) {
    const Coords::WGS84 ljubljana(14.5058, 46.0569);
    char coordinates[96];
    // Two points 0.01 degrees of longitude apart, at height 300, with six decimals.
    snprintf(coordinates, sizeof coordinates, "%.6f,%.6f,300 %.6f,%.6f,300", ljubljana.longit, ljubljana.latit,
             ljubljana.longit + 0.01, ljubljana.latit);
    ASSERT_TRUE(writeFile(temp.file("ljubljana.kml"), std::string("<kml><Placemark><LineString><coordinates>") +
                                                          coordinates +
                                                          "</coordinates></LineString></Placemark></kml>"));
    ASSERT_TRUE(writeBallModel(temp.file("dalec.osgt"), osg::Vec3(300000, 500, 320), "model"));
    for (const char* name : {"ljubljana.kml", "dalec.osgt"}) {
        scene.statuses.clear();
        EXPECT_EQ(import(temp.file(name)), nullptr) << name << log;
        EXPECT_EQ(scene.statuses,
                  std::vector<std::string>{std::string("Cannot import ") + name + ": it lies outside the world"});
    }
    // Checked once after both files: neither added a node.
    EXPECT_EQ(scene.added, 0);
}

TEST_F(LocalImportTest, ANameOfFourCharactersImportsNothing) {
    // .kml is exactly four characters, all extension, so it is refused without even a status line,
    // unlike every other failure here.
    EXPECT_EQ(import(temp.file(".kml")), nullptr);
    EXPECT_EQ(scene.added, 0);
    EXPECT_TRUE(scene.statuses.empty());
}

// A user's model that names a script, another server's files, absolute names, a name above its folder and one
// inside an archive: it imports with what lies beside it, and nothing else is read, run or fetched.
TEST_F(LocalImportTest, AModelReadsOnlyWhatLiesBesideIt) {
    // A server that has no replies; it counts connections made to it, which must stay at zero.
    LoopbackHttpServer other(std::vector<LoopbackHttpServer::Reply>{});
    TempDir outside;
    // The model's references point at that server, at a picture in another folder and at a marker
    // path whose existence after the import means the script ran.
    const HostileModel hostile("http://127.0.0.1:" + std::to_string(other.port()), outside.file("outside.png"),
                               outside.file("ran"));
    ASSERT_TRUE(writeFile(outside.file("outside.png"), pngBytes()));
    // Only the model's own files are written beside it; outside.png lives in a different folder.
    for (const auto& [name, bytes] : hostile.files()) ASSERT_TRUE(writeFile(temp.file(name), bytes));

    // The model draws nothing, so it is not listed either.
    osg::ref_ptr<osg::Node> model = import(temp.file(HostileModel::model));
    EXPECT_EQ(scene.statuses, std::vector<std::string>{std::string("Cannot import ") + HostileModel::model +
                                                       ": it holds nothing to show"});
    EXPECT_FALSE(xpPathExists(hostile.marker)) << "the script ran";
    EXPECT_EQ(other.connections(), 0);
    // Each name the model reaches for beyond its folder must be refused exactly once in the log.
    for (const std::string& name : hostile.refusedNames())
        EXPECT_EQ(countOccurrences(log, "ERROR : Refused file '" + name + "'"), 1) << name << "\n" << log;
}

// A file of a reader outside the allow-list is not read at all.
TEST_F(LocalImportTest, AScriptIsNotRead) {
    TempDir outside;
    const std::string marker = outside.file("ran");
    // A Lua script that creates the marker file if anything runs it.
    ASSERT_TRUE(writeFile(temp.file("skripta.lua"), "io.open('" + marker + "', 'w'):close()\n"));
    EXPECT_EQ(import(temp.file("skripta.lua")), nullptr);
    EXPECT_FALSE(xpPathExists(marker));
    EXPECT_EQ(scene.added, 0);
    EXPECT_EQ(countLinesStartingWith(log, "ERROR : Refused file '" + temp.file("skripta.lua") + "'"), 1) << log;
    EXPECT_EQ(scene.statuses,
              std::vector<std::string>{"Cannot import skripta.lua: it is not a model that can be read"});
}

// A KML file with nothing in the world (a public sample elsewhere, or no coordinates at all) is refused with the
// cause; one partly outside is imported with what lies inside, and the status line says how much was left out.
TEST_F(LocalImportTest, KmlOutsideTheWorldIsRefusedAndPartlyOutsideSaysHowMuch) {
    // inside lies in the world, far well outside it.
    const Coords::WGS84 inside = Coords::GaussKr(1000, 1000).toWGS84();
    const Coords::WGS84 far(-122.0822, 37.4222);
    const auto placemark = [](const std::vector<Coords::WGS84>& line) {
        std::string coordinates;
        for (const Coords::WGS84& p : line) {
            char tuple[64];
            // Each tuple ends in a space, which separates tuples within one coordinates element.
            snprintf(tuple, sizeof tuple, "%.9f,%.9f,300 ", p.longit, p.latit);
            coordinates += tuple;
        }
        return "<Placemark><LineString><coordinates>" + coordinates + "</coordinates></LineString></Placemark>";
    };
    const auto kml = [](const std::string& body) { return "<kml><Document>" + body + "</Document></kml>\n"; };
    const struct {
        const char* name;
        std::string text;
        const char* status;
        // deloma holds 2 inside and 3 far coordinates, 5 in all, so its status reads 3 of 5;
        // prazen's placemark has no geometry and gets the no-coordinates reason.
        bool imported;
    } cases[] = {
        {"daleč.kml", kml(placemark({far, far}) + placemark({far})),
         "Cannot import daleč.kml: it lies outside the world", false},
        {"prazen.kml", kml("<Placemark><name>nič</name></Placemark>"),
         "Cannot import prazen.kml: it holds no coordinates", false},
        {"deloma.kml", kml(placemark({inside, inside, far, far}) + placemark({far})),
         "3 of 5 coordinates of deloma.kml lie outside the world", true},
    };
    for (const auto& c : cases) {
        const std::string path = temp.file(c.name);
        ASSERT_TRUE(writeFile(path, c.text));
        scene.statuses.clear();
        osg::ref_ptr<osg::Node> node = import(path);
        // A node comes back only when something lay inside; that case then has two status lines,
        // Imported first and the count second.
        EXPECT_EQ(node != nullptr, c.imported) << c.name << log;
        const std::vector<std::string> statuses =
            c.imported ? std::vector<std::string>{std::string("Imported ") + c.name, c.status}
                       : std::vector<std::string>{c.status};
        EXPECT_EQ(scene.statuses, statuses) << c.name;
        // Only refused files log a Cannot import warning.
        if (!c.imported) {
            EXPECT_EQ(countLinesStartingWith(log, "Warning : Cannot import " + path + ": "), 1) << log;
        }
    }
    // Only the partly outside file adds a node.
    EXPECT_EQ(scene.added, 1);
}

// The scene library draws a shapefile without its attribute table and tells only the console: the user learns it
// from the status line.
TEST_F(LocalImportTest, AShapefileWithoutItsAttributeTableIsImportedAndSaysSo) {
    const std::string path = temp.file("ceste.shp");
    ASSERT_TRUE(writeShapes(path));
    // writeShapes leaves ceste.dbf beside ceste.shp; deleting it leaves the shapes without their
    // attribute table.
    ASSERT_TRUE(xpDeleteFile(temp.file("ceste.dbf")));
    osg::ref_ptr<osg::Node> node = import(path);
    EXPECT_NE(node, nullptr) << log;
    // The log gives the full path and the status line only the file name, both naming the missing
    // ceste.dbf.
    EXPECT_EQ(
        countLinesStartingWith(log, "Warning : Shapefile " + path + " has no attribute table ceste.dbf beside it"), 1)
        << log;
    EXPECT_EQ(scene.statuses,
              (std::vector<std::string>{"Imported ceste.shp", "ceste.shp has no attribute table ceste.dbf beside it"}));
}
