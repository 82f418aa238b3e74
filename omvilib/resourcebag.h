#pragma once

#include <mutex>
#include <osg/Image>
#include <osg/Node>
#include <osg/ref_ptr>
#include <osgText/Font>
#include <string>
#include <vector>

class WorldStorage;

// Resources that many layers share, each read once per process: the text font, the roof and wall textures of
// buildings, and models with the textures they name. Results stay owned by the bag; null when unreadable.
class ResourceBag {
public:
    enum FontID { FONT_TIMES = 0, FONT_LAST = 1 };
    enum RoofTextureID : int { ROOF_TEXTURE_1 = 0, ROOF_TEXTURE_2 = 1, ROOF_TEXTURE_LAST = 2 };
    enum WallTextureID : int {
        WALL_TEXTURE_1 = 0,
        WALL_TEXTURE_2 = 1,
        WALL_TEXTURE_3 = 2,
        WALL_TEXTURE_4 = 3,
        WALL_TEXTURE_LAST = 4
    };

    static const char* const fontNames[FONT_LAST];
    static const char* const roofTextureNames[ROOF_TEXTURE_LAST];
    static const char* const wallTextureNames[WALL_TEXTURE_LAST];

    // Read once through the storage ("fonts/<name>"); null without a storage. Any thread.
    osgText::Font* getFont(FontID id, WorldStorage* storage);
    // Read through the storage. Loader's worker thread only.
    osg::Image* getRoofTexture(RoofTextureID id, WorldStorage* storage);
    osg::Image* getWallTexture(WallTextureID id, WorldStorage* storage);
    // The particle image of explosions ("smoke.rgb"). Loader's worker thread only.
    osg::Image* getSmokeImage(WorldStorage* storage);
    // The model of that name, read through the storage after its textures were made available (each texture
    // once per process). Loader's worker thread only.
    osg::Node* getModel(const std::string& name, const std::vector<std::string>& textures, WorldStorage* storage);

private:
    // The slot's image, read by name through the storage while the slot is empty.
    static osg::Image* getImage(osg::ref_ptr<osg::Image>& slot, const char* name, WorldStorage* storage);

    osg::ref_ptr<osgText::Font> fonts[FONT_LAST];
    osg::ref_ptr<osg::Image> roofImages[ROOF_TEXTURE_LAST];
    osg::ref_ptr<osg::Image> wallImages[WALL_TEXTURE_LAST];
    osg::ref_ptr<osg::Image> smokeImage;
    std::vector<osg::ref_ptr<osg::Node>> models;
    std::vector<std::string> fetchedTextures;
    std::mutex mutex;
};
