// The real viewer on a storage whose models layer names many distinct small models, each decoding to one large
// texture: it keeps what fits in its bound of decoded models and images, refuses the rest with an ERROR naming each,
// converges and stays under 1.5 GB, where it used to keep every model for the whole run.
#include <gtest/gtest.h>

#include <string>

#include "support/demo_worlds.h"
#include "support/hostile_images.h"
#include "support/hostile_model.h"
#include "support/log_lines.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "support/viewer_window_test.h"

namespace {

constexpr int modelCount = 40;
// A PNG of one colour: 48 MiB of RGB pixels from a file of a few dozen KiB, 1.9 GB for all the models.
constexpr int textureSide = 4096;
constexpr const char* boundMegabytes = "150";
constexpr int modelsInBound = 3;
constexpr double convergeTimeout = 600;
constexpr long peakMemoryLimitKb = 1536L * 1024;
// The start tile, around the default start point; the models stand in a row north of it.
constexpr const char* startTileModels = "/layers/models/1000/l-519000-80000.xml";
constexpr int rowX = 519670, rowY = 80800, rowStep = 10;

std::string modelName(int i) { return "big" + std::to_string(i) + ".osg"; }

// A linked copy of the tiny world whose start tile's models layer names the big models.
bool writeStorage(const std::string& root) {
    if (!linkStorageCopy(tinyWorld().path, root)) return false;
    const std::string texture = imageBytes("png", textureSide, textureSide);
    std::string document = "<?xml version=\"1.0\"?>\n<objects>\n";
    for (int i = 0; i < modelCount; ++i) {
        const std::string textureName = "big" + std::to_string(i) + ".png";
        if (!writeFile(root + "/models/" + textureName, texture) ||
            !writeFile(root + "/models/" + modelName(i), osgTextModel({textureName})))
            return false;
        document += "<model><name>big " + std::to_string(i) + "</name><object>" + modelName(i) + "</object><texture>" +
                    textureName + "</texture><location>" + std::to_string(rowX + i * rowStep) + "," +
                    std::to_string(rowY) + "</location></model>\n";
    }
    return replaceFile(root + "/worlds/" + demoWorldName + startTileModels, document + "</objects>\n");
}

}  // namespace

using KeptModelsEndToEnd = ViewerWindowTest;

TEST_F(KeptModelsEndToEnd, ModelsBeyondTheBoundAreRefusedByName) {
    const std::string root = temp.file("storage");
    ASSERT_TRUE(writeStorage(root));
    ScopedEnv bound("OMVI_MODELS_MAX_MB", boundMegabytes);
    ASSERT_NO_FATAL_FAILURE(launch(root, {"--layers", "models"}));
    ASSERT_TRUE(run->waitForConverged(1, convergeTimeout)) << run->stderrText();
    EXPECT_TRUE(run->process.running());
    const long peakKb = run->process.peakMemoryKb();
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, peakMemoryLimitKb);
    const std::string err = closeWindow();
    int refused = 0;
    for (int i = 0; i < modelCount; ++i) {
        const int named = countOccurrences(err, "ERROR : Cannot keep '" + root + "/models/" + modelName(i) + "'");
        EXPECT_LE(named, 1) << modelName(i) << "\n" << err;
        refused += named;
    }
    EXPECT_EQ(refused, modelCount - modelsInBound) << err;
    EXPECT_EQ(countOccurrences(err, "ERROR"), refused) << err;
}
