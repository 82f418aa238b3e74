#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <osg/Image>
#include <osg/Node>
#include <osg/Referenced>
#include <osg/Shape>
#include <osg/ref_ptr>
#include <osgText/Font>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/base/repeatedwarning.h"
#include "omvilib/base/xmlparser.h"
#include "omvilib/base/xputils.h"
#include "omvilib/storage/cachebudget.h"
#include "omvilib/storage/failurebackoff.h"
#include "omvilib/storage/httpclientpool.h"
#include "omvilib/storage/httpsettings.h"

// The one data-access interface of a world: terrain and texture tiles, layer documents, the coarse model and
// its texture, images, models and model textures. Getters return new objects with a reference count of zero
// (the caller takes them into a counted pointer), or null; they run on the loader's worker thread, the
// start-up thread and the main thread.
class WorldStorage : public osg::Referenced {
public:
    using StorageList = std::vector<osg::ref_ptr<WorldStorage>>;

    static constexpr const char* typeName = "WorldStorage";
    // The coarse model's files in the folder of the world ("worlds/<world name>").
    static constexpr const char* coarseHeightsFile = "coarse-model.quad";
    static constexpr const char* coarseTextureFile = "coarse-texture.qcol";

    WorldStorage(const std::string& worldName, const std::string& basePath);

    // A list reads each list it names once and no deeper than this many lists; a list beyond that is not read.
    static constexpr size_t maxListDepth = 32;
    // A list gives at most this many storages; the URLs after them are not used.
    static constexpr size_t maxListStorages = 16;
    // A larger list file is refused before it is parsed: parsing takes about ten times its size.
    static constexpr int64_t maxListBytes = 8 << 20;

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
    // Makes a texture that a model names available beside the model; the id must name an image.
    virtual void getModelTexture(const std::string& id) = 0;
    // The text font "fonts/<id>" (a ".ttf" file) of the storage.
    virtual osgText::Font* getFont(const std::string& id) = 0;

    const std::string& getWorldName() const { return worldName; }
    const std::string& getBasePath() const { return basePath; }
    // The further storages of a storage list, in file order; empty otherwise. A list named in the list is one of
    // them: its first storage, carrying that list's further storages as its own alternatives.
    const StorageList& getAlternativeStoragesList() const { return altStorages; }
    // Every storage that the alternatives give: each alternative, followed by all that it carries.
    StorageList getAllAlternatives() const;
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
    std::string getFontPath(const std::string& id) const;

protected:
    ~WorldStorage() override = default;

    // "X-Y" of a tile's corner, which lies on the grid of its size.
    static std::string tileCorner(int size, const Coords::GaussKr& base);

private:
    struct ListWalk;

    // A storage of a directory or a server.
    static WorldStorage* createSingle(const std::string& worldName, const std::string& url);
    // The storages of a list and of the lists it names, the first with the others as its alternatives.
    static WorldStorage* createFromList(const std::string& worldName, const std::string& listFile);
    // The first storage of one list, carrying the list's further entries as its alternatives; null when the list
    // gives none (a list already read, refused, or of lists that give none).
    static osg::ref_ptr<WorldStorage> walkList(const std::string& worldName, const std::string& listFile,
                                               ListWalk& walk);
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
    // Read from the storage's own "fonts/<id>", as a server's font is, so that a world looks the same however it is
    // opened; without it there, from "fonts/<id>" along the scene library's data-file search path (OSG_FILE_PATH),
    // then in the current folder; null when none holds it, as for a server without the font.
    osgText::Font* getFont(const std::string& id) override;

    // The index (u, v) of the tile of that size which holds the point: floor(x / size), floor(y / size). False, with
    // u and v unchanged, for a size below 1 or an index beyond an int.
    static bool getQuadIndex(const Coords::GaussKr& base, int size, int& u, int& v);
};

