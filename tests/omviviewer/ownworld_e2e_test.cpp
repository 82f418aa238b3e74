// The README's way from a file of points to a storage of one's own, followed with the real tools on a small
// synthetic hill, and the storage opened in the viewer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "omvilib/base/xputils.h"
#include "omvilib/formats/readerwriterquad.h"
#include "support/background_process.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/viewer_run.h"
#include "support/x11_screen.h"

namespace {

constexpr double windowTimeout = 60;
constexpr double convergeTimeout = 300;
constexpr double exitTimeout = 30;
constexpr const char* section = "## Viewing your own terrain";
// The README's code blocks sit in a numbered list: seven blanks in.
constexpr const char* blockIndent = "       ";

// 2 x 2 tiles away from the demo world, a hill of 300 m on a plain at 200 m in their middle.
constexpr int squareX0 = 530000, squareY0 = 90000, tiles = 2;
constexpr double plain = 200, hillHeight = 300, hillRadius = 400, spacing = 12.5;

double hill(double x, double y) {
    const double dx = x - (squareX0 + tiles * 500), dy = y - (squareY0 + tiles * 500);
    return plain + hillHeight * std::exp(-(dx * dx + dy * dy) / (hillRadius * hillRadius));
}

// Points on the finest grid over the square, both closing edges included.
std::string hillPoints() {
    std::ostringstream points;
    const int n = static_cast<int>(tiles * 1000 / spacing);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const double x = squareX0 + i * spacing, y = squareY0 + j * spacing;
            points << x << " " << y << " " << hill(x, y) << "\n";
        }
    return points.str();
}

// The code blocks of the README's section, without their indentation.
std::vector<std::string> readmeBlocks() {
    const std::string readme = readFile(std::string(OMVI_SOURCE_DIR) + "/README.md");
    const size_t begin = readme.find(section);
    if (begin == std::string::npos) return {};
    std::istringstream lines(readme.substr(begin, readme.find("\n## ", begin + 1) - begin));
    std::vector<std::string> blocks;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        const bool code = line.compare(0, std::strlen(blockIndent), blockIndent) == 0;
        if (code && !inBlock) blocks.emplace_back();
        if (code) blocks.back() += line.substr(std::strlen(blockIndent)) + "\n";
        inBlock = code;
    }
    return blocks;
}

// The README's commands run from the top of the source tree on "build/": here on this build tree's programs.
std::string inThisBuild(std::string commands) {
    const std::string build = "build/", here = std::string(OMVI_BINARY_DIR) + "/";
    for (size_t at = commands.find(build); at != std::string::npos; at = commands.find(build, at + here.size()))
        commands.replace(at, build.size(), here);
    return commands;
}

}  // namespace

TEST(OwnWorldEndToEnd, PointsBecomeAStorageTheViewerOpensAsTheReadmeSays) {
    X11Screen screen;
    if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
    // Settings, commands, viewer.
    const std::vector<std::string> blocks = readmeBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("hill.xyz"), hillPoints()));
    const std::string storage = dir.file("hill-storage");
    const std::vector<std::string> settings = {"POINTS=" + dir.file("hill.xyz"), "X0=" + std::to_string(squareX0),
                                               "Y0=" + std::to_string(squareY0), "TILES=" + std::to_string(tiles),
                                               "STORAGE=" + storage};
    for (const char* name : {"POINTS=", "X0=", "Y0=", "TILES=", "STORAGE="})
        EXPECT_NE(blocks[0].find(name), std::string::npos) << blocks[0];

    const ProcessResult made = runProcess({"/bin/sh", "-e", "-c", inThisBuild(blocks[1])}, settings, "", 600);
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;

    // The world's coarse model is the hill of the points, at 100 m.
    std::ifstream coarseFile(storage + "/worlds/a-brave-new-world/coarse-model.quad", std::ios::binary);
    osg::ref_ptr<osg::HeightField> coarse;
    ASSERT_EQ(decodeQuadHeightField(coarseFile, coarse), QuadReadError::None);
    ASSERT_EQ(coarse->getNumColumns(), 21u);
    EXPECT_NEAR(coarse->getHeight(10, 10), plain + hillHeight, 0.5);
    EXPECT_NEAR(coarse->getHeight(0, 0), plain, 0.5);

    std::vector<std::string> env = settings;
    env.push_back("SIZE=" + std::to_string(tiles * 1000));
    env.push_back("TEMP=" + dir.path());
    BackgroundProcess viewer(
        {"/bin/sh", "-c",
         // Through env, which takes the line's leading settings and becomes the viewer, keeping the process id.
         "exec env " + inThisBuild(blocks[2].substr(0, blocks[2].find('\n'))) + " --start-date " + middayInJune},
        env, dir.file("out.txt"), dir.file("err.txt"));
    const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout, viewer.getPid());
    ASSERT_NE(window, 0u) << readFile(dir.file("err.txt")) << readFile(dir.file("out.txt")) << blocks[2];
    ASSERT_TRUE(waitForFileText(dir.file("err.txt"), "The world has converged", convergeTimeout))
        << readFile(dir.file("err.txt"));
    Screenshot shot;
    ASSERT_TRUE(screen.capture(window, shot));
    EXPECT_TRUE(showsTexturedTerrain(shot));
    screen.requestClose(window);
    EXPECT_EQ(viewer.wait(exitTimeout), 0);
    const std::string err = readFile(dir.file("err.txt"));
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 0) << err;
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
    EXPECT_EQ(countLinesStartingWith(err, "Warning"), 0) << err;
}
