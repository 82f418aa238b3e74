// The real viewer on storages whose coarse model is far finer or far larger than a viewer can draw: it refuses the
// model with one ERROR saying why and ends as for a storage without a usable coarse model, at once and with
// little memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "omvilib/base/xputils.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/tempdir.h"
#include "support/tile_files.h"
#include "support/viewer_run.h"
#include "support/x11_screen.h"

namespace {

constexpr double exitTimeout = 120;
constexpr int fatalStatus = 256 - 42;
constexpr long peakMemoryBoundKb = 1536 * 1024;

// A local storage holding only the coarse model (height tile header as given) and a coarse texture of one texel
// per kilometre.
bool writeCoarseStorage(const std::string& root, int32_t size, int32_t resol, int32_t xLL, int32_t yLL) {
    const std::string world = root + "/worlds/" + demoWorldName;
    if (mkdir((root + "/worlds").c_str(), 0755) != 0 || mkdir(world.c_str(), 0755) != 0) return false;
    return writeFile(world + "/coarse-model.quad",
                     quadFileBytes(size, resol, xLL, yLL, [](int i, int j) { return 300.0f + (i + j) % 7; })) &&
           writeFile(world + "/coarse-texture.qcol",
                     qcolFileBytes(size, 1, xLL, yLL, [](int, int) { return 0xff408040u; }));
}

}  // namespace

TEST(CoarseModelEndToEnd, ViewerRefusesModelsBeyondWhatItDraws) {
    X11Screen screen;
    if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";

    const struct {
        const char* what;
        int32_t size, resol;
        const char* error;
    } cases[] = {
        // 4001 x 4001 samples, 64 MB.
        {"one tile at 0.25 m", 1000, 4000,
         "ERROR : World: coarse height model of 4001 x 4001 samples at 0.25 m refused: a viewer draws at most 100 "
         "cells per tile side and 33554432 samples in all."},
        // 1001 x 1001 samples, 4 MB: 1000 x 1000 tiles of data.
        {"1000 x 1000 tiles", 1000000, 1,
         "ERROR : World: coarse height model of 1000 x 1000 tiles refused: a viewer draws at most 360000."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir storage, temp;
        ASSERT_TRUE(writeCoarseStorage(storage.path(), c.size, c.resol, 519000, 80000));
        ViewerRun viewer(storage.path(), temp.path());
        ASSERT_TRUE(viewer.process.started());
        EXPECT_EQ(viewer.process.wait(exitTimeout), fatalStatus);
        const std::string err = viewer.stderrText();
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
        EXPECT_EQ(countOccurrences(err, c.error), 1) << err;
        EXPECT_EQ(countOccurrences(err, "FATAL : The storage " + storage.path() +
                                            " has no usable coarse model of the world a-brave-new-world"),
                  1)
            << err;
        const long peakKb = viewer.process.peakMemoryKb();
        EXPECT_GT(peakKb, 0);
        EXPECT_LT(peakKb, peakMemoryBoundKb);
    }
}
