/*
 * Runs the built quadmaker program as a child process on point files written to a temporary
 * directory, then checks its exit status, standard output, standard error and the files it leaves.
 * Each input line gives x, y and a height. The program grids the points at the unit's spacing over
 * a window rounded out to whole quad sizes. It writes one tile per quad-size square, one coarse
 * model over the whole window and pointbase.xy with the settings. Tiles and coarse models are read
 * back as a 16-byte header of four 32-bit integers followed by 32-bit floats.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tempdir.h"

namespace {

// Expected standard error, byte for byte, whenever arguments are refused with status 255.
const char* const usageText =
    "Usage: quadmaker <quad-size> <dest-dir> <source-file> <unit> <coarse-fac> [<startx> <starty> <endx> "
    "<endy>]\n"
    "\n"
    "  quad-size - size of the quad that goes into one file (in metres)\n"
    "  dest-dir - destination directory for quad files\n"
    "  source-file - file containing original scanned points\n"
    "  unit - point grid resolution (in metres)\n"
    "  coarse-fac - the factor by which the resolution should be reduced for the coarse model\n"
    "  startx, starty, endx, endy - reference frame for beginning and end of coordinates (in metres, Gauss-Krueger "
    "coordinates)\n"
    "\n";

// Points over x 2,150 to 4,870 and y 300 to 1,900: one in each of the six tiles that hold data,
// and two in the cell of (3050, 1050), of which the first wins.
const char* const scenarioPoints =
    "2150 300 11\n"
    "4870 1900 12\n"
    "3050 1050 5\n"
    "3060 1070 7\n"
    "2500 1500 13\n"
    "3500 500 14\n"
    "4500 500 15\n"
    "4500 1500 16\n";

// Puts the built quadmaker's path first, so callers pass only the program's own arguments.
ProcessResult runQuadmaker(const std::vector<std::string>& args) {
    std::vector<std::string> argv{builtProgram("quadmaker")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

// Reads the index-th 32-bit integer of the header in the machine's byte order: 0 is the quad size
// in metres, 1 the samples per kilometre, 2 and 3 the corner x and y. memcpy needs no alignment of
// the string's bytes. Callers assert the file size before reading.
int32_t headerField(const std::string& bytes, int index) {
    int32_t v = 0;
    memcpy(&v, bytes.data() + 4 * index, 4);
    return v;
}

// Reads the index-th float after the 16-byte header. Values run column by column: with unit 100 a
// tile column holds 11 values, so index 10 * 11 is the first value of its last column.
float bodyValue(const std::string& bytes, size_t index) {
    float v = 0;
    memcpy(&v, bytes.data() + 16 + 4 * index, 4);
    return v;
}

// True when stat succeeds, for a file or a directory alike.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Every file of a directory by name, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& dir) {
    // Keyed by name in a sorted map, so two maps compare equal only with the same names and the
    // same bytes.
    std::map<std::string, std::string> files;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty map, just like an empty directory.
    if (!d) return files;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // readdir also lists . and .., which are not files the program wrote.
        if (name != "." && name != "..") files[name] = readFile(dir + "/" + name);
    }
    closedir(d);
    return files;
}

// Gives each test a fresh temporary directory with an empty out directory for the program, plus
// the path of points.txt, which stays absent until a test writes it.
class QuadmakerRun : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means no temporary directory was made; a fatal failure in SetUp keeps the
        // test body from running.
        ASSERT_FALSE(dir.path().empty());
        out = dir.file("out");
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        points = dir.file("points.txt");
    }
    TempDir dir;
    std::string out;
    std::string points;
};

// The points span x 2150 to 4870 and y 300 to 1900. With quad size 1000 the window rounds out to
// 2000..5000 by 0..2000, so 4 x 3 = 12 tiles are written. Tiles at x 5000 or y 2000 reach past the
// window except for their first column or row, and no point lies there.
TEST_F(QuadmakerRun, CutsTheAreaIntoTilesCoarseModelAndPointBase) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // The destination is given without its trailing separator.
    const ProcessResult r = runQuadmaker({"1000", out, points, "100", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "Scanning original points dimensions...\nminX 2150.000000 minY 300.000000 maxX 4870.000000 maxY "
              "1900.000000\n"
              "SX 2000.000000 SY 0.000000 EX 5000.000000 EY 2000.000000\n"
              "\n*** Saving settings into pointbase.xy:\n"
              "quadSize=1000.000000\n"
              "xunit=100.000000\n"
              "NaN is really not a number!\n"
              "Allocating 31 lines of 21 floats...\n"
              "Total files written 12, only nans in 6\n"
              "0\n"
              "\n*** Done\n");
    // For a tile at x 5000, only its first column of 11 nodes lies in the window and 110 lie
    // outside. Corner tile 5000-2000 keeps one node, with 120 outside.
    EXPECT_EQ(r.err,
              "*** WARNING: only NANs (in 11, out 110) in file 1000-100-2000-2000\n"
              "*** WARNING: only NANs (in 11, out 110) in file 1000-100-3000-2000\n"
              "*** WARNING: only NANs (in 11, out 110) in file 1000-100-4000-2000\n"
              "*** WARNING: only NANs (in 11, out 110) in file 1000-100-5000-0\n"
              "*** WARNING: only NANs (in 11, out 110) in file 1000-100-5000-1000\n"
              "*** WARNING: only NANs (in 1, out 120) in file 1000-100-5000-2000\n");
    // Six lines with six decimals each: quad size, unit, then the window's SX, SY, EX and EY.
    EXPECT_EQ(readFile(out + "/pointbase.xy"),
              "1000.000000\n100.000000\n2000.000000\n0.000000\n5000.000000\n2000.000000\n");

    // A tile is 11 x 11 floats, 484 bytes: 1000 m at 100 m gives 10 cells, and both closing edges
    // keep their nodes. Header field 1 is 1000 / 100 = 10.
    for (int x = 2000; x <= 5000; x += 1000) {
        for (int y = 0; y <= 2000; y += 1000) {
            const std::string tile =
                readFile(out + "/q-1000-10-" + std::to_string(x) + "-" + std::to_string(y) + ".quad");
            ASSERT_EQ(tile.size(), 16u + 484u) << x << "," << y;
            EXPECT_EQ(headerField(tile, 0), 1000);
            EXPECT_EQ(headerField(tile, 1), 10);
            EXPECT_EQ(headerField(tile, 2), x);
            EXPECT_EQ(headerField(tile, 3), y);
        }
    }
    // The node of (3050, 1050) is the first sample of tile (3000, 1000) and the last column's first of (2000, 1000).
    const std::string tile = readFile(out + "/q-1000-10-3000-1000.quad");
    EXPECT_EQ(bodyValue(tile, 0), 5.0f);
    // Index 10 * 11 skips ten columns of 11 values, reaching (3000, 1000) in the tile starting at
    // x 2000, so shared edge nodes go into both neighbours.
    EXPECT_EQ(bodyValue(readFile(out + "/q-1000-10-2000-1000.quad"), 10 * 11), 5.0f);
    // Index 1 is (3000, 1100), where no point lies, so it stays NaN.
    EXPECT_TRUE(std::isnan(bodyValue(tile, 1)));

    // One square coarse file covers the 3000 m wide window: 3000 / 100 + 1 = 31 nodes a side. With
    // coarse factor 1, field 1 is again 1000 / 100 = 10.
    const std::string coarse = readFile(out + "/q-3000-10-2000-0.quad");
    ASSERT_EQ(coarse.size(), 16u + 31u * 31u * 4u);
    EXPECT_EQ(headerField(coarse, 0), 3000);
    EXPECT_EQ(headerField(coarse, 1), 10);
    EXPECT_EQ(headerField(coarse, 2), 2000);
    EXPECT_EQ(headerField(coarse, 3), 0);
    // Node (10, 10) is x 2000 + 10 x 100 = 3000 and y 1000, the same point as in the tiles.
    EXPECT_EQ(bodyValue(coarse, 10 * 31 + 10), 5.0f);
}

// Coarse factor 2 makes the coarse unit 200 m: 3000 / 200 + 1 = 16 nodes a side, 1000 / 200 = 5 in
// name and header, and (3000, 1000) becomes node (5, 5).
TEST_F(QuadmakerRun, CoarseFactorTakesEveryOtherNode) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // Here the destination ends in a separator, unlike the test above, yet the file names come out
    // the same.
    ASSERT_EQ(runQuadmaker({"1000", out + "/", points, "100", "2"}).exitStatus, 0);
    const std::string coarse = readFile(out + "/q-3000-5-2000-0.quad");
    ASSERT_EQ(coarse.size(), 16u + 16u * 16u * 4u);
    EXPECT_EQ(headerField(coarse, 1), 5);
    EXPECT_EQ(bodyValue(coarse, 5 * 16 + 5), 5.0f);  // node (10, 10)
}

TEST_F(QuadmakerRun, WindowSkipsPointsLeftOfItsStart) {
    // Half a cell left of startx: it must not land in the first column. A point without a finite position is
    // skipped too and does not widen the area.
    ASSERT_TRUE(writeFile(points, "1950 500 1\ninf 500 3\n2050 500 2\n2950 1500 4\n"));
    // An explicit window of 2000,0 to 3000,2000 replaces the one rounded from the points.
    const ProcessResult r = runQuadmaker({"1000", out, points, "100", "1", "2000", "0", "3000", "2000"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("SX 2000.000000 SY 0.000000 EX 3000.000000 EY 2000.000000\n"), std::string::npos);
    const std::string tile = readFile(out + "/q-1000-10-2000-0.quad");
    ASSERT_EQ(tile.size(), 500u);
    // Index 5 is column 0, row 5, that is (2000, 500). It must hold 2 from (2050, 500), not 1 from
    // (1950, 500).
    EXPECT_EQ(bodyValue(tile, 5), 2.0f);
}

// Places 20,000 points on a 4 m lattice over x 100..896 and y 100..496. The window is therefore
// 0..1000 each way, giving 2 x 2 = 4 tiles.
TEST_F(QuadmakerRun, ReportsProgressEveryTenThousandPoints) {
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += std::to_string(100 + i % 200 * 4) + " " + std::to_string(100 + i / 200 * 4) + " 1\n";
    ASSERT_TRUE(writeFile(points, many));
    const ProcessResult r = runQuadmaker({"1000", out, points, "100", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The scan pass and the read pass each report at 10,000 and 20,000 points. Each report opens
    // with a carriage return and ends in spaces, and a newline follows only the last.
    EXPECT_NE(r.out.find("Scanning original points dimensions...\n\rPoints scanned: 10000           \rPoints scanned: "
                         "20000           \nminX 100.000000"),
              std::string::npos);
    EXPECT_NE(r.out.find("\rPoints read: 10000           \rPoints read: 20000           \nTotal files written 4"),
              std::string::npos);
}

// A unit of a fraction of a metre still gives the window's closing edge its node, so neighbouring tiles share it.
TEST_F(QuadmakerRun, FractionalUnitKeepsTheClosingEdge) {
    // An 81 x 81 lattice at 12.5 m spacing over 0..1000 m both ways, every height 7.
    std::string lattice;
    for (int i = 0; i <= 80; ++i)
        for (int j = 0; j <= 80; ++j) lattice += std::to_string(i * 12.5) + " " + std::to_string(j * 12.5) + " 7\n";
    ASSERT_TRUE(writeFile(points, lattice));
    const ProcessResult r = runQuadmaker({"1000", out, points, "12.5", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // 1000 / 12.5 = 80 cells, hence 81 nodes each way, including the closing edge at 1000 m.
    EXPECT_NE(r.out.find("Allocating 81 lines of 81 floats...\n"), std::string::npos);
    const std::string tile = readFile(out + "/q-1000-80-0-0.quad");
    ASSERT_EQ(tile.size(), 16u + 81u * 81u * 4u);
    // The last index, 81 * 81 - 1, is the node at (1000, 1000), which must hold 7 rather than NaN.
    EXPECT_EQ(bodyValue(tile, 81 * 81 - 1), 7.0f);
}

TEST_F(QuadmakerRun, ReplacesTilesOfTheSameName) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // A 2000-byte file at a tile's name must end as the 500-byte tile, without its old tail.
    ASSERT_TRUE(writeFile(out + "/q-1000-10-3000-1000.quad", std::string(2000, 'x')));
    ASSERT_EQ(runQuadmaker({"1000", out, points, "100", "1"}).exitStatus, 0);
    EXPECT_EQ(readFile(out + "/q-1000-10-3000-1000.quad").size(), 500u);
}

TEST_F(QuadmakerRun, LongDestinationPathsAreUsedWhole) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // Six nested directories of 60 letters each push the destination past 300 characters.
    std::string deep = out;
    for (int i = 0; i < 6; ++i) {
        deep += "/" + std::string(60, char('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_GT(deep.size(), 300u);
    const ProcessResult r = runQuadmaker({"1000", deep, points, "100", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The sizes 500 for a tile, 16 + 31 x 31 x 4 = 3860 for the coarse model and 68 for the six
    // lines of pointbase.xy show that each file was written whole at the full path.
    EXPECT_EQ(readFile(deep + "/q-1000-10-4000-1000.quad").size(), 500u);
    EXPECT_EQ(readFile(deep + "/q-3000-10-2000-0.quad").size(), 3860u);
    EXPECT_EQ(readFile(deep + "/pointbase.xy").size(), 68u);
}

TEST_F(QuadmakerRun, ArgumentCounts) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // The nine accepted arguments plus one extra; each case passes the first count of them.
    const std::vector<std::string> all{"1000", out, points, "100", "1", "0", "0", "1000000", "1000000", "extra"};
    const struct {
        size_t count;
        int status;
    } cases[] = {{0, 255}, {1, 255}, {4, 255}, {5, 0}, {6, 255}, {7, 255}, {8, 255}, {9, 0}, {10, 0}};
    for (const auto& c : cases) {
        const ProcessResult r = runQuadmaker(std::vector<std::string>(all.begin(), all.begin() + c.count));
        EXPECT_EQ(r.exitStatus, c.status) << c.count << " arguments";
        if (c.status == 255) {
            EXPECT_EQ(r.err, usageText) << c.count << " arguments";
        }
    }
}

TEST_F(QuadmakerRun, ValuesBeyondTheLimitsGetTheUsage) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // Each case breaks one value: a unit or quad size below the accepted range, a zero or
    // fractional coarse factor, text that is not wholly a number, NaN, an empty string, 1e30, or a
    // factor one past the largest 32-bit int.
    const struct {
        const char* quadSize;
        const char* unit;
        const char* coarseFac;
    } cases[] = {{"1000", "0.5", "1"},   {"50", "100", "1"},   {"1000", "100", "0"},         {"nan", "100", "1"},
                 {"1000", "x", "1"},     {"1e30", "100", "1"}, {"1000m", "100", "1"},        {"1000", "100", "3x"},
                 {"1000", "100", "1.5"}, {"1000", "100", ""},  {"1000", "100", "2147483648"}};
    for (const auto& c : cases) {
        const ProcessResult r = runQuadmaker({c.quadSize, out, points, c.unit, c.coarseFac});
        EXPECT_EQ(r.exitStatus, 255) << c.quadSize << " " << c.unit << " " << c.coarseFac;
        EXPECT_EQ(r.err, usageText);
    }
    // The argument checks come before any file is written, across all eleven runs.
    EXPECT_FALSE(exists(out + "/pointbase.xy"));
}

// A file that cannot be created ends the run with the status of its kind; files written before it stay.
TEST_F(QuadmakerRun, FilesThatCannotBeCreated) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    const struct {
        const char* blocked;  // a directory in the way of this file
        int status;
        const char* message;
    } cases[] = {{"q-1000-10-3000-1000.quad", 252, "Failed to create quad file.\n"},
                 {"q-3000-10-2000-0.quad", 251, "Failed to open coarse model file...\n"}};
    for (const auto& c : cases) {
        // Each case gets its own destination with a directory at the blocked file's name, so
        // opening that name for writing fails.
        const std::string dest = dir.file(c.blocked + std::string(".dest"));
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dest + "/" + c.blocked).c_str(), 0755), 0);
        const ProcessResult r = runQuadmaker({"1000", dest, points, "100", "1"});
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        // The failure message is the last thing on standard error, after any NaN warnings.
        EXPECT_EQ(r.err.substr(r.err.size() - strlen(c.message)), c.message);
        EXPECT_NE(r.out.find("\nFailed opening file '" + dest + "/" + c.blocked + "' for writing!\n"),
                  std::string::npos)
            << r.out;
        // Tile (2000, 0) was written before the failure and stays.
        EXPECT_EQ(readFile(dest + "/q-1000-10-2000-0.quad").size(), 500u);
    }
    // Without its destination directory the run goes on without pointbase.xy and fails at the first tile.
    const ProcessResult r = runQuadmaker({"1000", dir.file("missing"), points, "100", "1"});
    // The failed pointbase.xy is only reported on standard output. The status and standard error
    // come from the tile failure alone.
    EXPECT_EQ(r.exitStatus, 252);
    EXPECT_NE(r.out.find("\nFailed opening pointbase.xy file for writing!\n"), std::string::npos);
    EXPECT_EQ(r.err, "Failed to create quad file.\n");
}

TEST_F(QuadmakerRun, MissingPointFile) {
    // points.txt was never written, so the system's error text ends the message on standard
    // output.
    const ProcessResult r = runQuadmaker({"1000", out, points, "100", "1"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "Failed opening file " + points + " for reading: No such file or directory.\n");
}

// Inputs that would otherwise allocate nothing or far too much: refused before anything is written.
TEST_F(QuadmakerRun, RefusesWhatCannotBeGridded) {
    // The cases in order: an empty file, a file with no readable point, a window past every point,
    // and a single point whose rounded window is 2000..2000 by 0..0. Then a unit-1 grid over
    // 0..1,000,000 m, which is 1,000,001 nodes a side, and a coarse model 10,000,000 m wide.
    const struct {
        const char* points;
        const char* unit;
        std::vector<std::string> window;
        const char* message;
    } cases[] = {
        {"", "100", {}, "No point could be read from file "},
        {"x 1 2\n", "100", {}, "No point could be read from file "},
        {"2150 300 1\n", "100", {"5000", "5000", "9000", "9000"}, "The window holds no grid cell"},
        {"2000 0 1\n", "100", {}, "The window holds no grid cell"},
        {"0 0 1\n999999 999999 2\n",
         "1",
         {},
         "Refusing the grid of 1000001 x 1000001 values: too large to allocate.\n"},
        {"0 0 1\n10000000 1000 2\n",
         "1000",
         {"0", "0", "10000000", "1000"},
         "Refusing the coarse model of 10000000 m: a tile header cannot describe an area this wide.\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(points, c.points));
        std::vector<std::string> args{"1000", out, points, c.unit, "1"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        const ProcessResult r = runQuadmaker(args);
        EXPECT_EQ(r.exitStatus, 255) << c.points;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Neither the closing message nor pointbase.xy may appear, as the refusal comes first.
        EXPECT_EQ(r.out.find("*** Done"), std::string::npos);
        EXPECT_FALSE(exists(out + "/pointbase.xy")) << c.points;
    }
}

// The working factors are those whose coarse unit divides 1000 m; for unit 100 these are the
// divisors of 1000 / 100 = 10, namely 1, 2, 5 and 10.
std::string coarseFactorRefusal(const char* factor, const char* coarseUnit, const char* unit, const char* working) {
    return std::string("Refusing the coarse factor ") + factor +
           ": the coarse unit (coarse factor x unit = " + coarseUnit +
           " m) does not divide 1000 m into whole cells, so the coarse model's data would not lie where its header "
           "says. Coarse factors that work with the unit " +
           unit + " m: " + working + ".\n";
}

// The step named is the smallest whole number of metres that is a multiple of the coarse unit, for
// example 25 m for 12.5 m.
std::string quadSizeRefusal(const char* size, const char* coarseUnit, const char* multiple) {
    return std::string("Refusing the quad size ") + size +
           " m: a tile must be a whole number of metres below 10000000 and a whole multiple of the coarse unit "
           "(coarse factor x unit = " +
           coarseUnit +
           " m), so that its corner and heights lie where its header says. Quad sizes that work are multiples of " +
           multiple + " m, such as 1000 m.\n";
}

// A header counts whole metres and samples per kilometre: sizes it cannot describe are refused before anything is
// read or written, rather than written with data that lies elsewhere than the header says.
TEST_F(QuadmakerRun, RefusesSizesTheHeadersCannotDescribe) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // Numbers are printed to six significant digits, so 2147483647 x 100 shows as 2.14748e+11 and
    // 10000000 as 1e+07. 1050 is no multiple of 100, and 500 no multiple of the coarse unit 100 x
    // 10 = 1000.
    const struct {
        const char* quadSize;
        const char* unit;
        const char* coarseFac;
        std::string err;
    } cases[] = {
        {"1000", "10", "3", coarseFactorRefusal("3", "30", "10", "1, 2, 4, 5, 10, 20, 25, 50 or 100")},
        {"1000", "100", "3", coarseFactorRefusal("3", "300", "100", "1, 2, 5 or 10")},
        {"1000", "100", "200", coarseFactorRefusal("200", "20000", "100", "1, 2, 5 or 10")},
        {"1000", "100", "2147483647", coarseFactorRefusal("2147483647", "2.14748e+11", "100", "1, 2, 5 or 10")},
        {"1000", "12.5", "3", coarseFactorRefusal("3", "37.5", "12.5", "1, 2, 4, 5, 8, 10, 16, 20, 40 or 80")},
        {"1000.5", "100", "1", quadSizeRefusal("1000.5", "100", "100")},
        {"1050", "100", "1", quadSizeRefusal("1050", "100", "100")},
        {"500", "100", "10", quadSizeRefusal("500", "1000", "1000")},
        {"1012.5", "12.5", "1", quadSizeRefusal("1012.5", "12.5", "25")},
        {"10000000", "1000", "1", quadSizeRefusal("1e+07", "1000", "1000")},
    };
    for (const auto& c : cases) {
        const ProcessResult r = runQuadmaker({c.quadSize, out, points, c.unit, c.coarseFac});
        EXPECT_EQ(r.exitStatus, 255) << c.quadSize << " " << c.unit << " " << c.coarseFac;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // The directory must stay empty, without even pointbase.xy.
        EXPECT_TRUE(filesIn(out).empty()) << c.quadSize << " " << c.unit << " " << c.coarseFac;
    }
}

// Sizes that fit: every file's header describes its body, as quadstat reads it.
TEST_F(QuadmakerRun, CoarseModelsAgreeWithTheirHeaders) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // Over the 3000 m window, coarse units of 1000, 200 and 100 m give 3 + 1, 15 + 1 and 30 + 1
    // nodes a side, and 1000 divided by each gives 1, 5 and 10 in the names.
    const struct {
        const char* quadSize;
        const char* unit;
        const char* coarseFac;
        const char* coarseName;
        size_t side;
    } cases[] = {
        {"1000", "100", "10", "q-3000-1-2000-0.quad", 4},
        {"1000", "50", "4", "q-3000-5-2000-0.quad", 16},
        {"500", "12.5", "8", "q-3000-10-2000-0.quad", 31},
    };
    for (const auto& c : cases) {
        const std::string dest = dir.file(std::string("fit-") + c.quadSize + "-" + c.unit + "-" + c.coarseFac);
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        const ProcessResult r = runQuadmaker({c.quadSize, dest, points, c.unit, c.coarseFac});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(readFile(dest + "/" + c.coarseName).size(), 16 + c.side * c.side * 4) << c.coarseName;
        for (const auto& [name, bytes] : filesIn(dest)) {
            // pointbase.xy is text, not a tile, so quadstat does not read it.
            if (name == "pointbase.xy") continue;
            const ProcessResult stat = runProcess({builtProgram("quadstat"), dest + "/" + name});
            EXPECT_EQ(stat.exitStatus, 0) << name << "\n" << stat.out;
        }
    }
}

// Writing a file that is the source, or a link to it, would empty the points before the second pass reads them.
TEST_F(QuadmakerRun, NeverWritesOverItsSource) {
    const struct {
        const char* output;  // in the destination directory
        bool viaLink;        // the output is a link to the source, not the source itself
        int status;
        const char* tail;
    } cases[] = {
        {"pointbase.xy", false, 255, "Failed to write pointbase.xy.\n"},
        {"q-1000-10-3000-1000.quad", false, 252, "Failed to create quad file.\n"},
        {"q-3000-10-2000-0.quad", true, 251, "Failed to open coarse model file...\n"},
    };
    for (const auto& c : cases) {
        const std::string dest = dir.file(std::string("over-") + c.output);
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        const std::string output = dest + "/" + c.output;
        // Without a link, the source itself sits at the output path; with one, points.txt stays
        // put and the output path is a symbolic link to it.
        std::string source = output;
        if (c.viaLink) {
            source = points;
            ASSERT_EQ(symlink(points.c_str(), output.c_str()), 0);
        }
        ASSERT_TRUE(writeFile(source, scenarioPoints));
        const ProcessResult r = runQuadmaker({"1000", dest, source, "100", "1"});
        EXPECT_EQ(r.exitStatus, c.status) << c.output;
        // The refusal names the output and the source as given, and the failure message of that
        // kind of file follows it directly.
        const std::string refusal = "Refusing to write " + output + " over the source file " + source + ".\n" + c.tail;
        ASSERT_GE(r.err.size(), refusal.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - refusal.size()), refusal);
        // The source must still hold the original points after the refusal.
        EXPECT_EQ(readFile(source), scenarioPoints) << c.output;
    }
}

// A full disk is simulated with a file size limit of one 512-byte block (the signal it raises is ignored,
// so writes fail with an error instead).
ProcessResult runWithFileSizeLimit(const std::vector<std::string>& args) {
    // In sh -c the first argument after the script becomes $0, so exec runs quadmaker with the
    // rest as "$@". The status returned is quadmaker's, not the shell's.
    std::vector<std::string> argv{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                  builtProgram("quadmaker")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

TEST_F(QuadmakerRun, FailedWritesAreErrors) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // With unit 100 a tile is 500 bytes and fits under 512, but the 3860-byte coarse model does
    // not (254). With unit 50 a tile is 16 + 21 x 21 x 4 = 1780 bytes, so writing tiles already
    // fails (253).
    const struct {
        const char* unit;
        int status;
        const char* message;
    } cases[] = {{"100", 254, "Failed to write coarse model.\n"}, {"50", 253, "Failed to write quad file.\n"}};
    for (const auto& c : cases) {
        const ProcessResult r = runWithFileSizeLimit({"1000", out, points, c.unit, "1"});
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - strlen(c.message)), c.message);
        // No run may report completion after a failed write.
        EXPECT_EQ(r.out.find("*** Done"), std::string::npos);
    }
}

// Point files as scanners and GIS exports write them give the same tiles as the plain file, and whatever was
// skipped is reported by line.
TEST_F(QuadmakerRun, PointFilesAsScannersWriteThem) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    const std::string plain = dir.file("plain");
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    ASSERT_EQ(runQuadmaker({"1000", plain, points, "100", "1"}).exitStatus, 0);
    const std::map<std::string, std::string> want = filesIn(plain);
    // 12 tiles, the coarse model and pointbase.xy.
    ASSERT_EQ(want.size(), 14u);

    // Copies each scenario line with a fourth column of 42 added before its newline.
    std::string fourColumns;
    for (const char* line = scenarioPoints; *line;) {
        const char* feed = strchr(line, '\n');
        fourColumns += std::string(line, feed) + " 42\n";
        line = feed + 1;
    }
    const std::string scenario = scenarioPoints;
    const struct {
        const char* name;
        std::string source;  // empty: the points come through a pipe on standard input
        std::string bytes;
        std::string note;  // on standard error, besides the warnings of the plain run
    } cases[] = {
        {"pipe", "", scenario, ""},
        {"four columns", points, fourColumns, ""},
        {"bad lines mid-file", points,
         "x y z\n" + scenario.substr(0, 25) + "3000 1000\n\n" + scenario.substr(25) + "1,5 2,5 3\n",
         "Skipped 3 lines of " + points + " that are not points \"x y height\" (lines 1, 4, 12).\n"},
        {"CRLF", points, "3050 1050 5\r\n4870 1900 12\r\n" + scenario, ""},
        // Heights that are no number leave the cell to the next point, as NaN does.
        {"infinite heights", points, "3055 1055 inf\n3055 1055 1e39\n3055 1055 -1e39\n3055 1055 nan\n" + scenario, ""},
    };
    // The CRLF case repeats two later points with their heights, and no note is allowed, so both
    // lines must parse. 1e39 lies beyond the float range and counts like inf.
    for (const auto& c : cases) {
        const std::string dest = dir.file(std::string("out-") + c.name);
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        // The pipe case reads /dev/stdin, fed through runProcess's third argument; the other cases
        // name the written file.
        std::vector<std::string> argv{
            builtProgram("quadmaker"), "1000", dest, c.source.empty() ? "/dev/stdin" : c.source, "100", "1"};
        if (!c.source.empty()) {
            ASSERT_TRUE(writeFile(c.source, c.bytes));
        }
        const ProcessResult r = runProcess(argv, {}, c.source.empty() ? c.bytes : "");
        EXPECT_EQ(r.exitStatus, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find("Total files written 12, only nans in 6\n"), std::string::npos) << c.name;
        // Any note comes first, then exactly the six NaN warnings of the plain run, so the newline
        // count is 6 or 7.
        EXPECT_EQ(r.err.substr(0, c.note.size()), c.note) << c.name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6 + (c.note.empty() ? 0 : 1)) << c.name << r.err;
        // Every name and every byte must match the plain run.
        EXPECT_TRUE(filesIn(dest) == want) << c.name;
    }
}

TEST_F(QuadmakerRun, RefusesUnitsThatDoNotDivideAKilometre) {
    ASSERT_TRUE(writeFile(points, scenarioPoints));
    // Quad size 6000 is a multiple of most of these units, so the refusal rests on 1000 m alone:
    // 6000 / 60 = 100 cells, but 1000 / 60 is not whole.
    for (const char* unit : {"3", "15", "30", "60", "80", "700", "1.6", "2000"}) {
        const ProcessResult r = runQuadmaker({"6000", out, points, unit, "1"});
        EXPECT_EQ(r.exitStatus, 255) << unit;
        EXPECT_EQ(r.err, std::string("Refusing the unit ") + unit +
                             " m: it does not divide 1000 m into whole cells, so the tiles' data would not lie where "
                             "their header says. Units that work divide 1000 m exactly, for example 1, 2, 2.5, 4, 5, "
                             "10, 12.5, 20, 25, 50, 100, 125, 200, 250, 500 or 1000 m.\n")
            << unit;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(out + "/pointbase.xy")) << unit;
    }
    // Units that divide 1000 m are accepted with the same quad size of 6000.
    for (const char* unit : {"2.5", "12.5", "125", "1000"}) {
        EXPECT_EQ(runQuadmaker({"6000", out, points, unit, "1"}).exitStatus, 0) << unit;
    }
}

}  // namespace