// The storage layout on an HTTP server: server paths and URLs. Its getters would read URLs through the scene
// library, which the reader allow-list refuses (ERROR, null); the viewer always puts a CacheStorage in front of it.
class HttpStorage : public WorldStorage {
public:
    // Where an "http://" URL points.
    struct Location {
        std::string server = "localhost";
        uint16_t port = 80;
        std::string basePath = "/";
    };
    static Location parseURL(const std::string& url);

    // url must begin with "http://".
    HttpStorage(const std::string& worldName, const std::string& url);

    char slash() const override;
    osg::HeightField* getQuad(int resol, int size, const Coords::GaussKr& base) override;
    osg::Image* getTexture(int resol, int size, const Coords::GaussKr& base) override;
    // The document's URL.
    std::string getLayer(const std::string& layer, int size, const Coords::GaussKr& base) override;
    osg::HeightField* getCoarseHeights() override;
    osg::Image* getCoarseTexture() override;
    osg::Image* getImage(const std::string& id) override;
    osg::Node* getModel(const std::string& id) override;
    void getModelTexture(const std::string& id) override;
    osgText::Font* getFont(const std::string& id) override;
    using WorldStorage::getAlternativeStoragesList;
    // Appends the storage's alternatives to list and returns how many: none, since a list names a server through
    // the cache in front of it, which carries the alternatives.
    virtual int getAlternativeStoragesList(StorageList& list) const;

    const std::string& getServer() const { return server; }
    uint16_t getPort() const { return port; }
    // "http://" server ":" port
    const std::string& getUrlBase() const { return urlBase; }

    std::string getQuadURL(int resol, int size, const Coords::GaussKr& base) const;
    std::string getTextureURL(int resol, int size, const Coords::GaussKr& base) const;
    std::string getLayerURL(const std::string& layerName, int size, const Coords::GaussKr& base) const;
    std::string getCoarseHeightsURL() const;
    std::string getCoarseTextureURL() const;
    std::string getImageURL(const std::string& id) const;
    std::string getModelURL(const std::string& id) const;

private:
    HttpStorage(const std::string& worldName, const Location& location);

    std::string urlBase;
    std::string server;
    uint16_t port;
};

// The storage of an HTTP server as the viewer uses it: every file is fetched once into the storage's own folder of
// the cache directory ("omvi-cache" under the temporary directory) and read from there, also in later runs; nothing
// one server sent is read for another. Requests are bounded by the limits of the environment (httpsettings.h), each
// file by what its kind can be (a height tile by the length its header implies, a texture tile by its resolution,
// layer documents and models by their settings), and the whole cache by its total size, from which the files used
// longest ago go. A file whose fetch failed, or that could not be decoded, is not asked for again until its back-off
// has passed.
class CacheStorage : public WorldStorage {
public:
    // Keeps the server storage; no cache directory until initTempDirectory succeeds (every getter fails till then).
    // write: how the bytes of fetched files reach the disk.
    explicit CacheStorage(HttpStorage* storage, HttpFileWriter::WriteFunction write = xpWrite);

    // Must not be called: server paths come from the HTTP storage, cache names use dirSlash.
    char slash() const override;
    osg::HeightField* getQuad(int resol, int size, const Coords::GaussKr& base) override;
    osg::Image* getTexture(int resol, int size, const Coords::GaussKr& base) override;
    // The cache file of the document (empty when the server has none), or "" when it cannot be had.
    std::string getLayer(const std::string& layer, int size, const Coords::GaussKr& base) override;
    osg::HeightField* getCoarseHeights() override;
    osg::Image* getCoarseTexture() override;
    osg::Image* getImage(const std::string& id) override;
    osg::Node* getModel(const std::string& id) override;
    // Fetches the texture into the cache directory, where the scene library finds it when it reads the model.
    void getModelTexture(const std::string& id) override;
    // Fetched into the cache directory like every other file and read from there.
    osgText::Font* getFont(const std::string& id) override;
    using WorldStorage::getAlternativeStoragesList;
    // Passed to its server storage, which appends none: the alternatives this storage carries are read through
    // getAlternativeStoragesList() and getAllAlternatives().
    int getAlternativeStoragesList(StorageList& list) const;

