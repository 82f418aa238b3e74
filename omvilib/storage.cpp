/*
 * Builds every path of the storage layout and implements a storage on a local directory. The path
 * builders join their parts with the subclass's separator. The local getters check the name where
 * one is given, then read the file through osgDB and return a raw object with no counted owner, or
 * null when reading fails. createFromURL returns a local storage with the URL as its base path.
 */
#include "storage.h"

#include <cassert>
#include <osgDB/ReadFile>

#include "pathcheck.h"
#include "xputils.h"

namespace {

// release() gives up the reference without deleting the object, so the caller receives it with a
// count of zero; a failed read gives null.
osg::HeightField* readHeightField(const std::string& path) { return osgDB::readRefHeightFieldFile(path).release(); }

osg::Image* readImage(const std::string& path) { return osgDB::readRefImageFile(path).release(); }

osg::Node* readNode(const std::string& path) { return osgDB::readRefNodeFile(path).release(); }

}  // namespace

WorldStorage::WorldStorage(const std::string& worldName, const std::string& basePath)
    : worldName(worldName), basePath(basePath) {}

const char* WorldStorage::getTypeName() const { return typeName; }

// A separator goes before every part but the first, so {"a", "b", "c"} with '/' gives "a/b/c", and
// an empty list gives "".
std::string WorldStorage::joinPath(std::initializer_list<std::string> parts) const {
    std::string path;
    for (const std::string& part : parts) {
        // The first element is told apart by its address.
        if (&part != parts.begin()) path += slash();
        path += part;
    }
    return path;
}

// size is used only by the asserts, which disappear in release builds. A corner (2000, 4000) with
// size 1000 passes them and gives "2000-4000"; the coordinates are truncated to int.
std::string WorldStorage::tileCorner([[maybe_unused]] int size, const Coords::GaussKr& base) {
    assert((int)base.x % size == 0);
    assert((int)base.y % size == 0);
    return std::to_string((int)base.x) + "-" + std::to_string((int)base.y);
}

// With size 1000, resolution 2 and corner (2000, 4000) this gives
// base/worlds/name/3d/1000/2/q-1000-2-2000-4000.quad.
std::string WorldStorage::getQuadPath(int resol, int size, const Coords::GaussKr& base) const {
    const std::string s = std::to_string(size), r = std::to_string(resol);
    return joinPath(
        {basePath, "worlds", worldName, "3d", s, r, "q-" + s + "-" + r + "-" + tileCorner(size, base) + ".quad"});
}

std::string WorldStorage::getTexturePath(int resol, int size, const Coords::GaussKr& base) const {
    const std::string s = std::to_string(size), r = std::to_string(resol);
    return joinPath(
        {basePath, "worlds", worldName, "texture", s, r, "t-" + s + "-" + r + "-" + tileCorner(size, base) + ".jpg"});
}

std::string WorldStorage::getLayerPath(const std::string& layerName, int size, const Coords::GaussKr& base) const {
    return joinPath({basePath, "worlds", worldName, "layers", layerName, std::to_string(size),
                     "l-" + tileCorner(size, base) + ".xml"});
}

std::string WorldStorage::getCoarseHeightsPath() const {
    return joinPath({basePath, "worlds", worldName, "coarse-model.quad"});
}

std::string WorldStorage::getCoarseTexturePath() const {
    return joinPath({basePath, "worlds", worldName, "coarse-texture.qcol"});
}

std::string WorldStorage::getImagePath(const std::string& id) const { return joinPath({basePath, "images", id}); }

std::string WorldStorage::getModelPath(const std::string& id) const { return joinPath({basePath, "models", id}); }

// A model texture lies at the path its own id gives under the models folder.
std::string WorldStorage::getModelTexturePath(const std::string& id) const { return getModelPath(id); }

WorldStorage* WorldStorage::createFromURL(const std::string& worldName, const std::string& url) {
    std::vector<std::string> openLists;
    return createFromURL(worldName, url, openLists);
}

WorldStorage* WorldStorage::createFromURL(const std::string& worldName, const std::string& url,
                                          std::vector<std::string>& openLists) {
    (void)openLists;
    // Whatever the URL, it becomes the base path of a local storage.
    return new LocalStorage(worldName, url);
}

LocalStorage::LocalStorage(const std::string& worldName, const std::string& basePath)
    : WorldStorage(worldName, basePath) {}

char LocalStorage::slash() const { return dirSlash; }

osg::HeightField* LocalStorage::getQuad(int resol, int size, const Coords::GaussKr& base) {
    return readHeightField(getQuadPath(resol, size, base));
}

osg::Image* LocalStorage::getTexture(int resol, int size, const Coords::GaussKr& base) {
    return readImage(getTexturePath(resol, size, base));
}

std::string LocalStorage::getLayer(const std::string& layer, int size, const Coords::GaussKr& base) {
    // A refused name gives the empty string that the interface uses for "no document".
    if (!checkStorageName(layer)) return std::string();
    return getLayerPath(layer, size, base);
}

osg::HeightField* LocalStorage::getCoarseHeights() { return readHeightField(getCoarseHeightsPath()); }

osg::Image* LocalStorage::getCoarseTexture() { return readImage(getCoarseTexturePath()); }

osg::Image* LocalStorage::getImage(const std::string& id) {
    // The name is checked before it becomes part of a path, and a refused name gives null without
    // reading anything.
    if (!checkImageName(id)) return nullptr;
    return readImage(getImagePath(id));
}

osg::Node* LocalStorage::getModel(const std::string& id) {
    if (!checkModelName(id)) return nullptr;
    return readNode(getModelPath(id));
}

// Only the name is checked; nothing is read or made.
void LocalStorage::getModelTexture(const std::string& id) { checkStorageName(id); }
