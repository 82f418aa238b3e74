#include "omvilib/storage/resourcebag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <osgDB/Registry>
#include <thread>

#include "omvilib/decoding/decodedbytes.h"
#include "omvilib/storage/storage.h"
#include "support/fake_storage.h"
#include "support/log_lines.h"
#include "support/tempdir.h"

using Calls = std::vector<std::string>;

TEST(ResourceBag, TexturesAreReadOnceByTheirNames) {
    osg::ref_ptr<FakeStorage> storage = new FakeStorage;
    storage->addImage("roof2.jpg", 2);
    storage->addImage("wall2.jpg", 4);
    ResourceBag bag;
    osg::Image* roof = bag.getRoofTexture(ResourceBag::ROOF_TEXTURE_2, storage);
    ASSERT_NE(roof, nullptr);
    EXPECT_EQ(roof->s(), 2);
    EXPECT_EQ(bag.getRoofTexture(ResourceBag::ROOF_TEXTURE_2, storage), roof);
    EXPECT_NE(bag.getWallTexture(ResourceBag::WALL_TEXTURE_4, storage), nullptr);
    // Missing images are asked again; ids outside the tables ask nothing.
    EXPECT_EQ(bag.getWallTexture(ResourceBag::WALL_TEXTURE_1, storage), nullptr);
    EXPECT_EQ(bag.getWallTexture(ResourceBag::WALL_TEXTURE_1, storage), nullptr);
    EXPECT_EQ(bag.getWallTexture(ResourceBag::WALL_TEXTURE_LAST, storage), nullptr);
    EXPECT_EQ(bag.getRoofTexture(static_cast<ResourceBag::RoofTextureID>(-1), storage), nullptr);
    EXPECT_EQ(storage->calls(), (Calls{"image:roof2.jpg", "image:wall2.jpg", "image:brick1.jpg", "image:brick1.jpg"}));
}

TEST(ResourceBag, ModelsAreReadOnceAfterTheirTextures) {
    osg::ref_ptr<FakeStorage> storage = new FakeStorage;
    storage->addModel("house.osg");
    storage->addModel("tree.osg");
    ResourceBag bag;
    osg::Node* house = bag.getModel("house.osg", {"a.png", "b.png"}, storage);
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(house->getName(), "house.osg");
    EXPECT_EQ(bag.getModel("house.osg", {"c.png"}, storage), house);
    EXPECT_NE(bag.getModel("tree.osg", {"b.png", "d.png"}, storage), nullptr);
    // An undeliverable model is asked again, after its textures.
    EXPECT_EQ(bag.getModel("gone.osg", {"e.png"}, storage), nullptr);
    EXPECT_EQ(bag.getModel("gone.osg", {"e.png"}, storage), nullptr);
    EXPECT_EQ(storage->calls(),
              (Calls{"texture:a.png", "texture:b.png", "model:house.osg", "texture:b.png", "texture:d.png",
                     "model:tree.osg", "texture:e.png", "model:gone.osg", "texture:e.png", "model:gone.osg"}));
}

// A local storage's font is found along the data-file search path; the bag reads it once, from any thread.
TEST(ResourceBag, FontIsReadOnceThroughTheStorage) {
    ResourceBag bag;
    osg::ref_ptr<FakeStorage> fake = new FakeStorage;
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_LAST, fake), nullptr);
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, nullptr), nullptr);
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, fake), nullptr);
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, fake), nullptr);
    EXPECT_EQ(fake->calls(), (Calls{"font:times.ttf", "font:times.ttf"}));
    TempDir dir;
    const osgDB::FilePathList saved = osgDB::Registry::instance()->getDataFilePathList();
    const char* system = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("fonts")));
    std::filesystem::copy_file(system, dir.file("fonts/times.ttf"));
    osgDB::Registry::instance()->setDataFilePathList(dir.path());
    osg::ref_ptr<LocalStorage> local = new LocalStorage("w", "elsewhere");
    osgText::Font* fonts[2] = {nullptr, nullptr};
    std::thread other([&] { fonts[1] = bag.getFont(ResourceBag::FONT_TIMES, local); });
    fonts[0] = bag.getFont(ResourceBag::FONT_TIMES, local);
    other.join();
    osgDB::Registry::instance()->setDataFilePathList(saved);
    ASSERT_NE(fonts[0], nullptr);
    EXPECT_EQ(fonts[0]->getFileName(), dir.file("fonts/times.ttf"));
    EXPECT_EQ(fonts[0], fonts[1]);
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, fake), fonts[0]);
    EXPECT_EQ(fake->calls().size(), 2u);
}