    // Prepares the cache directory and makes the storage's folder in it the scene library's data-file search path.
    // The folder itself is made at the first fetch, so that storages never asked for leave nothing. Main thread.
    bool initTempDirectory();
    // The storage's folder in the cache directory; empty until initTempDirectory succeeds.
    const std::string& getTempDirPath() const { return tempDirPath; }
    // The name of the folder of a server's storage: the server's name with every character but letters, digits, '.'
    // and '-' made '_' (a leading '.' too), the port, and a hash of the exact server name, port and base path, so that
    // no two storages share a folder and no part of the URL becomes a path of its own.
    static std::string folderName(const std::string& server, uint16_t port, const std::string& basePath);

    // Full paths of the cache files.
    std::string buildCFNameQuad(int resol, int size, const Coords::GaussKr& base) const;
    std::string buildCFNameTexture(int resol, int size, const Coords::GaussKr& base) const;
    std::string buildCFNameLayer(const std::string& layerName, int size, const Coords::GaussKr& base) const;
    std::string buildCFNameCoarseHeights() const;
    std::string buildCFNameCoarseTexture() const;
    std::string buildCFNameData(const std::string& name) const;

private:
    // The cache directory's path + the world's name, the prefix and the fields, each after '-', then the extension.
    std::string worldCacheName(const std::string& prefixAndFields, const char* extension) const;
    // Makes the storage's folder when it is not there yet; false, for good, when it cannot be made safely.
    bool folderReady();
    // What a file of one kind may be.
    struct FileCap {
        int64_t maxBytes = -1;          // -1: the HTTP limits' cap
        bool tileHeaderLength = false;  // a height tile or coarse file: exactly the length its header implies
    };
    // Makes sure the cache file is there, fetching serverPath into it when it is not; a 404 gives an empty file
    // when missingIsEmpty. True when the file is there now and opens for reading. A status other than 200 and 404
    // (a redirect, a server error) logs a Warning, once while it repeats; a body beyond the cap is not kept.
    bool fetch(const std::string& serverPath, const std::string& cacheName, const FileCap& cap,
               bool missingIsEmpty = false);
    // Marks a file found in the cache used once it opens for reading; false when it does not.
    bool usedCachedFile(const std::string& cacheName);
    // Fetches and decodes a file; one that cannot be decoded is removed from the cache (ERROR naming it) and backs
    // off as a failed fetch does. One that another viewer's cache bound removed between fetch and read is fetched
    // again, up to readAttempts times.
    template <class Read>
    auto readFetched(const std::string& serverPath, const std::string& cacheName, const FileCap& cap, const Read& read)
        -> decltype(read(cacheName));

    // Fetches of a file that another viewer removes before it is read, each time, before it is given up.
    static constexpr int readAttempts = 3;

    osg::ref_ptr<HttpStorage> storage;
    HttpFileWriter::WriteFunction write;
    CacheLimits cacheLimits;
    std::shared_ptr<CacheBudget> budget;
    std::string cacheDirPath;
    std::string tempDirPath;
    enum class FolderState { unchecked, ready, refused };
    std::mutex folderMutex;
    FolderState folderState = FolderState::unchecked;
    HttpClientPool clients;
    FailureBackoff backoff;
    RepeatedWarning refusals;
    RepeatedWarning fullDisk;
    RepeatedWarning removedBeforeRead;
};

// Reads a storage list file: <storages policy="n"><storage><url>...</url></storage>...</storages>.
class StoragesXmlParser : public XmlParser {
public:
    // Appends the first URL of every "storage" element to urls (which must be empty) and reads the policy;
    // true when there is a URL. A file that cannot be parsed or has another root ends the process.
    bool parseStoragesXml(const std::string& fileName, std::vector<std::string>& urls, int& policy);
};
