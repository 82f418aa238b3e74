/*
 * Keeps the fonts, textures and models that the viewer reuses, loaded once from a WorldStorage and
 * then served from memory. Images and models count their decoded size against boundBytes. When
 * room is needed, a model held by the bag alone is released. A path that did not fit is refused
 * without loading until fits() finds room for the size recorded at its refusal.
 */
#include "omvilib/storage/resourcebag.h"

#include <algorithm>
#include <osgText/Font>

#include "omvilib/base/envsetting.h"
#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"
#include "omvilib/decoding/decodedbytes.h"
#include "omvilib/storage/storage.h"

namespace {

constexpr long largestBoundMegabytes = 1L << 20;
constexpr int megabyteShift = 20;

}  // namespace

// Name tables indexed by the ID enums; each ..._LAST value is its table's length.
const char* const ResourceBag::fontNames[FONT_LAST] = {"times.ttf"};
const char* const ResourceBag::roofTextureNames[ROOF_TEXTURE_LAST] = {"roof1.jpg", "roof2.jpg"};
const char* const ResourceBag::wallTextureNames[WALL_TEXTURE_LAST] = {"brick1.jpg", "brick2.jpg", "wall1.jpg",
                                                                      "wall2.jpg"};

int64_t ResourceBag::boundFromEnvironment() {
    return megabytesFromEnvironment("OMVI_MODELS_MAX_MB", largestBoundMegabytes, defaultBoundBytes);
}

// Fonts use their own mutex and never count towards the bound. Only FONT_TIMES is served, loaded
// on its first request.
osgText::Font* ResourceBag::getFont(FontID id, WorldStorage* storage) {
    std::lock_guard<std::mutex> lock(mutex);
    if (id != FONT_TIMES || storage == nullptr) return nullptr;
    if (!fonts[id]) fonts[id] = storage->getFont(fontNames[id]);
    return fonts[id].get();
}

// The slot is filled only once an image is admitted. A null load or a refusal returns null, and
// the next call tries again.
osg::Image* ResourceBag::getImage(osg::ref_ptr<osg::Image>& slot, const char* name, WorldStorage* storage) {
    std::lock_guard<std::mutex> lock(keptMutex);
    if (slot) return slot.get();
    const std::string path = storage->getImagePath(name);
    if (stillRefused(path)) return nullptr;
    osg::ref_ptr<osg::Image> image = storage->getImage(name);
    if (image && admit(path, decodedBytes(*image))) slot = image;
    return slot.get();
}

// The range check guards the index into both the name table and the slot array.
osg::Image* ResourceBag::getRoofTexture(RoofTextureID id, WorldStorage* storage) {
    if (id < 0 || id >= ROOF_TEXTURE_LAST) return nullptr;
    return getImage(roofImages[id], roofTextureNames[id], storage);
}

osg::Image* ResourceBag::getWallTexture(WallTextureID id, WorldStorage* storage) {
    if (id < 0 || id >= WALL_TEXTURE_LAST) return nullptr;
    return getImage(wallImages[id], wallTextureNames[id], storage);
}

osg::Image* ResourceBag::getSmokeImage(WorldStorage* storage) { return getImage(smokeImage, "smoke.rgb", storage); }

// A kept model is found by a linear search of its name and returned as the same shared node.
osg::ref_ptr<osg::Node> ResourceBag::getModel(const std::string& name, const std::vector<std::string>& textures,
                                              WorldStorage* storage) {
    std::lock_guard<std::mutex> lock(keptMutex);
    for (const KeptModel& model : models) {
        if (model.name == name) return model.node;
    }
    const std::string path = storage->getModelPath(name);
    // Checking the refusal before any loading spares a decode that still cannot fit.
    if (stillRefused(path)) return nullptr;
    // The textures come first, so that a cache storage holds them when the scene library reads the model: at each
    // decode, since the cache may have dropped them while the model was not kept.
    for (const std::string& texture : textures) storage->getModelTexture(texture);
    osg::ref_ptr<osg::Node> model = storage->getModel(name);
    // A failed load is not recorded, so the next call loads again.
    if (!model) return nullptr;
    const int64_t bytes = decodedBytes(*model);
    if (!admit(path, bytes)) return nullptr;
    model->setName(name);
    models.push_back({name, model, bytes});
    return model;
}

int64_t ResourceBag::keptBytes() {
    std::lock_guard<std::mutex> lock(keptMutex);
    return kept;
}

// Callers hold keptMutex. Comparing with boundBytes - kept avoids overflowing kept + bytes; with a
// 100 MiB bound, 90 MiB kept and 20 MiB asked, it gives false after any unused models are
// released.
bool ResourceBag::fits(int64_t bytes) {
    // A model that no tile shows any more is held by the bag alone; no other thread can take it up again.
    auto unused = [this](const KeptModel& model) {
        // A count above one means something besides the bag's list still holds the node.
        if (model.node->referenceCount() > 1) return false;
        kept -= model.bytes;
        return true;
    };
    models.erase(std::remove_if(models.begin(), models.end(), unused), models.end());
    return bytes <= boundBytes - kept;
}

// True means skip without loading; the entry is dropped once its recorded size fits again.
bool ResourceBag::stillRefused(const std::string& path) {
    const auto it = refused.find(path);
    if (it == refused.end()) return false;
    if (!fits(it->second)) return true;
    refused.erase(it);
    return false;
}

bool ResourceBag::admit(const std::string& path, int64_t bytes) {
    if (fits(bytes)) {
        kept += bytes;
        return true;
    }
    // The refusal is logged once, since later calls stop at stillRefused until room appears.
    refused[path] = bytes;
    logMessage(LOG_ERROR,
               "Cannot keep '%s': with it, the decoded models and images the viewer keeps would take more than "
               "%lld MiB (OMVI_MODELS_MAX_MB).",
               printableName(path).c_str(), static_cast<long long>(boundBytes >> megabyteShift));
    return false;
}
