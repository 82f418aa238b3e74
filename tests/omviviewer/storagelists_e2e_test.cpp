// The real viewer on hostile storage lists: lists naming lists many times over, chains deeper than any real
// nesting and lists of 100,000 servers. It opens the world they lead to, or ends at once with its FATAL entry and
// status when none can be had; it never hangs and its memory stays small.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "omvilib/base/xputils.h"
#include "omvilib/storage/storage.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/storage_lists.h"
#include "support/tempdir.h"
#include "support/viewer_run.h"
#include "support/x11_screen.h"

namespace {

constexpr double windowTimeout = 60;
constexpr double convergeTimeout = 300;
constexpr double exitTimeout = 60;
constexpr int fatalStatus = 256 - 42;
constexpr long peakMemoryBoundKb = 1536 * 1024;

const char* const tooDeep = "chain-32.xml is nested deeper than 32 lists; not read.";

std::string serversAfterTheWorld(const std::string& dir) {
    std::vector<std::string> urls = {tinyWorld().path};
    for (int i = 0; i < 100000; ++i) urls.push_back("http://127.0.0.1:9/s" + std::to_string(i));
    const std::string list = dir + "/servers.xml";
    return writeFile(list, storageListXml("0", urls)) ? list : "";
}

// A list of count servers written as it is made, about 60 bytes a server.
std::string manyServers(const std::string& dir, int count) {
    const std::string list = dir + "/huge.xml";
    FILE* f = fopen(list.c_str(), "w");
    if (!f) return "";
    fputs("<storages policy=\"0\">", f);
    for (int i = 0; i < count; ++i) fprintf(f, "<storage><url>http://127.0.0.1:9/s%d</url></storage>\n", i);
    fputs("</storages>\n", f);
    return fclose(f) == 0 ? list : "";
}

}  // namespace

TEST(StorageListsEndToEnd, ViewerOpensTheWorldOrEndsAtOnce) {
    X11Screen screen;
    if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
    if (!xpIsDirectory(tinyWorld().path)) GTEST_SKIP() << "the demo world is not built";

    const struct {
        const char* what;
        std::function<std::string(const std::string&)> write;
        bool opens;
        const char* error;  // the one ERROR entry expected, or null
    } cases[] = {
        {"a list naming the next twice, 21 deep",
         [](const std::string& dir) { return writeListChain(dir, "chain", 21, 2, tinyWorld().path); }, true, nullptr},
        {"a list naming the next twice, 40 deep",
         [](const std::string& dir) { return writeListChain(dir, "chain", 40, 2, tinyWorld().path); }, false, tooDeep},
        {"a chain of 50,000 lists",
         [](const std::string& dir) { return writeListChain(dir, "chain", 50000, 1, tinyWorld().path); }, false,
         tooDeep},
        {"the world, then 100,000 servers", serversAfterTheWorld, true,
         "names more than 16 storages; the rest are not used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const std::string list = c.write(temp.path());
        ASSERT_FALSE(list.empty());
        ViewerRun viewer(list, temp.path());
        ASSERT_TRUE(viewer.process.started());
        long peakKb;
        if (c.opens) {
            const unsigned long window = screen.waitForWindow(viewerTitle, windowTimeout, viewer.process.getPid());
            ASSERT_NE(window, 0u) << viewer.stderrText();
            ASSERT_TRUE(waitForFileText(viewer.errFile, "The world has converged", convergeTimeout))
                << viewer.stderrText();
            peakKb = viewer.process.peakMemoryKb();
            screen.requestClose(window);
            EXPECT_EQ(viewer.process.wait(exitTimeout), 0);
        } else {
            EXPECT_EQ(viewer.process.wait(exitTimeout), fatalStatus);
            peakKb = viewer.process.peakMemoryKb();
            EXPECT_EQ(countOccurrences(viewer.stderrText(), "FATAL : No storages found!"), 1) << viewer.stderrText();
        }
        const std::string err = viewer.stderrText();
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), c.error ? 1 : 0) << err;
        if (c.error) {
            EXPECT_EQ(countOccurrences(err, c.error), 1) << err;
        }
        EXPECT_GT(peakKb, 0);
        EXPECT_LT(peakKb, peakMemoryBoundKb);
    }
}

// A list that is a FIFO held start-up for ever, and one of 3,000,000 servers (180 MB) took 1.9 GB to parse: both are
// refused before they are read, with an ERROR naming them, and the viewer ends with its FATAL status.
TEST(StorageListsEndToEnd, ListsThatAreNoFilesOrTooLargeEndTheViewerAtOnce) {
    X11Screen screen;
    if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> write;
        std::string refusal;
    } cases[] = {
        {"a FIFO",
         [](const std::string& dir) {
             const std::string list = dir + "/fifo.xml";
             return mkfifo(list.c_str(), 0600) == 0 ? list : "";
         },
         "it is not a regular file."},
        {"3,000,000 servers", [](const std::string& dir) { return manyServers(dir, 3000000); },
         "it is larger than " + std::to_string(WorldStorage::maxListBytes) + " bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const std::string list = c.write(temp.path());
        ASSERT_FALSE(list.empty());
        ViewerRun viewer(list, temp.path());
        ASSERT_TRUE(viewer.process.started());
        EXPECT_EQ(viewer.process.wait(exitTimeout), fatalStatus);
        const std::string err = viewer.stderrText();
        EXPECT_EQ(countOccurrences(err, "ERROR : Document '" + list + "' refused: " + c.refusal + "\n"), 1) << err;
        EXPECT_EQ(countOccurrences(err, "FATAL : can't parse " + list + "\n"), 1) << err;
        const long peakKb = viewer.process.peakMemoryKb();
        EXPECT_GT(peakKb, 0);
        EXPECT_LT(peakKb, peakMemoryBoundKb);
    }
}
