/*
 * Tests ResourceBag's caches over a FakeStorage that records every request. Textures, models and
 * fonts that are found are fetched once and handed out again. Misses are asked for again on each
 * call, and ids outside the tables never reach the storage. Fonts are cached by id across storages
 * and across threads.
 */
#include "omvilib/resourcebag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <osgDB/Registry>
#include <thread>

#include "omvilib/storage.h"
#include "support/fake_storage.h"
#include "support/tempdir.h"

using Calls = std::vector<std::string>;

// The recorded calls show the id-to-file mapping: roof 2 is "roof2.jpg", wall 4 is "wall2.jpg" and
// wall 1 is "brick1.jpg".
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
    // The second roof request adds no call, "brick1.jpg" is asked twice because it is missing, and
    // WALL_TEXTURE_LAST and −1 add nothing.
    EXPECT_EQ(storage->calls(), (Calls{"image:roof2.jpg", "image:wall2.jpg", "image:brick1.jpg", "image:brick1.jpg"}));
}

// A model's textures are fetched before it, and only those not fetched already, so "b.png" is
// asked once. A model that is already cached returns at once, so "c.png" is never asked for.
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
    // An undeliverable model is asked again; its textures are not.
    EXPECT_EQ(bag.getModel("gone.osg", {"e.png"}, storage), nullptr);
    EXPECT_EQ(bag.getModel("gone.osg", {"e.png"}, storage), nullptr);
    EXPECT_EQ(storage->calls(), (Calls{"texture:a.png", "texture:b.png", "model:house.osg", "texture:d.png",
                                       "model:tree.osg", "texture:e.png", "model:gone.osg", "model:gone.osg"}));
}

// A local storage's font is found along the data-file search path; the bag reads it once, from any thread.
TEST(ResourceBag, FontIsReadOnceThroughTheStorage) {
    ResourceBag bag;
    osg::ref_ptr<FakeStorage> fake = new FakeStorage;
    // A null storage and FONT_LAST make no call. A font the storage lacks is asked for again on
    // the next call, which gives two calls.
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_LAST, fake), nullptr);
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, nullptr), nullptr);
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, fake), nullptr);
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, fake), nullptr);
    EXPECT_EQ(fake->calls(), (Calls{"font:times.ttf", "font:times.ttf"}));
    TempDir dir;
    // The data-file path list is global to the registry, so it is saved here and put back once
    // both threads have their font.
    const osgDB::FilePathList saved = osgDB::Registry::instance()->getDataFilePathList();
    const char* system = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("fonts")));
    std::filesystem::copy_file(system, dir.file("fonts/times.ttf"));
    osgDB::Registry::instance()->setDataFilePathList(dir.path());
    osg::ref_ptr<LocalStorage> local = new LocalStorage("w", "elsewhere");
    osgText::Font* fonts[2] = {nullptr, nullptr};
    // Two threads ask for the same font at once. Both must get the one cached object, which is
    // checked below.
    std::thread other([&] { fonts[1] = bag.getFont(ResourceBag::FONT_TIMES, local); });
    fonts[0] = bag.getFont(ResourceBag::FONT_TIMES, local);
    other.join();
    osgDB::Registry::instance()->setDataFilePathList(saved);
    ASSERT_NE(fonts[0], nullptr);
    EXPECT_EQ(fonts[0]->getFileName(), dir.file("fonts/times.ttf"));
    EXPECT_EQ(fonts[0], fonts[1]);
    // The cached font is returned even for a different storage, and the fake records no third
    // call.
    EXPECT_EQ(bag.getFont(ResourceBag::FONT_TIMES, fake), fonts[0]);
    EXPECT_EQ(fake->calls().size(), 2u);
}
