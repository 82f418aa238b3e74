#include <gtest/gtest.h>

#include <cstdlib>
#include <osgDB/FileUtils>

#include "omvilib/storage/storage.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/zdl_documents.h"

// Every layer document of the generated world loads without errors; all but the weather give nodes. The weather's
// images are scaled in a graphics context, so without a display its documents are left out.
TEST(DemoLayers, EveryDocumentLoadsWithoutErrors) {
    const bool display = std::getenv("DISPLAY") != nullptr;
    const DemoWorld demo = tinyWorld();
    LocalStorage storage(demoWorldName, demo.path);
    ZDLDocuments docs(300, &storage, true, osg::Vec2d(demo.x0, demo.y0));
    const std::string layersDir = demo.path + "/worlds/" + demoWorldName + "/layers";
    int documents = 0;
    for (const std::string& layer : osgDB::getDirectoryContents(layersDir)) {
        if (layer.empty() || layer[0] == '.' || (layer == "weather" && !display)) continue;
        const std::string tileDir = layersDir + "/" + layer + "/1000";
        for (const std::string& name : osgDB::getDirectoryContents(tileDir)) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
            std::string log;
            osg::ref_ptr<osg::Group> nodes = docs.loadFile(tileDir + "/" + name, &log);
            ++documents;
            ASSERT_TRUE(nodes.valid()) << layer << "/" << name;
            EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << layer << "/" << name << "\n" << log;
            EXPECT_EQ(countLinesStartingWith(log, "Warning : "), 0) << layer << "/" << name << "\n" << log;
            if (layer != "weather") {
                EXPECT_GT(nodes->getNumChildren(), 0u) << layer << "/" << name;
            }
        }
    }
    EXPECT_GT(documents, 5);
}
