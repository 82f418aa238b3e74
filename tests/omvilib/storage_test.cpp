/*
 * Tests the local world storage. They check that its path getters build the exact on-disk layout
 * from the base path, world name, two numbers and a corner, and that the URL factory turns plain
 * paths into local storages. They also check that the readers load a fixture written to a
 * temporary directory, while refusing unsafe names and files in formats outside the allowed
 * readers. Each test builds its own storage, so no state passes between tests.
 */
#include "omvilib/storage.h"

#include <gtest/gtest.h>

#include "omvilib/readerwritersupport.h"
#include "support/log_lines.h"
#include "support/storage_fixture.h"
#include "support/tempdir.h"

namespace {

// Appears in file names as "500000-80000", x then y.
const Coords::GaussKr corner{500000, 80000};

// Every storage made here uses the same world name, so each world path below contains
// "worlds/a-brave-new-world/".
osg::ref_ptr<WorldStorage> localStorage(const std::string& base) { return new LocalStorage("a-brave-new-world", base); }

}  // namespace

TEST(StorageLayout, LocalPathsByteForByte) {
    osg::ref_ptr<WorldStorage> s = localStorage("/srv/data");
    const std::string w = "/srv/data/worlds/a-brave-new-world/";
    // The second argument (1000) comes before the first (80), both in the directories and in the
    // file name.
    EXPECT_EQ(s->getQuadPath(80, 1000, corner), w + "3d/1000/80/q-1000-80-500000-80000.quad");
    EXPECT_EQ(s->getTexturePath(80, 1000, corner), w + "texture/1000/80/t-1000-80-500000-80000.jpg");
    EXPECT_EQ(s->getLayerPath("buildings", 1000, corner), w + "layers/buildings/1000/l-500000-80000.xml");
    EXPECT_EQ(s->getCoarseHeightsPath(), w + "coarse-model.quad");
    EXPECT_EQ(s->getCoarseTexturePath(), w + "coarse-texture.qcol");
    EXPECT_EQ(s->getImagePath("smoke.rgb"), "/srv/data/images/smoke.rgb");
    EXPECT_EQ(s->getModelPath("skydome2.osg"), "/srv/data/models/skydome2.osg");
    EXPECT_EQ(s->getModelTexturePath("skydome2.osg"), s->getModelPath("skydome2.osg"));
    // For a safe name, getLayer gives back the layer path string itself.
    EXPECT_EQ(s->getLayer("buildings", 1000, corner), s->getLayerPath("buildings", 1000, corner));
    EXPECT_STREQ(s->getTypeName(), "WorldStorage");
}

TEST(StorageLayout, BaseIsUsedUnchanged) {
    EXPECT_EQ(localStorage(".")->getCoarseHeightsPath(), "./worlds/a-brave-new-world/coarse-model.quad");
    // The base is concatenated as given: "." stays relative, and a trailing slash gives a double
    // slash.
    EXPECT_EQ(localStorage("/srv/data/")->getImagePath("a.png"), "/srv/data//images/a.png");
}

TEST(StorageLayout, NegativeCornerKeepsItsSign) {
    const std::string path = localStorage("b")->getQuadPath(80, 1000, Coords::GaussKr(-3000, 5000));
    // The "-" separator followed by the minus sign gives "--".
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "q-1000-80--3000-5000.quad");
}

TEST(StorageFactory, PlainPathsGiveLocalStorages) {
    // Names containing ".xml" somewhere other than the end, and relative paths, all give local
    // storages.
    for (const char* url : {"/srv/data", "world.xml.d", "a.xml/b", "../", "."}) {
        osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", url);
        ASSERT_NE(dynamic_cast<LocalStorage*>(s.get()), nullptr) << url;
        EXPECT_EQ(s->getBasePath(), url);
        EXPECT_EQ(s->getWorldName(), "w");
        EXPECT_EQ(s->getDefaultSchedPolicy(), 0);
        EXPECT_TRUE(s->getAlternativeStoragesList().empty());
    }
}

TEST(LocalStorage, ReadsEveryItemOfTheLayout) {
    registerTileReaderWriters();
    TempDir dir;
    ASSERT_TRUE(StorageFixture::write(dir.path()));
    osg::ref_ptr<WorldStorage> s = new LocalStorage(StorageFixture::world, dir.path());
    StorageFixture::expectReadable(*s);
    EXPECT_EQ(s->getImage("missing.png"), nullptr);
    EXPECT_EQ(s->getQuad(StorageFixture::quadResol, StorageFixture::size, Coords::GaussKr(0, 0)), nullptr);
    // getLayer returns the path even when no such layer file exists, unlike getImage and getQuad,
    // which give null.
    EXPECT_EQ(s->getLayer("missing", 1000, corner), s->getLayerPath("missing", 1000, corner));
}

TEST(LocalStorage, RefusesUnsafeNames) {
    TempDir dir;
    ASSERT_TRUE(StorageFixture::write(dir.path()));
    // "../secret.png" from the images directory would reach this file.
    ASSERT_TRUE(writeFile(dir.file("secret.png"), readFile(dir.file(std::string("images/") + StorageFixture::image))));
    osg::ref_ptr<WorldStorage> s = new LocalStorage(StorageFixture::world, dir.path());
    // Covers a parent step, an absolute path, both separators, the empty name, a newline, and
    // "x..png", whose double dot is not a path step.
    for (const char* id : {"../secret.png", "/etc/x.png", "a/b.png", "a\\b.png", "", "a\nb.png", "x..png"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(s->getImage(id), nullptr) << id;
        EXPECT_EQ(s->getModel(id), nullptr) << id;
        EXPECT_EQ(s->getLayer(id, 1000, corner), "") << id;
        s->getModelTexture(id);
        // Each of the four calls logs one refusal, including getModelTexture, whose result is not
        // checked.
        EXPECT_EQ(countLinesStartingWith(testing::internal::GetCapturedStderr(), "ERROR : Refused unsafe name"), 4);
    }
}

TEST(LocalStorage, RefusesReadersOutsideTheAllowList) {
    TempDir dir;
    ASSERT_TRUE(StorageFixture::write(dir.path()));
    osg::ref_ptr<WorldStorage> s = new LocalStorage(StorageFixture::world, dir.path());
    // Each file holds the same bytes as the readable box.osgt, so only the name decides the
    // refusal.
    for (const char* id : {"box.lua", "box.osgt.gz", "box.zip", "box.curl", "box.osga", "box.osgt.trans", "box"}) {
        ASSERT_TRUE(writeFile(dir.file(std::string("models/") + id), readFile(dir.file("models/box.osgt"))));
        EXPECT_EQ(s->getModel(id), nullptr) << id;
    }
    ASSERT_TRUE(writeFile(dir.file("images/smoke.png.gz"), "x"));
    EXPECT_EQ(s->getImage("smoke.png.gz"), nullptr);
    EXPECT_EQ(s->getImage("box.osgt"), nullptr);
    EXPECT_EQ(s->getModel(StorageFixture::image), nullptr);
}