namespace {

// A model of one texture of 512 x 512 RGBA pixels takes 1 MiB and a little; two fit in this bound, three do not.
constexpr int textureSide = 512;
constexpr int64_t twoTexturedModels = int64_t{5} << 19;

}  // namespace

// The bag keeps what tiles show; once no tile holds a model it makes room, and the model is decoded when asked again.
TEST(ResourceBag, ModelsNoTileHoldsAreReleasedForOthers) {
    osg::ref_ptr<FakeStorage> storage = new FakeStorage;
    for (const char* name : {"a.osg", "b.osg", "c.osg"}) storage->addModel(name, 0, textureSide);
    ResourceBag bag(twoTexturedModels);
    osg::ref_ptr<osg::Node> tileA = bag.getModel("a.osg", {}, storage);
    osg::ref_ptr<osg::Node> tileB = bag.getModel("b.osg", {}, storage);
    ASSERT_TRUE(tileA && tileB);
    const int64_t twoKept = bag.keptBytes();
    EXPECT_GT(twoKept, 2 * textureSide * textureSide * 4);
    EXPECT_LE(twoKept, twoTexturedModels);

    testing::internal::CaptureStderr();
    EXPECT_EQ(bag.getModel("c.osg", {}, storage), nullptr);
    EXPECT_EQ(bag.getModel("c.osg", {}, storage), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
    EXPECT_EQ(countOccurrences(err, "'" + storage->getModelPath("c.osg") + "'"), 1) << err;
    EXPECT_EQ(countOccurrences(err, "OMVI_MODELS_MAX_MB"), 1) << err;

    tileA = nullptr;
    osg::ref_ptr<osg::Node> tileC = bag.getModel("c.osg", {}, storage);
    EXPECT_NE(tileC, nullptr);
    EXPECT_EQ(bag.keptBytes(), twoKept);
    // The released model is decoded again, and now finds no room.
    testing::internal::CaptureStderr();
    EXPECT_EQ(bag.getModel("a.osg", {}, storage), nullptr);
    EXPECT_EQ(countOccurrences(testing::internal::GetCapturedStderr(), storage->getModelPath("a.osg")), 1);
    // Decoded again, it asks for its texture again: a cache storage may have dropped it meanwhile.
    tileB = nullptr;
    tileA = bag.getModel("a.osg", {"a.png"}, storage);
    EXPECT_NE(tileA, nullptr);
    EXPECT_EQ(bag.getModel("c.osg", {}, storage), tileC);
    EXPECT_EQ(storage->calls(), (Calls{"model:a.osg", "model:b.osg", "model:c.osg", "model:c.osg", "model:a.osg",
                                       "texture:a.png", "model:a.osg"}));
}

// A small file of many empty groups decodes to a model far larger than its pixels: its nodes count.
TEST(ResourceBag, NodesOfAModelCount) {
    constexpr int manyGroups = 100000;
    constexpr int64_t bound = int64_t{16} << 20;
    osg::ref_ptr<FakeStorage> storage = new FakeStorage;
    storage->addModel("groups.osg", manyGroups);
    storage->addModel("few.osg", manyGroups / 100);
    ResourceBag bag(bound);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bag.getModel("groups.osg", {}, storage), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "ERROR : Cannot keep '" + storage->getModelPath("groups.osg") + "'"), 1) << err;
    osg::ref_ptr<osg::Node> few = bag.getModel("few.osg", {}, storage);
    ASSERT_NE(few, nullptr);
    EXPECT_GE(bag.keptBytes(), int64_t{manyGroups / 100} * decodedObjectBytes);
}

// Images count with models; one beyond the bound is refused once and not read again while it would not fit.
TEST(ResourceBag, ImagesBeyondTheBoundAreRefused) {
    constexpr int64_t bound = 10 << 10;
    osg::ref_ptr<FakeStorage> storage = new FakeStorage;
    storage->addImage("roof1.jpg", 1024);   // 4 KiB
    storage->addImage("brick1.jpg", 2048);  // 8 KiB
    ResourceBag bag(bound);
    ASSERT_NE(bag.getRoofTexture(ResourceBag::ROOF_TEXTURE_1, storage), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bag.getWallTexture(ResourceBag::WALL_TEXTURE_1, storage), nullptr);
    EXPECT_EQ(bag.getWallTexture(ResourceBag::WALL_TEXTURE_1, storage), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "ERROR : Cannot keep '" + storage->getImagePath("brick1.jpg") + "'"), 1) << err;
    EXPECT_EQ(storage->calls(), (Calls{"image:roof1.jpg", "image:brick1.jpg"}));
}
