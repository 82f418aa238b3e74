// The real viewer under the test's display, fed a layer document that once crashed it on every start.
#include <gtest/gtest.h>

#include <cstdlib>

#include "omvilib/xputils.h"
#include "support/background_process.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/static_http_server.h"
#include "support/tempdir.h"
#include "support/x11_screen.h"

namespace {

const char* const title = "3D Viewer 0.0.1";
constexpr double windowTimeout = 60;
constexpr double loadTimeout = 120;
constexpr double exitTimeout = 30;
// A nested "vectors" once ended the outer one's segment list, and the next segment dereferenced it.
const char* const crashingDocument = "<objects><vectors><vectors/></vectors></objects>";
const char* const vectorsLayer = "vectors-flood-mali-graben-2d";
const char* const skipWarning = "Warning : Layer element 'vectors' skipped inside 'vectors': not expected there.";

class LayerDocumentEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || !screen.valid()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts one)";
        if (!xpIsDirectory(tinyWorld().path)) GTEST_SKIP() << "the demo world is not built";
    }

    // Runs the viewer on the storage until it has read the vectors document, then closes it: it must still be
    // running and end normally.
    void runUntilLoadedAndClose(const std::string& storage, const std::string& tempDir) {
        const std::string errFile = tempDir + "/err.txt";
        BackgroundProcess viewer({builtProgram("omviviewer"), "--storage", storage, "--layers", vectorsLayer},
                                 {"TEMP=" + tempDir}, tempDir + "/out.txt", errFile);
        ASSERT_TRUE(viewer.started());
        const unsigned long window = screen.waitForWindow(title, windowTimeout, viewer.getPid());
        ASSERT_NE(window, 0u) << readFile(errFile);
        ASSERT_TRUE(waitForFileText(errFile, skipWarning, loadTimeout)) << readFile(errFile);
        ASSERT_TRUE(viewer.running()) << readFile(errFile);
        screen.requestClose(window);
        EXPECT_EQ(viewer.wait(exitTimeout), 0) << readFile(errFile);
        const std::string err = readFile(errFile);
        EXPECT_EQ(countLinesStartingWith(err, skipWarning), 1) << err;
        EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
    }

    X11Screen screen;
};

}  // namespace

TEST_F(LayerDocumentEndToEnd, NestedVectorsServedThenFromTheCache) {
    TempDir served;
    const std::string world = served.file("tiny-world");
    ASSERT_EQ(runProcess({"/bin/cp", "-r", tinyWorld().path, world}).exitStatus, 0);
    ASSERT_TRUE(writeFile(world + "/worlds/a-brave-new-world/layers/" + vectorsLayer + "/1000/l-519000-80000.xml",
                          crashingDocument));

    TempDir temp;
    std::string storage;
    {
        StaticHttpServer server(served.path());
        ASSERT_NE(server.port(), 0);
        storage = "http://127.0.0.1:" + std::to_string(server.port()) + "/tiny-world";
        runUntilLoadedAndClose(storage, temp.path());
    }
    // The server is gone: the document comes from the cache of the first run.
    runUntilLoadedAndClose(storage, temp.path());
}
