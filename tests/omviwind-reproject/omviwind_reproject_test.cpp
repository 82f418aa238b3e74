/*
 * Runs the built omviwind-reproject program as a child process and checks its exit status, stdout,
 * stderr and output files for each command. The commands are wgs2gkr, gkr2wgs, findbbox,
 * point2raw, getelev, bil2float, grd2bil, grd2tiff, bil2grd and grd2ive. Each test writes its
 * inputs into a TempDir, often from the small Surfer 6 grid fixture, and reads results back with
 * the project's grid decoder or the scene library's readers. Many tests are table driven: every
 * row runs the program once, and errors are compared as whole lines or as the stderr suffix after
 * a library warning.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osgDB/ReadFile>
#include <sstream>

#include "omvilib/base/coords.h"
#include "omvilib/formats/readerwritergrd6.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/tile_files.h"

namespace {

// Marks a grid sample as having no data; only std::isnan can test for it, since NaN never compares
// equal.
const float noData = std::numeric_limits<float>::quiet_NaN();

// Exit statuses as the shell sees them.
constexpr int missing = 255, badArgument = 255, invalid = 254, notDivisible = 253, fileError = 252, badSize = 251,
              badGeoInfo = 211, badSurfaceInput = 167;

// Prepends the path of the built program to the arguments and runs it, collecting status and both
// output streams.
ProcessResult reproject(const std::vector<std::string>& args) {
    std::vector<std::string> argv{builtProgram("omviwind-reproject")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

// Reinterprets raw file bytes as native floats. Trailing bytes that do not fill a whole float are
// dropped, and memcpy is skipped for an empty string.
std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Formats exactly two doubles into a 128-byte buffer. Single-value formats are called with a spare
// 0, which snprintf ignores, and longer text is cut off.
std::string printed(const char* format, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Two columns, three rows of 10 m from (460000, 100000); values row by row from the south.
Grd6Fixture smallGrid(const std::vector<float>& values) {
    // x runs 460000 to 460020 and y runs 100000 to 100030, so nx = 2 and ny = 3 give 10 m spacing
    // on both axes.
    Grd6Fixture grid;
    grid.nx = 2;
    grid.ny = 3;
    grid.xlo = 460000;
    grid.xhi = 460020;
    grid.ylo = 100000;
    grid.yhi = 100030;
    grid.values = values;
    return grid;
}

// Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function returning a value. On
// a decode failure the test is marked failed and hf may be null, so callers check it.
osg::ref_ptr<osg::HeightField> readGrd6(const std::string& path) {
    std::istringstream in(readFile(path));
    osg::ref_ptr<osg::HeightField> hf;
    EXPECT_EQ(decodeGrd6HeightField(in, hf), Grd6ReadError::None) << path;
    return hf;
}

// The ENVI header expected for the 2 x 3 fixture. Both grd2bil and grd2tiff must write exactly
// these bytes.
const char* const expectedHdr =
    "ENVI\nsamples = 2\nlines = 3\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 4\n"
    "interleave = bsq\nbyte order = 0\n";
// The tie point is the north-west corner (460000, 100030), not the grid's lower y, with a negative
// y pixel scale. This matches rasters written from the northern row down.
const char* const expectedMtd =
    "Geotiff_Information:\n"
    "\tVersion: 1\n"
    "\tKey_Revision: 1.0\n"
    "\tTagged_Information:\n"
    "\t\tModelTiepointTag (2,3):\n"
    "\t\t\t0      0     0\n"
    "\t\t\t460000.000 100030.000 0\n"
    "\t\tModelPixelScaleTag (1,3):\n"
    "\t\t\t10.000 -10.000 0\n"
    "\t\tEnd_Of_Tags.\n"
    "\tKeyed_Information:\n"
    "\tEnd_Of_Keys.\n"
    "End_Of_Geotiff.\n";

}  // namespace

// Commands are matched case-sensitively, so WGS2GKR is invalid. A known command with too few
// arguments prints its usage line and exits with the same status as no command at all. Nothing may
// reach stdout in any of these cases.
TEST(OmviwindReproject, CommandsAndArgumentCounts) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, missing, "Missing command.\n"},
        {{"nope"}, invalid, "Invalid command.\n"},
        {{"WGS2GKR", "46", "14.5"}, invalid, "Invalid command.\n"},
        {{"wgs2gkr", "46"}, missing, "Usage: omviwind-reproject wgs2gkr latitude longitude\n"},
        {{"gkr2wgs"}, missing, "Usage: omviwind-reproject gkr2wgs x y\n"},
        {{"findbbox"}, missing, "Usage: omviwind-reproject findbbox pointfile\n"},
        {{"point2raw", "p", "b", "1"}, missing, "Usage: omviwind-reproject point2raw pointfile bboxfile res outfile\n"},
        {{"getelev", "p", "b", "1", "14"},
         missing,
         "Usage: omviwind-reproject getelev pointfile bboxfile res longitude latitude\n"},
        {{"bil2float", "in"}, missing, "Usage: omviwind-reproject bil2float infile outfile\n"},
        {{"grd2bil", "in"}, missing, "Usage: omviwind-reproject grd2bil ingrid outbase\n"},
        {{"grd2tiff", "in"}, missing, "Usage: omviwind-reproject grd2tiff ingrid outbase\n"},
        {{"bil2grd", "r", "i"}, missing, "Usage: omviwind-reproject bil2grd inraster geoinfofile outgrid\n"},
        {{"grd2ive", "in"}, missing, "Usage: omviwind-reproject grd2ive ingrid outfile [alpha]\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = reproject(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// WGS84 takes longitude first while the command line takes latitude first. The Gauss-Krueger
// output is printed to two decimals, a centimetre, and that text is fed back to gkr2wgs. The
// result must be within 2e-7 degrees and printed with eight decimals.
TEST(OmviwindReproject, CoordinatesRoundTripToACentimetre) {
    const ProcessResult gk = reproject({"wgs2gkr", "46.05", "14.5"});
    ASSERT_EQ(gk.exitStatus, 0) << gk.err;
    const Coords::GaussKr want = Coords::WGS84(14.5, 46.05).toGaussKr();
    EXPECT_EQ(gk.out, printed("%.2lf %.2lf\n", want.x, want.y));
    std::istringstream xy(gk.out);
    std::string x, y;
    xy >> x >> y;
    const ProcessResult wgs = reproject({"gkr2wgs", x, y});
    ASSERT_EQ(wgs.exitStatus, 0) << wgs.err;
    double lat = 0, lon = 0;
    ASSERT_EQ(std::sscanf(wgs.out.c_str(), "%lf %lf\n", &lat, &lon), 2);
    EXPECT_NEAR(lat, 46.05, 2e-7);
    EXPECT_NEAR(lon, 14.5, 2e-7);
    EXPECT_EQ(wgs.out, printed("%.8lf %.8lf\n", lat, lon));
}

// Output order is min x, min y, max x, max y: from the three points this is -5, -7.5, 30, 40.
TEST(OmviwindReproject, FindBBox) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("points.xyz"), "10 20 1\n-5 40 2\n30 -7.5 3\n"));
    ASSERT_TRUE(writeFile(dir.file("empty.xyz"), ""));
    ProcessResult r = reproject({"findbbox", dir.file("points.xyz")});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "-5.000000 -7.500000 30.000000 40.000000\n");
    // A missing input file exits with fileError and names the path.
    r = reproject({"findbbox", dir.file("none.xyz")});
    EXPECT_EQ(r.exitStatus, fileError);
    EXPECT_EQ(r.err, "Error opening file " + dir.file("none.xyz") + "\n");
}

// One point per line as scanners write them: extra columns are ignored, lines that are no points are skipped and
// reported, and points without a finite position leave the box alone.
TEST(OmviwindReproject, FindBBoxOfScannerFiles) {
    TempDir dir;
    const std::string file = dir.file("points.xyz");
    const struct {
        const char* points;
        const char* out;
        std::string err;
    } cases[] = {
        {"10 20 1 99\n-5 40 2 99\n30 -7.5 3 99\n", "-5.000000 -7.500000 30.000000 40.000000\n", ""},
        {"nan nan 0\n10 20 1\nnan 5 1\n-5 40 2\n5 inf 1\n30 -7.5 3\n-inf 0 0\n",
         "-5.000000 -7.500000 30.000000 40.000000\n", ""},
        {"10 20 1\n-5 40 2\nbad line\n30 -7.5 3\n", "-5.000000 -7.500000 30.000000 40.000000\n",
         "Skipped 1 line of " + file + " that is not a point \"x y height\" (line 3).\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(file, c.points));
        const ProcessResult r = reproject({"findbbox", file});
        EXPECT_EQ(r.exitStatus, 0) << c.points;
        EXPECT_EQ(r.out, c.out) << c.points;
        EXPECT_EQ(r.err, c.err) << c.points;
    }
}

TEST(OmviwindReproject, PointsToRawGridReadsEveryLine) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("bbox"), "0 0 100 50\n"));
    ASSERT_TRUE(writeFile(dir.file("points"), "0 0 1 7\n0 0\n100 50 4 7\n"));
    const ProcessResult r = reproject({"point2raw", dir.file("points"), dir.file("bbox"), "10", dir.file("out.raw")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "Skipped 1 line of " + dir.file("points") +
                         " that is not a point \"x y height\" (line 2).\n2 points read.\n");
    const std::vector<float> raw = floatsOf(readFile(dir.file("out.raw")));
    ASSERT_EQ(raw.size(), 66u);
    EXPECT_EQ(raw[10], 4.0f);  // (100, 50)
    EXPECT_EQ(raw[55], 1.0f);  // (0, 0)
}

// Output rows run from north to south, so sample (i, j) sits at i + (5 - j) * 11. (40, 20) is i =
// 4, j = 2, index 37, and holds 6 from the later duplicate. Five distinct samples are filled,
// leaving 61 of 66 as NaN.
TEST(OmviwindReproject, PointsToRawGridNorthernRowFirst) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("bbox"), "0 0 100 50\n"));
    // The corners, the edges included, and one point given twice (the later one wins).
    ASSERT_TRUE(writeFile(dir.file("points"), "0 0 1\n100 0 2\n0 50 3\n100 50 4\n40 20 5\n40 20 6\n"));
    const ProcessResult r = reproject({"point2raw", dir.file("points"), dir.file("bbox"), "10", dir.file("out.raw")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "6 points read.\n");
    // The command also prints lines to stdout: 100 of them, the first being the first point read
    // with its height.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "0.000000, 0.000000 : 1.000000\n");
    const std::vector<float> raw = floatsOf(readFile(dir.file("out.raw")));
    ASSERT_EQ(raw.size(), 66u);
    auto at = [&](int i, int j) { return raw[i + (5 - j) * 11]; };
    EXPECT_EQ(raw[0], 3.0f);   // (0, 50)
    EXPECT_EQ(raw[10], 4.0f);  // (100, 50)
    EXPECT_EQ(at(0, 0), 1.0f);
    EXPECT_EQ(at(10, 0), 2.0f);
    EXPECT_EQ(at(4, 2), 6.0f);
    EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](float v) { return std::isnan(v); }), 61);
}

// Each row isolates one check. Bad boxes are a wrong column count, min above max, or NaN. Bad
// resolutions are one not dividing 100 and 50, zero, negative, trailing text, NaN, or one giving
// 2,000,001 samples per side. Point errors are a point outside the box, even by 0.01, and 15 lying
// between grid lines at res 10.
TEST(OmviwindReproject, PointGridErrors) {
    TempDir dir;
    const struct {
        const char* bbox;
        const char* points;
        const char* res;
        int status;
        std::string err;
    } cases[] = {
        {"0 0 100", "", "10", invalid, "Invalid bbox file.\n"},
        {"100 0 0 50", "", "10", invalid, "Invalid bbox file.\n"},
        {"0 0 nan 50", "", "10", invalid, "Invalid bbox file.\n"},
        {"0 0 100 50", "", "7", notDivisible, "Bounding box size not divisible by resolution.\n"},
        {"0 0 100 50", "", "0", notDivisible, "Invalid resolution.\n"},
        {"0 0 100 50", "", "-10", notDivisible, "Invalid resolution.\n"},
        {"0 0 100 50", "", "10m", notDivisible, "Invalid resolution.\n"},
        {"0 0 100 50", "", "nan", notDivisible, "Invalid resolution.\n"},
        {"0 0 1000000 1000000", "", "0.5", notDivisible, "Grid too large for this resolution.\n"},
        {"0 0 100 50", "100.01 0 1\n", "10", fileError, "Point 100.01,0 outside of BBOX!\n"},
        {"0 0 100 50", "0 -1 1\n", "10", fileError, "Point 0,-1 outside of BBOX!\n"},
        {"0 0 100 50", "15 20 1\n", "10", fileError, "Point 15,20 not on a grid point!\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(dir.file("bbox"), c.bbox));
        ASSERT_TRUE(writeFile(dir.file("points"), c.points));
        const ProcessResult r = reproject({"point2raw", dir.file("points"), dir.file("bbox"), c.res, dir.file("o")});
        EXPECT_EQ(r.exitStatus, c.status) << c.bbox << " / " << c.points;
        EXPECT_EQ(r.err, c.err);
    }
    // The missing-file checks come after the table. A missing bbox and a missing points file are
    // each named, and the unwritable output is reported only after the points were read.
    ASSERT_TRUE(writeFile(dir.file("bbox"), "0 0 100 50"));
    ProcessResult r = reproject({"point2raw", dir.file("points"), dir.file("nobbox"), "10", dir.file("o")});
    EXPECT_EQ(r.exitStatus, fileError);
    EXPECT_EQ(r.err, "Error opening file " + dir.file("nobbox") + "\n");
    r = reproject({"point2raw", dir.file("nopoints"), dir.file("bbox"), "10", dir.file("o")});
    EXPECT_EQ(r.err, "Error opening file " + dir.file("nopoints") + "\n");
    ASSERT_TRUE(writeFile(dir.file("points"), "0 0 1\n"));
    r = reproject({"point2raw", dir.file("points"), dir.file("bbox"), "10", dir.file("no/such/dir")});
    EXPECT_EQ(r.exitStatus, fileError);
    EXPECT_EQ(r.err, "1 points read.\nError writing to file " + dir.file("no/such/dir") + "\n");
}

TEST(OmviwindReproject, ElevationIsInterpolatedAtTheConvertedPoint) {
    // A 30 m box of 10 m samples around the Gauss-Krueger position of the query, z = x/10 + y; one sample left out.
    const double lon = 14.5, lat = 46.05;
    const Coords::GaussKr p = Coords::WGS84(lon, lat).toGaussKr();
    const double x0 = std::floor(p.x / 10) * 10 - 10, y0 = std::floor(p.y / 10) * 10 - 10;
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("bbox"), printed("%.0f %.0f ", x0, y0) + printed("%.0f %.0f\n", x0 + 30, y0 + 30)));
    std::string points;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The sample at (x0 + 30, y0 + 30) is left out, so every cell touching that corner has
            // a missing neighbour.
            if (i == 3 && j == 3) continue;
            points += printed("%.0f %.0f ", x0 + 10 * i, y0 + 10 * j) + std::to_string(i + 10 * j) + "\n";
        }
    }
    ASSERT_TRUE(writeFile(dir.file("points"), points));
    const std::string lonText = printed("%.9f", lon, 0), latText = printed("%.9f", lat, 0);
    ProcessResult r = reproject({"getelev", dir.file("points"), dir.file("bbox"), "10", lonText, latText});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string gkLine = printed("gk: %.1lf, %.1lf\n", p.x, p.y);
    // stdout starts with the Gauss-Krueger position of the query to one decimal, and the height is
    // taken from the last "elev: " in the output.
    ASSERT_EQ(r.out.substr(0, gkLine.size()), gkLine);
    double elev = 0;
    ASSERT_EQ(std::sscanf(r.out.substr(r.out.rfind("elev: ")).c_str(), "elev: %lf", &elev), 1) << r.out;
    EXPECT_NEAR(elev, (p.x - x0) / 10 + (p.y - y0) / 10 * 10, 0.5);  // floats of 10^5 m are good to 0.03 m

    // Exactly on a grid point, and next to the missing sample.
    const struct {
        double x, y;
        const char* want;
    } cases[] = {{x0 + 10, y0 + 20, "elev: 21.000\n"}, {x0 + 25, y0 + 25, "nan"}};
    for (const auto& c : cases) {
        const Coords::WGS84 w = Coords::GaussKr(c.x, c.y).toWGS84();
        r = reproject({"getelev", dir.file("points"), dir.file("bbox"), "10", printed("%.10f", w.longit, 0),
                       printed("%.10f", w.latit, 0)});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    }
    // Longitude 15, latitude 46 maps well outside the 30 m box, so the query point itself is
    // refused.
    r = reproject({"getelev", dir.file("points"), dir.file("bbox"), "10", "15", "46"});
    EXPECT_EQ(r.exitStatus, fileError);
    EXPECT_NE(r.err.find(" outside of BBOX!\n"), std::string::npos) << r.err;
}

// Eight bytes are four 16-bit shorts, a 2 x 2 square, converted one by one, -32768 included. Six
// bytes are three shorts, not a square, and nine bytes do not even split into shorts. An empty
// file gets its own message.
TEST(OmviwindReproject, ShortsToFloats) {
    TempDir dir;
    const int16_t four[] = {1, -2, 300, -32768};
    const struct {
        std::string bytes;
        int status;
        std::string err;
        std::vector<float> out;
    } cases[] = {
        {std::string(reinterpret_cast<const char*>(four), 8), 0, "", {1, -2, 300, -32768}},
        {std::string(6, '\0'), badSize, "File size invalid (must contain a square number of shorts)\n", {}},
        {std::string(9, '\0'), badSize, "File size invalid (must contain a square number of shorts)\n", {}},
        {"", badSize, "File " + dir.file("in.bil") + " is empty: it holds no grid.\n", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(dir.file("in.bil"), c.bytes));
        // The old output is removed before each run so a failed run cannot pass by reading a file
        // left by an earlier row.
        std::remove(dir.file("out.raw").c_str());
        const ProcessResult r = reproject({"bil2float", dir.file("in.bil"), dir.file("out.raw")});
        EXPECT_EQ(r.exitStatus, c.status) << c.bytes.size();
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            EXPECT_EQ(floatsOf(readFile(dir.file("out.raw"))), c.out);
        }
    }
    // A missing input gives badSize as well, not fileError.
    ProcessResult r = reproject({"bil2float", dir.file("missing.bil"), dir.file("out.raw")});
    EXPECT_EQ(r.exitStatus, badSize);
    // 4 GiB and 8 bytes is no square number of shorts, whatever the size's low 32 bits say.
    ASSERT_TRUE(writeFile(dir.file("big.bil"), ""));
    // truncate makes a sparse file, so the 4 GiB size costs no disk space.
    ASSERT_EQ(truncate(dir.file("big.bil").c_str(), (int64_t(1) << 32) + 8), 0);
    r = reproject({"bil2float", dir.file("big.bil"), dir.file("out.raw")});
    EXPECT_EQ(r.exitStatus, badSize);
    EXPECT_EQ(r.err, "File size invalid (must contain a square number of shorts)\n");
    // The last check uses a valid 2 x 2 input, so the write to a missing directory is the only
    // failure.
    ASSERT_TRUE(writeFile(dir.file("in.bil"), std::string(8, '\0')));
    r = reproject({"bil2float", dir.file("in.bil"), dir.file("no/out.raw")});
    EXPECT_EQ(r.exitStatus, fileError);
    EXPECT_EQ(r.err, "Error writing to file " + dir.file("no/out.raw") + "\n");
}

// The fixture's south row is 1, 2, the middle row 3, 200000 and the north row -4, NaN. The raster
// is written from the north down, so 200000 becomes NaN while -4 and the other values pass
// unchanged. stdout gives the grid's lower-left corner in WGS84, latitude first.
TEST(OmviwindReproject, GridToEnviRaster) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), grd6FileBytes(smallGrid({1, 2, 3, 200000, -4, noData}))));
    const ProcessResult r = reproject({"grd2bil", dir.file("in.grd"), dir.file("out")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const Coords::WGS84 origin = Coords::GaussKr(460000, 100000).toWGS84();
    EXPECT_EQ(r.out, printed("Origin: %lf, %lf\n", origin.latit, origin.longit));
    EXPECT_EQ(readFile(dir.file("out.hdr")), expectedHdr);
    EXPECT_EQ(readFile(dir.file("out.mtd")), expectedMtd);
    const std::vector<float> bil = floatsOf(readFile(dir.file("out.bil")));
    ASSERT_EQ(bil.size(), 6u);
    EXPECT_EQ(bil[0], -4.0f);  // the northernmost row first
    EXPECT_TRUE(std::isnan(bil[1]));
    EXPECT_EQ(bil[2], 3.0f);
    EXPECT_TRUE(std::isnan(bil[3]));  // beyond 100000
    EXPECT_EQ(bil[4], 1.0f);
    EXPECT_EQ(bil[5], 2.0f);
}

// Each bad fixture is run through all three grid commands. grd2bil and grd2tiff fail with
// fileError and grd2ive with badSurfaceInput. The flipped and southward grids are refused on their
// extent, while the NaN extent, the 32767 x 32767 header without values and the four-byte "DSBB"
// file fail in the reader.
TEST(OmviwindReproject, UnusableGridsAreRefused) {
    TempDir dir;
    Grd6Fixture flipped = smallGrid(std::vector<float>(6, 0));
    flipped.xhi = flipped.xlo;
    Grd6Fixture nanExtent = smallGrid(std::vector<float>(6, 0));
    nanExtent.ylo = std::nan("");
    Grd6Fixture southward = smallGrid(std::vector<float>(6, 0));
    southward.yhi = southward.ylo - 30;
    Grd6Fixture huge = smallGrid({});
    huge.nx = huge.ny = 32767;
    const struct {
        std::string bytes;
        const char* message;
        const char* reason;  // after the name
    } cases[] = {
        {grd6FileBytes(flipped), "Invalid grid extent in file ", ""},
        // The grid reader itself refuses an extent that is not finite, with a warning that says so.
        {grd6FileBytes(nanExtent), "Error reading file ", ": read error"},
        {grd6FileBytes(southward), "Invalid grid extent in file ", ""},
        {grd6FileBytes(huge), "Error reading file ", ": read error"},
        {"DSBB", "Error reading file ", ": read error"},
    };
    const struct {
        const char* command;
        int status;
    } commands[] = {{"grd2bil", fileError}, {"grd2tiff", fileError}, {"grd2ive", badSurfaceInput}};
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(dir.file("in.grd"), c.bytes));
        for (const auto& command : commands) {
            const ProcessResult r = reproject({command.command, dir.file("in.grd"), dir.file("out.osgb")});
            EXPECT_EQ(r.exitStatus, command.status) << command.command << " " << c.message;
            // Only the last line of stderr is compared, because the reader may print its own
            // warning first.
            const std::string line = c.message + dir.file("in.grd") + c.reason + "\n";
            ASSERT_GE(r.err.size(), line.size());
            EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);  // after the grid reader's own warning
        }
    }
    // A missing grid is reported once, with the reason.
    for (const auto& command : commands) {
        const ProcessResult r = reproject({command.command, dir.file("missing.grd"), dir.file("out.osgb")});
        EXPECT_EQ(r.exitStatus, command.status) << command.command;
        EXPECT_EQ(r.err, "Error reading file " + dir.file("missing.grd") + ": file not found\n") << command.command;
    }
}

// Both commands are expected to fail on the .hdr file, which is the name the error reports.
TEST(OmviwindReproject, UnwritableOutputs) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), grd6FileBytes(smallGrid({1, 2, 3, 4, 5, 6}))));
    for (const char* command : {"grd2bil", "grd2tiff"}) {
        const ProcessResult r = reproject({command, dir.file("in.grd"), dir.file("no/out")});
        EXPECT_EQ(r.exitStatus, fileError);
        EXPECT_EQ(r.err, "Error writing to file " + dir.file("no/out.hdr") + "\n");
    }
}

// An output that cannot be written (a directory in the way, a missing folder, an extension no writer takes) is an
// error, never a success.
TEST(OmviwindReproject, UnwritableOverlaysAndSurfaces) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), grd6FileBytes(smallGrid({1, 2, 3, 4, 5, 6}))));
    // A directory with the output's name blocks the write even though its parent exists.
    ASSERT_EQ(mkdir(dir.file("blocked.tiff").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("blocked.osgb").c_str(), 0755), 0);
    const struct {
        const char* command;
        const char* output;
        const char* unwritten;
    } cases[] = {
        {"grd2tiff", "blocked", "blocked.tiff"},
        {"grd2ive", "blocked.osgb", "blocked.osgb"},
        {"grd2ive", "no/out.osgb", "no/out.osgb"},
        {"grd2ive", "out.nowriter", "out.nowriter"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = reproject({c.command, dir.file("in.grd"), dir.file(c.output)});
        EXPECT_EQ(r.exitStatus, fileError) << c.command << " " << c.output;
        const std::string line = "Error writing to file " + dir.file(c.unwritten) + "\n";
        ASSERT_GE(r.err.size(), line.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);  // after the scene library's own warning
    }
}

// The overlay is pure blue and only its alpha varies with the height. NaN and the out-of-range
// 200000 are fully transparent.
TEST(OmviwindReproject, GridToTiffOverlay) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), grd6FileBytes(smallGrid({0, 1.0f, 5.0f, noData, 200000, 3.0f}))));
    const ProcessResult r = reproject({"grd2tiff", dir.file("in.grd"), dir.file("out")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("out.hdr")), expectedHdr);
    EXPECT_EQ(readFile(dir.file("out.mtd")), expectedMtd);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir.file("out.tiff"));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->s(), 2);
    ASSERT_EQ(image->t(), 3);
    const unsigned char alpha[] = {90, 110, 210, 0, 0, 170};
    // getColor(k % 2, k / 2) walks column k % 2 of row k / 2, so alpha[k] is compared against the
    // k-th fixture value in the order they were given.
    for (int k = 0; k < 6; ++k) {
        const osg::Vec4 c = image->getColor(k % 2, k / 2);
        EXPECT_EQ(osg::Vec3(c.r(), c.g(), c.b()), osg::Vec3(0, 0, 1)) << k;
        EXPECT_NEAR(c.a() * 255, alpha[k], 0.01) << k;
    }
}

// The raster is read from the north down: the rows 5 6, 3 4, 1 2 become a grid from the south up,
// 1 to 6. The origin moves from the north-west tie point (460000, 100030) to the south-west corner
// (460000, 100000), and the negative pixel height becomes a positive interval.
TEST(OmviwindReproject, RasterBackToGrid) {
    TempDir dir;
    const std::string info = "Size is 2, 3\nOrigin = (460000.0,100030.0)\nPixel Size = (10.0,-10.0)\nMore lines\n";
    ASSERT_TRUE(writeFile(dir.file("info.txt"), info));
    ASSERT_TRUE(writeFile(dir.file("in.bil"), floatBytes({5, 6, 3, 4, 1, 2})));
    ProcessResult r = reproject({"bil2grd", dir.file("in.bil"), dir.file("info.txt"), dir.file("out.grd")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    osg::ref_ptr<osg::HeightField> hf = readGrd6(dir.file("out.grd"));
    ASSERT_NE(hf, nullptr);
    ASSERT_EQ(hf->getNumColumns(), 2u);
    ASSERT_EQ(hf->getNumRows(), 3u);
    EXPECT_EQ(hf->getOrigin(), osg::Vec3(460000, 100000, 0));
    EXPECT_EQ(hf->getXInterval(), 10.0f);
    EXPECT_EQ(hf->getYInterval(), 10.0f);
    const osg::FloatArray& heights = *hf->getFloatArray();
    EXPECT_EQ(std::vector<float>(heights.begin(), heights.end()), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // Round trip through the ENVI raster.
    r = reproject({"grd2bil", dir.file("out.grd"), dir.file("back")});
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_EQ(readFile(dir.file("back.bil")), readFile(dir.file("in.bil")));
}

// Each case breaks one thing: a missing info file, no pixel size, zero columns, zero or positive-y
// pixel size, a NaN origin, a missing raster, or the raster one float short of 2 x 3.
TEST(OmviwindReproject, RasterBackToGridErrors) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.bil"), floatBytes({1, 2, 3, 4, 5})));
    const std::string good = "Size is 2, 3\nOrigin = (0,30)\nPixel Size = (10,-10)\n";
    const struct {
        std::string info;  // empty: no geo-information file
        const char* raster;
        const char* output;
        int status;
        std::string err;
    } cases[] = {
        {"", "in.bil", "out.grd", fileError, "Error reading file info.txt"},
        {"Size is 2, 3\nOrigin = (0,30)\n", "in.bil", "out.grd", badGeoInfo, "Invalid geo info file info.txt"},
        {"Size is 0, 3\nOrigin = (0,30)\nPixel Size = (10,-10)\n", "in.bil", "out.grd", badGeoInfo,
         "Invalid geo info file info.txt"},
        {"Size is 2, 3\nOrigin = (0,30)\nPixel Size = (0,-10)\n", "in.bil", "out.grd", badGeoInfo,
         "Invalid geo info file info.txt"},
        {"Size is 2, 3\nOrigin = (0,30)\nPixel Size = (10,10)\n", "in.bil", "out.grd", badGeoInfo,
         "Invalid geo info file info.txt"},
        {"Size is 2, 3\nOrigin = (nan,30)\nPixel Size = (10,-10)\n", "in.bil", "out.grd", badGeoInfo,
         "Invalid geo info file info.txt"},
        {good, "missing.bil", "out.grd", fileError, "Error opening file missing.bil"},
        {good, "in.bil", "out.grd", fileError, "Error reading file in.bil"},  // five floats of six
    };
    for (const auto& c : cases) {
        // Removing info.txt first lets the empty-info row run with no geo-information file at all.
        std::remove(dir.file("info.txt").c_str());
        if (!c.info.empty()) {
            ASSERT_TRUE(writeFile(dir.file("info.txt"), c.info));
        }
        const ProcessResult r = reproject({"bil2grd", dir.file(c.raster), dir.file("info.txt"), dir.file(c.output)});
        EXPECT_EQ(r.exitStatus, c.status) << c.info;
        // The expected text ends in a bare file name. Everything after the last space is replaced
        // by its full path, so "Error reading file info.txt" is compared with the TempDir path.
        const size_t nameAt = c.err.rfind(' ') + 1;
        EXPECT_EQ(r.err, c.err.substr(0, nameAt) + dir.file(c.err.substr(nameAt)) + "\n");
    }
    // The closing check has valid inputs, so only the write into the missing directory fails. Its
    // line is compared as the suffix of stderr.
    ASSERT_TRUE(writeFile(dir.file("info.txt"), good));
    ASSERT_TRUE(writeFile(dir.file("in.bil"), floatBytes({1, 2, 3, 4, 5, 6})));
    const ProcessResult r = reproject({"bil2grd", dir.file("in.bil"), dir.file("info.txt"), dir.file("no/out.grd")});
    EXPECT_EQ(r.exitStatus, fileError);
    const std::string line = "Error writing to file " + dir.file("no/out.grd") + "\n";
    ASSERT_GE(r.err.size(), line.size());
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
}

// The default alpha is 0.3. 1.5 is clamped to 1 and -1 to 0. The surface has one colour for all
// six vertices.
TEST(OmviwindReproject, GridToTransparentSurface) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), grd6FileBytes(smallGrid({0, 0, 1, 1, 3, 3}))));
    const struct {
        std::vector<std::string> alpha;
        float want;
    } cases[] = {{{}, 0.3f}, {{"1.5"}, 1.0f}, {{"-1"}, 0.0f}, {{"0.6"}, 0.6f}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"grd2ive", dir.file("in.grd"), dir.file("out.osgb")};
        args.insert(args.end(), c.alpha.begin(), c.alpha.end());
        const ProcessResult r = reproject(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(dir.file("out.osgb"));
        ASSERT_NE(node, nullptr);
        const osg::Geode* geode = node->asGeode();
        ASSERT_NE(geode, nullptr);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
        const auto* vertices = static_cast<const osg::Vec3Array*>(g->getVertexArray());
        ASSERT_EQ(vertices->size(), 6u);
        // Vertex 5 is column 1 of row 2, at (460000 + 10, 100000 + 20). Its fixture height is 3,
        // and the vertex sits at 4.
        EXPECT_EQ((*vertices)[5], osg::Vec3(460010, 100020, 4));  // raised 1 above the height 3
        const auto* colours = static_cast<const osg::Vec4Array*>(g->getColorArray());
        ASSERT_EQ(colours->size(), 1u);
        EXPECT_EQ((*colours)[0], osg::Vec4(0, 0, 0.75f, c.want));
    }
}

// Non-finite or overflowing alpha text is refused before the grid is read, and the test expects
// nothing at the output path.
TEST(OmviwindReproject, SurfaceAlphaMustBeANumber) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), grd6FileBytes(smallGrid({0, 0, 1, 1, 3, 3}))));
    for (const char* alpha : {"nan", "inf", "-inf", "1e999"}) {
        const ProcessResult r = reproject({"grd2ive", dir.file("in.grd"), dir.file("out.osgb"), alpha});
        EXPECT_EQ(r.exitStatus, missing) << alpha;
        EXPECT_EQ(r.err, std::string("Invalid alpha ") + alpha + " (0 to 1).\n");
        EXPECT_EQ(readFile(dir.file("out.osgb")), "") << alpha;
    }
}

// What a user may type instead of a number, and points the projection cannot place, are refused: nothing lands at
// Gauss-Krueger (0, 0).
TEST(OmviwindReproject, RefusesTextsAndPointsThatAreNoPlace) {
    // Every row is refused with status 255 and nothing on stdout, whether the text is no finite
    // number (trailing letters and a decimal comma included) or the point lies beyond the
    // projection.
    const std::string outside = " lies outside the Gauss-Krueger projection.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"wgs2gkr", "91", "15"}, "The point at latitude 91, longitude 15" + outside},
        {{"wgs2gkr", "-90.5", "15"}, "The point at latitude -90.5, longitude 15" + outside},
        {{"wgs2gkr", "46", "720"}, "The point at latitude 46, longitude 720" + outside},
        {{"wgs2gkr", "inf", "inf"}, "Invalid latitude inf (a finite number of degrees).\n"},
        {{"wgs2gkr", "46", "-inf"}, "Invalid longitude -inf (a finite number of degrees).\n"},
        {{"wgs2gkr", "nan", "nan"}, "Invalid latitude nan (a finite number of degrees).\n"},
        {{"wgs2gkr", "abc", "def"}, "Invalid latitude abc (a finite number of degrees).\n"},
        {{"wgs2gkr", "46", "14.5E"}, "Invalid longitude 14.5E (a finite number of degrees).\n"},
        {{"wgs2gkr", "46,05", "14"}, "Invalid latitude 46,05 (a finite number of degrees).\n"},
        {{"gkr2wgs", "1e300", "1e300"}, "The point at x 1e300, y 1e300" + outside},
        {{"gkr2wgs", "1e999", "0"}, "Invalid x 1e999 (a finite number of metres).\n"},
        {{"gkr2wgs", "500000", "north"}, "Invalid y north (a finite number of metres).\n"},
        // Refused before any file is read.
        {{"getelev", "none.xyz", "none.bbox", "10", "15", "91"}, "The point at latitude 91, longitude 15" + outside},
        {{"getelev", "none.xyz", "none.bbox", "10", "east", "46"},
         "Invalid longitude east (a finite number of degrees).\n"},
        {{"grd2ive", "none.grd", "out.osgb", "half"}, "Invalid alpha half (0 to 1).\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = reproject(c.args);
        EXPECT_EQ(r.exitStatus, badArgument) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << c.err;
    }
    // The limits themselves still convert.
    for (const auto& args : {std::vector<std::string>{"wgs2gkr", "90", "15"}, {"wgs2gkr", "46", "-180"}}) {
        const ProcessResult r = reproject(args);
        EXPECT_EQ(r.exitStatus, 0) << args[1] << " " << args[2];
        EXPECT_EQ(r.err, "");
    }
}

// An empty file, blank lines only, or points none of which is finite all leave no box. Each exits
// with fileError and prints no box.
TEST(OmviwindReproject, FindBBoxWithoutPointsIsAnError) {
    TempDir dir;
    const std::string file = dir.file("points.xyz");
    for (const char* points : {"", "\n\n", "nan nan 1\ninf 5 2\n"}) {
        ASSERT_TRUE(writeFile(file, points));
        const ProcessResult r = reproject({"findbbox", file});
        EXPECT_EQ(r.exitStatus, fileError) << points;
        EXPECT_EQ(r.out, "") << points;
        EXPECT_EQ(r.err, "File " + file + " holds no point with a finite position.\n") << points;
    }
}

// Heights that are no number are no data: the sample keeps what an earlier point gave it.
TEST(OmviwindReproject, PointsToRawGridSkipHeightsThatAreNoNumber) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("bbox"), "0 0 10 10\n"));
    ASSERT_TRUE(writeFile(dir.file("points"), "0 0 1\n0 0 nan\n0 0 inf\n10 10 -inf\n10 10 1e39\n"));
    const ProcessResult r = reproject({"point2raw", dir.file("points"), dir.file("bbox"), "10", dir.file("out.raw")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<float> raw = floatsOf(readFile(dir.file("out.raw")));
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[2], 1.0f);          // (0, 0)
    EXPECT_TRUE(std::isnan(raw[1]));  // (10, 10)
}

// Writing an output that is the input, or a link to it, would empty the input before it is read.
TEST(OmviwindReproject, NeverWritesOverItsInput) {
    TempDir dir;
    const int16_t four[] = {1, 2, 3, 4};
    const std::string g16(reinterpret_cast<const char*>(four), sizeof four);
    const std::string grid = grd6FileBytes(smallGrid({1, 2, 3, 4, 5, 6}));
    const std::string raster = floatBytes({1, 2, 3, 4, 5, 6});
    const std::string info = "Size is 2, 3\nOrigin = (0,30)\nPixel Size = (10,-10)\n";
    const std::map<std::string, std::string> inputs = {{"g16.bil", g16},       {"in.grd", grid},
                                                       {"raster.bil", raster}, {"info.txt", info},
                                                       {"points", "0 0 1\n"},  {"bbox", "0 0 10 10\n"}};
    for (const auto& [name, bytes] : inputs) ASSERT_TRUE(writeFile(dir.file(name), bytes));
    ASSERT_EQ(symlink(dir.file("g16.bil").c_str(), dir.file("soft.bil").c_str()), 0);
    ASSERT_EQ(link(dir.file("g16.bil").c_str(), dir.file("hard.bil").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("in.grd").c_str(), dir.file("base.bil").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("in.grd").c_str(), dir.file("overlay.tiff").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("raster.bil").c_str(), dir.file("back.grd").c_str()), 0);
    const struct {
        std::vector<std::string> args;  // names in the directory, besides res
        std::string output;             // as named in the message
        std::string input;
    } cases[] = {
        {{"bil2float", "g16.bil", "g16.bil"}, "g16.bil", "g16.bil"},
        {{"bil2float", "g16.bil", "soft.bil"}, "soft.bil", "g16.bil"},
        {{"bil2float", "g16.bil", "hard.bil"}, "hard.bil", "g16.bil"},
        {{"point2raw", "points", "bbox", "10", "points"}, "points", "points"},
        {{"point2raw", "points", "bbox", "10", "bbox"}, "bbox", "bbox"},
        {{"grd2bil", "in.grd", "base"}, "base.bil", "in.grd"},
        {{"grd2tiff", "in.grd", "overlay"}, "overlay.tiff", "in.grd"},
        {{"bil2grd", "raster.bil", "info.txt", "back.grd"}, "back.grd", "raster.bil"},
        {{"grd2ive", "in.grd", "in.grd"}, "in.grd", "in.grd"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{c.args[0]};
        // Every argument except the resolution "10" is turned into a path in the TempDir.
        for (size_t i = 1; i < c.args.size(); ++i) args.push_back(c.args[i] == "10" ? "10" : dir.file(c.args[i]));
        const ProcessResult r = reproject(args);
        EXPECT_EQ(r.exitStatus, fileError) << c.args[0] << " " << c.output;
        EXPECT_EQ(r.err,
                  "Error writing to file " + dir.file(c.output) + ": it is the input file " + dir.file(c.input) + "\n");
        EXPECT_EQ(r.out, "");
        // After every refused run all six inputs must still hold their original bytes.
        for (const auto& [name, bytes] : inputs) EXPECT_EQ(readFile(dir.file(name)), bytes) << name;
    }
}

// The limits of the output are known from the geo-information alone: nothing of the raster is read.
TEST(OmviwindReproject, RasterBackToGridRefusesWhatNoGridHoldsBeforeReading) {
    TempDir dir;
    const std::string raster = dir.file("big.bil");
    ASSERT_TRUE(writeFile(raster, ""));
    ASSERT_EQ(truncate(raster.c_str(), int64_t(33000) * 33000 * 4), 0);  // sparse: no disk space
    ASSERT_TRUE(writeFile(dir.file("info.txt"), "Size is 33000, 33000\nOrigin = (0,330000)\nPixel Size = (10,-10)\n"));
    ASSERT_TRUE(writeFile(dir.file("small.txt"), "Size is 2, 3\nOrigin = (0,30)\nPixel Size = (10,-10)\n"));
    ASSERT_TRUE(
        writeFile(dir.file("huge.txt"), "Size is 2000000000, 2000000000\nOrigin = (0,30)\nPixel Size = (10,-10)\n"));
    const struct {
        const char* info;
        const char* output;
        std::string reason;
    } cases[] = {
        {"info.txt", "out.grd", "a GRD file cannot hold a grid of 33000 x 33000 (at most 32767 columns and rows)"},
        {"huge.txt", "out.grd",
         "a GRD file cannot hold a grid of 2000000000 x 2000000000 (at most 32767 columns and rows)"},
        {"small.txt", "out.osgb", "grids are written as Surfer 6 grids (.grd) only"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = reproject({"bil2grd", raster, dir.file(c.info), dir.file(c.output)});
        EXPECT_EQ(r.exitStatus, fileError) << c.output;
        EXPECT_EQ(r.err, "Error writing to file " + dir.file(c.output) + ": " + c.reason + "\n");
        // The test expects no bytes at the output path once the command has been refused.
        EXPECT_EQ(readFile(dir.file(c.output)), "");
    }
}

// The raster does not depend on the origin's WGS84 position: a grid placed where the projection cannot follow is
// converted with a warning instead of an origin of 0, 0.
TEST(OmviwindReproject, GridOriginOutsideTheProjectionIsAWarning) {
    TempDir dir;
    Grd6Fixture far = smallGrid({1, 2, 3, 4, 5, 6});
    far.xlo = 1e12;
    far.xhi = 1e12 + 20;
    ASSERT_TRUE(writeFile(dir.file("far.grd"), grd6FileBytes(far)));
    const ProcessResult r = reproject({"grd2bil", dir.file("far.grd"), dir.file("out")});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning: the grid's origin 1e+12, 100000 lies outside the Gauss-Krueger projection.\n");
    EXPECT_EQ(floatsOf(readFile(dir.file("out.bil"))).size(), 6u);
}
