/*
 * Keeps one copy of each shared resource for the life of the bag. Every getter looks in its own
 * slot first and asks the WorldStorage only while that slot is still empty, so a read that
 * returned null is tried again on the next call. Only the font getter takes the mutex.
 */
#include "resourcebag.h"

#include <algorithm>
#include <osgText/Font>

#include "storage.h"

// Indexed by the enums, so each ID's file name sits at its own value; for example, WALL_TEXTURE_3
// reads "wall1.jpg".
const char* const ResourceBag::fontNames[FONT_LAST] = {"times.ttf"};
const char* const ResourceBag::roofTextureNames[ROOF_TEXTURE_LAST] = {"roof1.jpg", "roof2.jpg"};
const char* const ResourceBag::wallTextureNames[WALL_TEXTURE_LAST] = {"brick1.jpg", "brick2.jpg", "wall1.jpg",
                                                                      "wall2.jpg"};

osgText::Font* ResourceBag::getFont(FontID id, WorldStorage* storage) {
    std::lock_guard<std::mutex> lock(mutex);
    if (id != FONT_TIMES || storage == nullptr) return nullptr;
    if (!fonts[id]) fonts[id] = storage->getFont(fontNames[id]);
    return fonts[id].get();
}

osg::Image* ResourceBag::getImage(osg::ref_ptr<osg::Image>& slot, const char* name, WorldStorage* storage) {
    if (!slot) slot = storage->getImage(name);
    return slot.get();
}

osg::Image* ResourceBag::getRoofTexture(RoofTextureID id, WorldStorage* storage) {
    if (id < 0 || id >= ROOF_TEXTURE_LAST) return nullptr;
    return getImage(roofImages[id], roofTextureNames[id], storage);
}

osg::Image* ResourceBag::getWallTexture(WallTextureID id, WorldStorage* storage) {
    if (id < 0 || id >= WALL_TEXTURE_LAST) return nullptr;
    return getImage(wallImages[id], wallTextureNames[id], storage);
}

osg::Image* ResourceBag::getSmokeImage(WorldStorage* storage) { return getImage(smokeImage, "smoke.rgb", storage); }

osg::Node* ResourceBag::getModel(const std::string& name, const std::vector<std::string>& textures,
                                 WorldStorage* storage) {
    // Models are found by the name set on them below, through a linear search over every model
    // read so far.
    for (const auto& model : models) {
        if (model->getName() == name) return model.get();
    }
    // The textures come first, so that a cache storage holds them when the scene library reads the model.
    for (const std::string& texture : textures) {
        // Texture names are remembered across models, so a texture that two models share is
        // fetched only once; the storage's result is not kept here.
        if (std::find(fetchedTextures.begin(), fetchedTextures.end(), texture) != fetchedTextures.end()) continue;
        storage->getModelTexture(texture);
        fetchedTextures.push_back(texture);
    }
    osg::ref_ptr<osg::Node> model = storage->getModel(name);
    // A failed read caches nothing but leaves its textures recorded, so a later call for the same
    // name retries only the model.
    if (!model) return nullptr;
    model->setName(name);
    models.push_back(model);
    return model.get();
}
