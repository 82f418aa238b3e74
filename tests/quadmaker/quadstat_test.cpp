/*
 * Runs the built quadstat program on temporary tile files and checks its exit status, standard
 * output and standard error. A table of sound and damaged tiles, made with the tile helpers, is
 * written in turn to one path in a temporary directory and handed to the program. Further tests
 * cover a missing path, paths that are no regular file, and a wrong number of arguments. Every run
 * goes through the quadstat helper, which puts the program's path before the given arguments.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "support/process.h"
#include "support/tempdir.h"
#include "support/tile_files.h"

namespace {

// A quiet NaN marks a sample without a height; the program counts such samples in its "Invalid
// heights" line.
const float noData = std::numeric_limits<float>::quiet_NaN();

// 1000 m at resolution 10: n = 11, 500 bytes; three samples have no height.
std::string tileWithThreeNaN() {
    // With n = 11, the tile holds 16 header bytes and 121 four-byte floats.
    return quadFileBytes(1000, 10, 4500000, 5400000, [](int i, int j) {
        // NaN at (0,0), (0,1) and (10,10) gives the 3 of 121 in the report; every other sample is
        // i + j.
        return (i == 0 && j < 2) || (i == 10 && j == 10) ? noData : float(i + j);
    });
}

// These lines come first in every report whose header could be read whole. The corner is the one
// passed to quadFileBytes.
const char* headerLines =
    "Source quad size: 1000\n"
    "Source quad resolution: 10\n"
    "Source quad LL corner: (4500000, 5400000)\n"
    "Points per source line: 11\n";

// runProcess needs the program's path as argv[0], so it goes before the caller's arguments.
ProcessResult quadstat(const std::vector<std::string>& args) {
    std::vector<std::string> argv{builtProgram("quadstat")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

}  // namespace

TEST(Quadstat, FilesAndTheirReports) {
    const std::string good = tileWithThreeNaN();
    ASSERT_EQ(good.size(), 500u);
    const std::string nanLine = "Invalid heights (NaN) in quad: 3 out of 121\n";
    const struct {
        const char* what;
        std::string bytes;
        int status;
        std::string out;
    } cases[] = {
        {"sound", good, 0, std::string(headerLines) + nanLine},
        {"one byte short", good.substr(0, 499), 75,
         std::string(headerLines) + "Reading failed at line 11 (of 11)! Quad file is corrupt!\n"},
        {"second tile appended", good + good, 189,
         std::string(headerLines) + nanLine + "Garbage (500 bytes) at quad file end. Quad file might be corrupt!\n"},
        {"header only", good.substr(0, 16), 75,
         std::string(headerLines) + "Reading failed at line 1 (of 11)! Quad file is corrupt!\n"},
        {"500 m at resolution 80", quadFileBytes(500, 80, 0, 0, [](int, int) { return 1.0f; }), 0,
         "Source quad size: 500\nSource quad resolution: 80\nSource quad LL corner: (0, 0)\n"
         "Points per source line: 41\nInvalid heights (NaN) in quad: 0 out of 1681\n"},
        {"invalid header", quadHeaderBytes(500, 3, 1, 2) + std::string(100, '\0'), 75,
         "Source quad size: 500\nSource quad resolution: 3\nSource quad LL corner: (1, 2)\n"
         "Invalid quad header! Quad file is corrupt!\n"},
        // Fields that were never read are not printed as zeros.
        {"short header", good.substr(0, 4), 75,
         "Quad file ends within its header (4 of 16 bytes)! Quad file is corrupt!\n"},
        {"empty", "", 75, "Quad file ends within its header (0 of 16 bytes)! Quad file is corrupt!\n"},
        // n = 65001: n*n does not fit 32 bits; the first column already fails.
        {"huge header", quadHeaderBytes(65000, 1000, 0, 0) + std::string(64, '\0'), 75,
         "Source quad size: 65000\nSource quad resolution: 1000\nSource quad LL corner: (0, 0)\n"
         "Points per source line: 65001\nReading failed at line 1 (of 65001)! Quad file is corrupt!\n"},
    };
    // Every case overwrites the same tile.quad.
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file("tile.quad");
        ASSERT_TRUE(writeFile(path, c.bytes));
        const ProcessResult result = quadstat({path});
        EXPECT_EQ(result.exitStatus, c.status) << c.what;
        EXPECT_EQ(result.out, c.out) << c.what;
        // Reports on a file's content go to standard output only, even for corrupt files; the
        // other tests expect standard error only for open and usage failures.
        EXPECT_EQ(result.err, "") << c.what;
    }
}

// A path that cannot be opened gives status 214 and no report.
TEST(Quadstat, MissingFile) {
    TempDir dir;
    const ProcessResult result = quadstat({dir.file("none.quad")});
    EXPECT_EQ(result.exitStatus, 214);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Failed to open quad file " + dir.file("none.quad") + ".\n");
}

// A directory or a device holds no tile, and a FIFO without a writer would block the read for ever.
TEST(Quadstat, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.quad");
    // The FIFO never gets a writer, so the program must refuse it before reading.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // These are the temporary directory itself, a character device and the FIFO; each must fail
    // like a missing file, with its own message.
    for (const std::string& path : {dir.path(), std::string("/dev/null"), fifo}) {
        const ProcessResult result = quadstat({path});
        EXPECT_EQ(result.exitStatus, 214) << path;
        EXPECT_EQ(result.out, "") << path;
        EXPECT_EQ(result.err, "Failed to open quad file " + path + ": it is not a regular file.\n");
    }
}

TEST(Quadstat, WrongArgumentCount) {
    // No argument and two arguments both give the usage line and status 255.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a.quad", "b.quad"}}) {
        const ProcessResult result = quadstat(args);
        EXPECT_EQ(result.exitStatus, 255) << args.size();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Usage: quadstat <quad-file>\n");
    }
}
