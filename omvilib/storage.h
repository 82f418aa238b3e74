#pragma once

#include <initializer_list>
#include <osg/Image>
#include <osg/Node>
#include <osg/Referenced>
#include <osg/Shape>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/coords.h"

// The one data-access interface of a world: terrain and texture tiles, layer documents, the coarse model and
// its texture, images, models and model textures. Getters return new objects with a reference count of zero
// (the caller takes them into a counted pointer), or null; they run on the loader's worker thread, the
// start-up thread and the main thread.
class WorldStorage : public osg::Referenced {
public:
    using StorageList = std::vector<osg::ref_ptr<WorldStorage>>;

    static constexpr const char* typeName = "WorldStorage";

    WorldStorage(const std::string& worldName, const std::string& basePath);

    // A local directory, an "http://" URL (served through a cache) or a ".xml" storage list; never null.
    // Main thread, at start-up.
    static WorldStorage* createFromURL(const std::string& worldName, const std::string& url);

    // Separator of the storage's paths.
    virtual char slash() const = 0;
    virtual const char* getTypeName() const;
    virtual osg::HeightField* getQuad(int resol, int size, const Coords::GaussKr& base) = 0;
    virtual osg::Image* getTexture(int resol, int size, const Coords::GaussKr& base) = 0;
    // Where the layer document of one tile can be read: a local file (perhaps missing or empty) or a URL;
    // empty when the layer name is refused or the document cannot be had.
    virtual std::string getLayer(const std::string& layer, int size, const Coords::GaussKr& base) = 0;
    virtual osg::HeightField* getCoarseHeights() = 0;
    virtual osg::Image* getCoarseTexture() = 0;
    virtual osg::Image* getImage(const std::string& id) = 0;
    virtual osg::Node* getModel(const std::string& id) = 0;
    // Makes a texture that a model names available beside the model.
    virtual void getModelTexture(const std::string& id) = 0;

    const std::string& getWorldName() const { return worldName; }
    const std::string& getBasePath() const { return basePath; }
    // The further storages of a storage list, in file order; empty otherwise.
    const StorageList& getAlternativeStoragesList() const { return altStorages; }
    // The storage list's scheduling policy; 0 otherwise.
    int getDefaultSchedPolicy() const { return defaultSchedPolicy; }

    // The storage layout: every item's path under the base, built with slash().
    std::string getQuadPath(int resol, int size, const Coords::GaussKr& base) const;
    std::string getTexturePath(int resol, int size, const Coords::GaussKr& base) const;
    std::string getLayerPath(const std::string& layerName, int size, const Coords::GaussKr& base) const;
    std::string getCoarseHeightsPath() const;
    std::string getCoarseTexturePath() const;
    std::string getImagePath(const std::string& id) const;
    std::string getModelPath(const std::string& id) const;
    std::string getModelTexturePath(const std::string& id) const;

protected:
    ~WorldStorage() override = default;

    // "X-Y" of a tile's corner, which lies on the grid of its size.
    static std::string tileCorner(int size, const Coords::GaussKr& base);

private:
    static WorldStorage* createFromURL(const std::string& worldName, const std::string& url,
                                       std::vector<std::string>& openLists);
    // The parts with slash() between them.
    std::string joinPath(std::initializer_list<std::string> parts) const;

    // Counted, so that the alternatives live as long as the storage that lists them.
    StorageList altStorages;
    int defaultSchedPolicy = 0;
    std::string worldName;
    std::string basePath;
};

// A storage on a local directory tree.
class LocalStorage : public WorldStorage {
public:
    LocalStorage(const std::string& worldName, const std::string& basePath);

    char slash() const override;
    osg::HeightField* getQuad(int resol, int size, const Coords::GaussKr& base) override;
    osg::Image* getTexture(int resol, int size, const Coords::GaussKr& base) override;
    // The document's path, whether the file exists or not.
    std::string getLayer(const std::string& layer, int size, const Coords::GaussKr& base) override;
    osg::HeightField* getCoarseHeights() override;
    osg::Image* getCoarseTexture() override;
    osg::Image* getImage(const std::string& id) override;
    osg::Node* getModel(const std::string& id) override;
    // Nothing to do: the texture already lies beside the model.
    void getModelTexture(const std::string& id) override;
};
