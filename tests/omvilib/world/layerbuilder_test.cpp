/*
 * Tests how LayerBuilder picks a loader for a document and what it returns when it cannot build a
 * layer. Loaders are registered in order, and the first one whose type matches exactly is handed
 * the file together with the builder's world, resource bag and storage. The builder answers null
 * when no type matches, and also when a loader throws std::bad_alloc, which it reports as one
 * ERROR line. An empty or missing file gives an empty layer and no loader is called. Each test
 * runs on BuilderFixture, which writes a small document into a temporary directory before the body
 * runs.
 */
#include "omvilib/world/layerbuilder.h"

#include <gtest/gtest.h>

#include <new>

#include "omvilib/world/layerset.h"
#include "support/recording_layers.h"
#include "support/tempdir.h"

namespace {

// Used both to make the zdl loaders and to ask for a layer; a type that differs only in case, or
// lacks the suffix, finds no loader.
const char* const zdlType = "application/vnd.sefo-gis.zdl+xml";

struct BuilderFixture : ::testing::Test {
    TempDir dir;
    // SetUp fills this file with a non-empty document, because an empty or missing file gives an
    // empty layer without asking any loader.
    std::string document = dir.file("l-500000-80000.xml");
    // Stand-ins: the builder only hands these pointers on.
    int worldTag = 0, bagTag = 0, storageTag = 0;
    // Each pointer holds the address of its own int, so the context checks can tell the three
    // apart by address alone; nothing reads through them.
    World* world = reinterpret_cast<World*>(&worldTag);
    ResourceBag* bag = reinterpret_cast<ResourceBag*>(&bagTag);
    WorldStorage* storage = reinterpret_cast<WorldStorage*>(&storageTag);
    // Built when the fixture is constructed, before SetUp writes the document, so the builder must
    // not need the file at construction.
    LayerBuilder builder{world, bag, storage};

    void SetUp() override { ASSERT_TRUE(writeFile(document, "<objects/>")); }
};

}  // namespace

TEST_F(BuilderFixture, FirstLoaderThatAcceptsTheTypeBuildsWithTheBuildersContext) {
    RecordingLayerLoader kml("application/vnd.google-earth.kml+xml"), zdl(zdlType), second(zdlType);
    builder.registerLoader(&kml);
    builder.registerLoader(&zdl);
    builder.registerLoader(&second);
    // The kml loader is passed over because its type differs; zdl answers, and second is never
    // asked although it accepts the same type.
    osg::ref_ptr<Layer> layer = builder.buildLayer(document, zdlType);
    ASSERT_TRUE(layer.valid());
    EXPECT_EQ(kml.calls, 0);
    EXPECT_EQ(zdl.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(zdl.lastFileName, document);
    EXPECT_EQ(zdl.lastWorld, world);
    EXPECT_EQ(zdl.lastResourceBag, bag);
    EXPECT_EQ(zdl.lastStorage, storage);
}

TEST_F(BuilderFixture, NoLoaderForTheTypeAnswersNull) {
    RecordingLayerLoader zdl(zdlType);
    EXPECT_EQ(builder.buildLayer(document, zdlType), nullptr) << "no loaders";
    builder.registerLoader(&zdl);
    // An upper-case prefix, a missing suffix and an empty type all find no loader.
    for (const char* type : {"APPLICATION/vnd.sefo-gis.zdl+xml", "application/vnd.sefo-gis.zdl", ""}) {
        EXPECT_EQ(builder.buildLayer(document, type), nullptr) << type;
    }
    EXPECT_EQ(zdl.calls, 0);
}

TEST_F(BuilderFixture, EmptyOrMissingDocumentGivesEmptyLayerWithoutLoader) {
    RecordingLayerLoader zdl(zdlType);
    builder.registerLoader(&zdl);
    ASSERT_TRUE(writeFile(dir.file("empty.xml"), ""));
    for (const std::string& file : {dir.file("empty.xml"), dir.file("missing.xml")}) {
        osg::ref_ptr<Layer> layer = builder.buildLayer(file, zdlType);
        ASSERT_TRUE(layer.valid()) << file;
        EXPECT_EQ(layer->getName(), "") << file;
        EXPECT_EQ(layer->getNode(), nullptr) << file;
    }
    EXPECT_EQ(zdl.calls, 0);
}

// A document whose layer needs more memory than there is costs that layer, with one ERROR naming it; the loader's
// thread goes on.
TEST_F(BuilderFixture, ALoaderThatRunsOutOfMemoryGivesNoLayerAndOneError) {
    struct ExhaustedLoader : LayerLoader {
        ExhaustedLoader() : LayerLoader(zdlType) {}
        // The builder catches the exception itself, so the test goes on to check the log.
        Layer* loadLayer(const std::string&, LayerLoaderContext*) override { throw std::bad_alloc(); }
    } exhausted;
    builder.registerLoader(&exhausted);
    testing::internal::CaptureStderr();
    EXPECT_EQ(builder.buildLayer(document, zdlType), nullptr);
    // The exact text, with its one trailing newline, shows that the error is written exactly once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : Cannot read file '" + document + "': out of memory.\n");
}
