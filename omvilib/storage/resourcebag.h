#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <osg/Image>
#include <osg/Node>
#include <osg/ref_ptr>
#include <osgText/Font>
#include <string>
#include <vector>

class WorldStorage;

// Resources that many layers share, each read once while it is kept: the text font, the roof and wall textures of
// buildings, and models with the textures they name. The bag keeps them, a model at least while a caller holds it;
// null when unreadable.
// The decoded models and images the bag keeps take at most a bound of memory together: a model that no scene holds
// any more is released when the bag next needs room (and decoded again when asked for again), and a file that does
// not fit beside what is kept is refused with an ERROR naming it, and not decoded again until it would fit.
class ResourceBag {
public:
    // Keeps the viewer well under 1.5 GB, the graphics driver's copies of the drawn textures included.
    static constexpr int64_t defaultBoundBytes = int64_t{256} << 20;

    // The bound from OMVI_MODELS_MAX_MB (mebibytes), or the default; a value out of range gives a Warning.
    static int64_t boundFromEnvironment();

    explicit ResourceBag(int64_t boundBytes = defaultBoundBytes) : boundBytes(boundBytes) {}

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
    // Read through the storage. Loader's workers only.
    osg::Image* getRoofTexture(RoofTextureID id, WorldStorage* storage);
    osg::Image* getWallTexture(WallTextureID id, WorldStorage* storage);
    // The particle image of explosions ("smoke.rgb"). Loader's workers only.
    osg::Image* getSmokeImage(WorldStorage* storage);
    // The model of that name, read through the storage after its textures were made available (at each decode).
    // The caller holds it before another worker may find it unused. Loader's workers only.
    osg::ref_ptr<osg::Node> getModel(const std::string& name, const std::vector<std::string>& textures,
                                     WorldStorage* storage);

    // What the kept models and images take by their decoded size. Any thread.
    int64_t keptBytes();

private:
    struct KeptModel {
        std::string name;
        osg::ref_ptr<osg::Node> node;
        int64_t bytes;
    };

    // The slot's image, read by name through the storage while the slot is empty.
    osg::Image* getImage(osg::ref_ptr<osg::Image>& slot, const char* name, WorldStorage* storage);
    // Whether that many more bytes fit beside what is kept, once the models only the bag holds are released.
    bool fits(int64_t bytes);
    // Whether the file was refused and would still not fit.
    bool stillRefused(const std::string& path);
    // Counts a decoded file among the kept ones, or refuses it with an ERROR naming it.
    bool admit(const std::string& path, int64_t bytes);

    osg::ref_ptr<osgText::Font> fonts[FONT_LAST];
    osg::ref_ptr<osg::Image> roofImages[ROOF_TEXTURE_LAST];
    osg::ref_ptr<osg::Image> wallImages[WALL_TEXTURE_LAST];
    osg::ref_ptr<osg::Image> smokeImage;
    std::vector<KeptModel> models;
    // The decoded size of each refused file, by its path in the storage.
    std::map<std::string, int64_t> refused;
    const int64_t boundBytes;
    int64_t kept = 0;
    std::mutex mutex;
    // Guards the kept models and images: the workers of a list's storages load layers side by side.
    std::mutex keptMutex;
};
