/*
 * Builds the storages that hand out a world's data (height tiles, texture tiles, layer files,
 * coarse heights and texture, images, models and fonts) from a local folder, from an HTTP server,
 * or from a disk cache in front of that server. createFromURL either builds one storage or walks a
 * storages XML list, following nested lists with guards against cycles, repeats, depth and count,
 * and chains every entry behind the first as its alternatives. LocalStorage decodes files at paths
 * built from its base path, and HttpStorage decodes the same paths prefixed by its server URL.
 * CacheStorage fetches each file by the server's path into a per-server folder under the temp
 * directory and decodes the cached copy, retrying when another viewer removes the file while it is
 * read. The cache's folder state, budget, backoff and log limiters are shared by every thread that
 * calls one CacheStorage.
 */
#include "omvilib/storage/storage.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <set>
#include <string_view>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"
#include "omvilib/decoding/guardedread.h"
#include "omvilib/decoding/outsidedecode.h"
#include "omvilib/decoding/readerallowlist.h"
#include "omvilib/formats/readerwriterquad.h"
#include "omvilib/storage/cachedirectory.h"

namespace {

constexpr std::string_view httpPrefix = "http://";
constexpr std::string_view listExtension = ".xml";
constexpr const char* cacheDirName = "omvi-cache";
constexpr int statusOk = 200;
// A 404 is never reported as a server warning, and for files that may be missing it is stored as
// an empty file.
constexpr int statusNotFound = 404;

// An internal invariant broke: stop whatever the build type.
[[noreturn]] void failAssertion(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// The readers return an owning holder; release passes its object to the caller as a raw pointer,
// so the caller must take hold of it.
osg::HeightField* readHeightField(const std::string& path) { return readAllowedHeightFieldFile(path).release(); }

osg::Image* readImage(const std::string& path) { return decodeOutsideImage(path).release(); }

// A tile's texture is refused beyond the texels per side it was asked for, and a border of one texel on each side
// (the tile's geometry leaves out the outermost texels).
osg::Image* readTileTexture(const std::string& path, int resol) {
    // One texel on each side: for resol 256 the image may be at most 258 by 258 texels.
    static constexpr int border = 2;
    return decodeOutsideImage(path, ImageLimit{resol + border, resol + border}).release();
}

osg::Node* readNode(const std::string& path) { return decodeOutsideModel(path).release(); }

osgText::Font* readFont(const std::string& path) { return readAllowedFontFile(path).release(); }

constexpr const char* fontFolder = "fonts";

// Room in a texture file beyond its texels: JPEG headers, tables and comments.
constexpr int64_t textureHeaderBytes = int64_t{64} << 10;
constexpr int64_t textureBytesPerTexel = 4;

// The most that a texture tile of that resolution, with its border, can take: its texels uncompressed and headers.
int64_t textureFileCap(int resol) {
    // Example: resol 256 gives side 258, so 4 × 258 × 258 = 266256 bytes of texels plus 65536
    // bytes of headers, 331792 bytes in all.
    const int64_t side = int64_t{resol} + 2;
    return textureBytesPerTexel * side * side + textureHeaderBytes;
}

// What tells one version of a cached file from another: a file fetched again, or read by another viewer, differs.
struct FileStamp {
    uintmax_t size;
    std::filesystem::file_time_type time;
    bool operator==(const FileStamp& other) const { return size == other.size && time == other.time; }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// None when no file is there.
std::optional<FileStamp> stampOf(const std::string& path) {
    // Both errors are checked, so a file removed between the two calls also gives none.
    std::error_code sizeError, timeError;
    const FileStamp stamp{std::filesystem::file_size(path, sizeError),
                          std::filesystem::last_write_time(path, timeError)};
    if (sizeError || timeError) return std::nullopt;
    return stamp;
}

// Keeps this thread's log entries for a scope.
class ScopedLogCapture {
public:
    // The capture that was active is kept and put back on destruction, so nested scopes restore
    // each other in turn.
    explicit ScopedLogCapture(LogCapture& log) : outer(setThreadLogCapture(&log)) {}
    ~ScopedLogCapture() { setThreadLogCapture(outer); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

private:
    LogCapture* outer;
};

// Whether the file at path is a tile file of exactly the length its header implies: padding would fill the cache.
bool fitsTileHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    QuadHeader header;
    int32_t n;
    // A header that cannot be read is not judged here: the file is let through and left to the
    // decoder.
    if (readQuadHeader(in, ReaderWriterQuad::maxSamplesPerSide, header, n) != QuadReadError::None) return true;
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    // Only a file longer than its header implies is refused; a shorter one passes, and a size that
    // cannot be read refuses the file.
    return !ec && static_cast<int64_t>(length) <= quadFileBytes(header);
}

// Hosts are cut to this many characters in folder names; the hash still covers the whole host.
constexpr size_t longestHostInFolderName = 64;
constexpr uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t fnvPrime = 0x100000001b3ull;

// FNV-1a, 64 bits: cheap, and stable across builds and runs so that a later run finds the same folder.
uint64_t stableHash(const std::string& text) {
    uint64_t hash = fnvOffsetBasis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnvPrime;
    }
    return hash;
}

// The characters a cache folder name keeps from the host; every other one becomes '_'.
bool isFolderNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A list is a URL that is no server's and ends in ".xml" (its first ".xml" is its end).
bool isListURL(const std::string& url) {
    // A URL on a server is never a list, even when it ends in ".xml".
    if (url.compare(0, httpPrefix.size(), httpPrefix) == 0) return false;
    const size_t xml = url.find(listExtension);
    // Example: "w.xml" is a list; "a.xml/b.xml" is not, since its first ".xml" ends at the fifth
    // character and not at the end.
    return xml != std::string::npos && xml + listExtension.size() == url.size();
}

// One name for a list file however a list spells it.
std::string listIdentity(const std::string& listFile) {
#ifdef _WIN32
    // Resolved to an absolute path, so that "./a.xml" and "a.xml" name the same list.
    char* resolved = _fullpath(nullptr, listFile.c_str(), 0);
#else
    char* resolved = realpath(listFile.c_str(), nullptr);
#endif
    // When the path cannot be resolved, for example because no file is there, the list is known by
    // its spelling as given.
    const std::string identity = resolved ? resolved : listFile;
    // free does nothing with a null pointer.
    std::free(resolved);
    return identity;
}

// A decimal integer, as "%d" reads one: blanks, a sign, digits up to the first other character.
bool parsePolicy(const std::string& text, int& policy) {
    // Cleared first, so that an ERANGE left by an earlier call is not taken for this one's.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // No digits leave end at the start; long may be wider than int, hence the range check.
    // Example: " -3x" gives -3, "x" fails.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    policy = static_cast<int>(value);
    return true;
}

}  // namespace

WorldStorage::WorldStorage(const std::string& worldName, const std::string& basePath)
    : worldName(worldName), basePath(basePath) {}

const char* WorldStorage::getTypeName() const { return typeName; }

// Separators go only between parts, none at either end: {"/data", "worlds", "w"} with '/' gives
// "/data/worlds/w".
std::string WorldStorage::joinPath(std::initializer_list<std::string> parts) const {
    std::string path;
    for (const std::string& part : parts) {
        if (&part != parts.begin()) path += slash();
        path += part;
    }
    return path;
}

// The corner must lie on the tile grid: size 1000 and base (3000, 5000) give "3000-5000". The
// casts truncate toward zero.
std::string WorldStorage::tileCorner([[maybe_unused]] int size, const Coords::GaussKr& base) {
    assert((int)base.x % size == 0);
    assert((int)base.y % size == 0);
    return std::to_string((int)base.x) + "-" + std::to_string((int)base.y);
}

// Example: size 1000, resol 64, base (3000, 5000) gives
// <base>/worlds/<world>/3d/1000/64/q-1000-64-3000-5000.quad.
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
    return joinPath({basePath, "worlds", worldName, coarseHeightsFile});
}

std::string WorldStorage::getCoarseTexturePath() const {
    return joinPath({basePath, "worlds", worldName, coarseTextureFile});
}

std::string WorldStorage::getImagePath(const std::string& id) const { return joinPath({basePath, "images", id}); }

std::string WorldStorage::getModelPath(const std::string& id) const { return joinPath({basePath, "models", id}); }

// Model textures are looked for in the models folder, beside the models.
std::string WorldStorage::getModelTexturePath(const std::string& id) const { return getModelPath(id); }

std::string WorldStorage::getFontPath(const std::string& id) const { return joinPath({basePath, fontFolder, id}); }

// What a walk through a list and the lists it names has done so far.
struct WorldStorage::ListWalk {
    // Storages made.
    size_t made = 0;
    // The lists being read, outermost first, by identity.
    std::vector<std::string> open;
    // Lists read, and lists refused as too deep (each reported once).
    std::set<std::string> read, refused;
    // The storage bound was reached: nothing more is read.
    bool full = false;
};

WorldStorage* WorldStorage::createFromURL(const std::string& worldName, const std::string& url) {
    if (isListURL(url)) return createFromList(worldName, url);
    return createSingle(worldName, url);
}

// A server is always read through a cache. When the cache folder cannot be prepared, tempDirPath
// stays empty and fetch then returns false for every file.
WorldStorage* WorldStorage::createSingle(const std::string& worldName, const std::string& url) {
    if (url.compare(0, httpPrefix.size(), httpPrefix) == 0) {
        CacheStorage* cache = new CacheStorage(new HttpStorage(worldName, url));
        cache->initTempDirectory();
        return cache;
    }
    return new LocalStorage(worldName, url);
}

WorldStorage* WorldStorage::createFromList(const std::string& worldName, const std::string& listFile) {
    ListWalk walk;
    // The walk starts empty; the first storage of the outermost list comes back with all the
    // others chained behind it.
    osg::ref_ptr<WorldStorage> first = walkList(worldName, listFile, walk);
    if (!first) logMessage(LOG_FATAL, "No storages found!");
    // The caller takes over the reference that release hands out.
    return first.release();
}

osg::ref_ptr<WorldStorage> WorldStorage::walkList(const std::string& worldName, const std::string& listFile,
                                                  ListWalk& walk) {
    const std::string identity = listIdentity(listFile);
    // A list that is still open further up the walk names itself, directly or through other lists.
    if (std::find(walk.open.begin(), walk.open.end(), identity) != walk.open.end()) {
        logMessage(LOG_ERROR, "Storage list %s names itself.", printableName(listFile).c_str());
        return nullptr;
    }
    // Named again, a list gives the same storages, which the walk already has.
    if (walk.read.count(identity) != 0) return nullptr;
    // Checked only after the cycle and repeat tests, and the refused set reports each too-deep
    // list only once, however often it is named.
    if (walk.open.size() >= maxListDepth) {
        if (walk.refused.insert(identity).second)
            logMessage(LOG_ERROR, "Storage list %s is nested deeper than %zu lists; not read.",
                       printableName(listFile).c_str(), maxListDepth);
        return nullptr;
    }
    // Marked as read before parsing, so a later mention is skipped even if this one yields no
    // storage.
    walk.read.insert(identity);

    std::vector<std::string> urls;
    int policy = 0;
    // On a failed parse urls stays empty and the loop makes nothing.
    if (!StoragesXmlParser().parseStoragesXml(listFile, urls, policy)) logMessage(LOG_FATAL, "No storages found!");
    // Pushed only after parsing, so that the nested lists found in the loop see this list as open.
    walk.open.push_back(identity);
    StorageList entries;
    for (const std::string& url : urls) {
        // The walk is shared, so a full walk also ends the loops of every enclosing list.
        if (walk.full) break;
        // The bound counts single storages across the whole walk, nested lists included; lists
        // themselves are not counted.
        if (walk.made >= maxListStorages) {
            logMessage(LOG_ERROR, "Storage list %s names more than %zu storages; the rest are not used.",
                       printableName(listFile).c_str(), maxListStorages);
            walk.full = true;
            break;
        }
        osg::ref_ptr<WorldStorage> entry;
        if (isListURL(url)) {
            entry = walkList(worldName, url, walk);
        } else {
            // Only the first storage made in the whole walk is logged as primary.
            logMessage(LOG_DEBUG1, walk.made == 0 ? "primary storage %s" : "alternative storage %s", url.c_str());
            entry = createSingle(worldName, url);
            ++walk.made;
        }
        // A nested list that gave nothing (a cycle, a repeat, too deep, or no storages) is
        // skipped.
        if (!entry) continue;
        // A nested list's entry carries the policy of the list naming it; its alternatives keep their list's.
        entry->defaultSchedPolicy = policy;
        entries.push_back(entry);
    }
    walk.open.pop_back();
    if (entries.empty()) return nullptr;
    // Example: entries A, B and C make A's alternatives end with B and C, and A is returned. When
    // A heads a nested list, B and C come after A's own alternatives.
    StorageList& alternatives = entries.front()->altStorages;
    alternatives.insert(alternatives.end(), entries.begin() + 1, entries.end());
    return entries.front();
}

// Depth first, each alternative before its own: A with alternatives B and N, where N has N1, gives
// B, N, N1.
WorldStorage::StorageList WorldStorage::getAllAlternatives() const {
    StorageList all;
    for (const auto& alternative : altStorages) {
        all.push_back(alternative);
        const StorageList nested = alternative->getAllAlternatives();
        all.insert(all.end(), nested.begin(), nested.end());
    }
    return all;
}

LocalStorage::LocalStorage(const std::string& worldName, const std::string& basePath)
    : WorldStorage(worldName, basePath) {}

char LocalStorage::slash() const { return dirSlash; }

osg::HeightField* LocalStorage::getQuad(int resol, int size, const Coords::GaussKr& base) {
    return readHeightField(getQuadPath(resol, size, base));
}

osg::Image* LocalStorage::getTexture(int resol, int size, const Coords::GaussKr& base) {
    return readTileTexture(getTexturePath(resol, size, base), resol);
}

std::string LocalStorage::getLayer(const std::string& layer, int size, const Coords::GaussKr& base) {
    // A layer name that fails the check gives an empty string; otherwise only the path is
    // returned, and nothing is read or checked on disk.
    if (!checkStorageName(layer)) return std::string();
    return getLayerPath(layer, size, base);
}

osg::HeightField* LocalStorage::getCoarseHeights() { return readHeightField(getCoarseHeightsPath()); }

osg::Image* LocalStorage::getCoarseTexture() { return readImage(getCoarseTexturePath()); }

osg::Image* LocalStorage::getImage(const std::string& id) {
    if (!checkImageName(id)) return nullptr;
    return readImage(getImagePath(id));
}

osg::Node* LocalStorage::getModel(const std::string& id) {
    if (!checkModelName(id)) return nullptr;
    return readNode(getModelPath(id));
}

// Only the name is checked: local files need no fetching.
void LocalStorage::getModelTexture(const std::string& id) { checkImageName(id); }

osgText::Font* LocalStorage::getFont(const std::string& id) {
    if (!checkFontName(id)) return nullptr;
    std::error_code error;
    const std::string own = getFontPath(id);
    // The storage's own fonts folder is tried first.
    if (std::filesystem::is_regular_file(own, error)) return readFont(own);
    // Found here: the font reader, given a name it cannot find, falls back to a font of the system's.
    const std::string name = std::string(fontFolder) + "/" + id;
    // The data file path list is the one CacheStorage::initTempDirectory replaces with a cache
    // folder, the last one prepared.
    std::string path = osgDB::findFileInPath(name, osgDB::getDataFilePathList());
    // Then relative to the working directory, made absolute so the reader gets a full path.
    if (path.empty() && std::filesystem::is_regular_file(name, error))
        path = std::filesystem::absolute(name, error).string();
    if (path.empty()) return nullptr;
    return readGuarded(path, [&path] { return osgText::readRefFontFile(path); }).release();
}

bool LocalStorage::getQuadIndex(const Coords::GaussKr& base, int size, int& u, int& v) {
    if (size < 1) return false;
    // Floor division, so negative coordinates fall in the tile below: x = -1 with size 1000 gives
    // u = -1, not 0.
    const double fu = std::floor(base.x / size), fv = std::floor(base.y / size);
    // Indexes outside int are refused, since converting them to int would be undefined.
    const auto fits = [](double index) { return index >= INT_MIN && index <= INT_MAX; };
    if (!fits(fu) || !fits(fv)) return false;
    u = static_cast<int>(fu);
    v = static_cast<int>(fv);
    return true;
}

HttpStorage::Location HttpStorage::parseURL(const std::string& url) {
    if (url.compare(0, httpPrefix.size(), httpPrefix) != 0)
        failAssertion("Only http:// URLs are accepted by HttpStorage.");
    const std::string rest = url.substr(httpPrefix.size());
    Location location;
    const size_t colon = rest.find(':');
    size_t slash;
    if (colon != std::string::npos) {
        location.server = rest.substr(0, colon);
        unsigned long port = 0;
        // Digits are read until a non-digit or until the value passes 65535, so the sum cannot
        // overflow: "host:8080/data" gives server "host", port 8080 and base path "/data".
        for (size_t i = colon + 1; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && port <= UINT16_MAX; ++i)
            port = port * 10 + (rest[i] - '0');
        // "host:70000" leaves a port above 65535, which becomes 0.
        location.port = port <= UINT16_MAX ? static_cast<uint16_t>(port) : 0;  // 0: no connection
        slash = rest.find('/', colon);
    } else {
        slash = rest.find('/');
        location.server = rest.substr(0, slash);
    }
    // The base path keeps its leading '/', so urlBase plus a storage path forms a whole URL.
    if (slash != std::string::npos) location.basePath = rest.substr(slash);
    return location;
}

HttpStorage::HttpStorage(const std::string& worldName, const std::string& url)
    : HttpStorage(worldName, parseURL(url)) {}

HttpStorage::HttpStorage(const std::string& worldName, const Location& location)
    : WorldStorage(worldName, location.basePath),
      urlBase(std::string(httpPrefix) + location.server + ":" + std::to_string(location.port)),
      server(location.server),
      port(location.port) {
    logMessage(LOG_DEBUG2, "Server %s, port %d, base path %s\n", server.c_str(), port, getBasePath().c_str());
}

// URLs use '/' on every platform.
char HttpStorage::slash() const { return '/'; }

std::string HttpStorage::getQuadURL(int resol, int size, const Coords::GaussKr& base) const {
    return urlBase + getQuadPath(resol, size, base);
}

std::string HttpStorage::getTextureURL(int resol, int size, const Coords::GaussKr& base) const {
    return urlBase + getTexturePath(resol, size, base);
}

std::string HttpStorage::getLayerURL(const std::string& layerName, int size, const Coords::GaussKr& base) const {
    return urlBase + getLayerPath(layerName, size, base);
}

std::string HttpStorage::getCoarseHeightsURL() const { return urlBase + getCoarseHeightsPath(); }

std::string HttpStorage::getCoarseTextureURL() const { return urlBase + getCoarseTexturePath(); }

std::string HttpStorage::getImageURL(const std::string& id) const { return urlBase + getImagePath(id); }

std::string HttpStorage::getModelURL(const std::string& id) const { return urlBase + getModelPath(id); }

osg::HeightField* HttpStorage::getQuad(int resol, int size, const Coords::GaussKr& base) {
    return readHeightField(getQuadURL(resol, size, base));
}

osg::Image* HttpStorage::getTexture(int resol, int size, const Coords::GaussKr& base) {
    return readTileTexture(getTextureURL(resol, size, base), resol);
}

std::string HttpStorage::getLayer(const std::string& layer, int size, const Coords::GaussKr& base) {
    if (!checkStorageName(layer)) return std::string();
    return getLayerURL(layer, size, base);
}

osg::HeightField* HttpStorage::getCoarseHeights() { return readHeightField(getCoarseHeightsURL()); }

osg::Image* HttpStorage::getCoarseTexture() { return readImage(getCoarseTextureURL()); }

osg::Image* HttpStorage::getImage(const std::string& id) {
    if (!checkImageName(id)) return nullptr;
    return readImage(getImageURL(id));
}

osg::Node* HttpStorage::getModel(const std::string& id) {
    if (!checkModelName(id)) return nullptr;
    return readNode(getModelURL(id));
}

void HttpStorage::getModelTexture(const std::string& id) { checkImageName(id); }

osgText::Font* HttpStorage::getFont(const std::string& id) {
    if (!checkFontName(id)) return nullptr;
    return readFont(urlBase + getFontPath(id));
}

// A server has no alternatives of its own: the list is left untouched and 0 is returned.
int HttpStorage::getAlternativeStoragesList(StorageList&) const { return 0; }

CacheStorage::CacheStorage(HttpStorage* storage, HttpFileWriter::WriteFunction write)
    : WorldStorage(storage->getWorldName(), storage->getBasePath()),
      storage(storage),
      write(std::move(write)),
      cacheLimits(cacheLimitsFromEnvironment()),
      clients(storage->getServer(), storage->getPort(), httpLimitsFromEnvironment()) {}

int CacheStorage::getAlternativeStoragesList(StorageList& list) const {
    return storage->getAlternativeStoragesList(list);
}

// Its items are named by the server's paths, as in the resource bag's messages.
char CacheStorage::slash() const { return storage->slash(); }

// Example: host "tiles.local", port 8080 gives "tiles.local-8080-" and sixteen hex digits of the
// hash of host, port and base path, so servers that share a cut or altered host, or one server
// with two base paths, get folders of their own.
std::string CacheStorage::folderName(const std::string& server, uint16_t port, const std::string& basePath) {
    std::string name;
    for (const char c : server.substr(0, longestHostInFolderName)) name += isFolderNameCharacter(c) ? c : '_';
    // Neither hidden nor read as "." or "..".
    if (!name.empty() && name[0] == '.') name[0] = '_';
    // Sixteen hex digits and the terminating null.
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016llx",
                  static_cast<unsigned long long>(stableHash(server + '\n' + std::to_string(port) + '\n' + basePath)));
    return name + "-" + std::to_string(port) + "-" + hash;
}

bool CacheStorage::initTempDirectory() {
    const std::string cacheDir = xpGetTempDirectory() + dirSlash + cacheDirName;
    const std::string dir =
        cacheDir + dirSlash + folderName(storage->getServer(), storage->getPort(), storage->getBasePath());
    // Only the shared cache folder is prepared here; the server's own folder is prepared on first
    // use in folderReady.
    if (!prepareCacheDirectory(cacheDir)) return false;
    // The budget spans the whole shared cache folder, the folders of every server together.
    budget = CacheBudget::forDirectory(cacheDir, cacheLimits.totalBytes);
    cacheDirPath = cacheDir;
    tempDirPath = dir;
    osgDB::FilePathList searchPath;
    searchPath.push_back(dir);
    // Replaces the global data file search path with this server's folder, which
    // LocalStorage::getFont also searches.
    osgDB::Registry::instance()->setDataFilePathList(searchPath);
    return true;
}

// Example: world "w", prefix and fields "quad-1000-64-3000-5000", extension "quad" give <server
// folder>/w-quad-1000-64-3000-5000.quad.
std::string CacheStorage::worldCacheName(const std::string& prefixAndFields, const char* extension) const {
    return buildCFNameData(getWorldName() + "-" + prefixAndFields + "." + extension);
}

std::string CacheStorage::buildCFNameQuad(int resol, int size, const Coords::GaussKr& base) const {
    return worldCacheName("quad-" + std::to_string(size) + "-" + std::to_string(resol) + "-" + tileCorner(size, base),
                          "quad");
}

std::string CacheStorage::buildCFNameTexture(int resol, int size, const Coords::GaussKr& base) const {
    return worldCacheName("txt-" + std::to_string(size) + "-" + std::to_string(resol) + "-" + tileCorner(size, base),
                          "jpg");
}

std::string CacheStorage::buildCFNameLayer(const std::string& layerName, int size, const Coords::GaussKr& base) const {
    return worldCacheName("layer-" + std::to_string(size) + "-" + layerName + "-" + tileCorner(size, base), "xml");
}

std::string CacheStorage::buildCFNameCoarseHeights() const { return worldCacheName("cheights", "quad"); }

std::string CacheStorage::buildCFNameCoarseTexture() const { return worldCacheName("ctex", "qcol"); }

// Images, models and fonts are named by their id alone, so one cached copy serves every world on
// the same server.
std::string CacheStorage::buildCFNameData(const std::string& name) const { return tempDirPath + dirSlash + name; }

bool CacheStorage::folderReady() {
    std::lock_guard<std::mutex> lock(folderMutex);
    // The folder is prepared once per storage, under the mutex; a refused folder stays refused for
    // the storage's life.
    if (folderState == FolderState::unchecked)
        folderState = prepareStorageFolder(tempDirPath) ? FolderState::ready : FolderState::refused;
    return folderState == FolderState::ready;
}

bool CacheStorage::fetch(const std::string& serverPath, const std::string& cacheName, const FileCap& cap,
                         bool missingIsEmpty) {
    if (tempDirPath.empty() || !folderReady()) return false;
    // A cached file that becomes readable is counted as used in the budget, and the server is not
    // asked.
    if (isCachedFile(cacheName) && usedCachedFile(cacheName)) return true;
    // The backoff may refuse a name that failed before, without asking the server.
    if (!backoff.mayTry(cacheName)) return false;
    // Written under a name of its own and moved into place only when complete, so that a cut transfer leaves
    // nothing under the final name and two threads or viewers fetching the same file do not mix their bytes. The
    // move follows no link.
    static std::atomic<unsigned> transfers{0};
    // The counter is shared by the whole process, so two threads fetching the same name get
    // different part file names.
    const std::string partName = partFileName(cacheName, transfers.fetch_add(1));
    // A disk that fills before the cache's bound is reached gives up the oldest cached files for the new one.
    HttpFileWriter writer(partName, write, [this](int64_t bytes) { return budget->makeRoom(bytes); });
    // The transfer is bounded by the cap's byte count for that kind of file.
    int status = clients.get(serverPath, writer, cap.maxBytes);
    if (writer.outOfSpace() && fullDisk.shouldLog("full"))
        logMessage(LOG_ERROR,
                   "The disk holding the cache folder '%s' is full: '%s' cannot be stored even with the oldest "
                   "cached files removed.",
                   printableName(cacheDirPath).c_str(), printableName(serverPath).c_str());
    // Only files whose cap asks for the header test are checked; one longer than its header
    // implies is turned into a failure.
    if (status == statusOk && cap.tileHeaderLength && !fitsTileHeader(partName)) {
        logMessage(LOG_WARNING, "The tile file '%s' is longer than its header implies.",
                   printableName(serverPath).c_str());
        // A negative status is never reported as the server's answer.
        status = -1;
    }
    if (status == statusOk) {
        refusals.succeeded();
    } else if (status >= 0 && status != statusNotFound && refusals.shouldLog(std::to_string(status))) {
        logMessage(LOG_WARNING, "The server %s:%u answered HTTP status %d for '%s'.",
                   printableName(storage->getServer()).c_str(), static_cast<unsigned>(storage->getPort()), status,
                   printableName(serverPath).c_str());
    }
    // With missingIsEmpty, a 404 is stored as an empty file, so the next request finds it in the
    // cache and the server is not asked again.
    const bool complete =
        status == statusOk || (status == statusNotFound && missingIsEmpty && createPrivateFile(partName));
    if (complete && xpMoveIntoPlace(partName, cacheName)) {
        backoff.succeeded(cacheName);
        fullDisk.succeeded();
        // The budget counts the file only once it is under its final name.
        budget->added(cacheName);
        return true;
    }
    xpDeleteFile(partName);
    // Windows keeps the file in place: another thread or viewer stored the same file first.
    if (complete && isCachedFile(cacheName) && usedCachedFile(cacheName)) return true;
    backoff.failed(cacheName);
    // Only a complete file that could not be moved into place is an error; a failed transfer just
    // gives false.
    if (complete) logMessage(LOG_ERROR, "Failed to store '%s' in the cache.", cacheName.c_str());
    return false;
}

bool CacheStorage::usedCachedFile(const std::string& cacheName) {
    // Another viewer may have moved it into place just now, which on Windows keeps readers out for a moment.
    if (!xpAwaitReadable(cacheName)) return false;
    budget->used(cacheName);
    return true;
}

template <class Read>
auto CacheStorage::readFetched(const std::string& serverPath, const std::string& cacheName, const FileCap& cap,
                               const Read& read) -> decltype(read(cacheName)) {
    // This viewer keeps the bound without the file while it is fetched and read; another viewer on the same cache
    // may still remove it meanwhile.
    const CacheBudget::Hold hold(budget.get(), cacheName);
    // Each attempt fetches again when the file vanished, so another viewer's removal costs a new
    // download.
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        if (!fetch(serverPath, cacheName, cap)) return nullptr;
        const std::optional<FileStamp> fetched = stampOf(cacheName);
        // The file was removed between the fetch and the stamp.
        if (!fetched) continue;
        LogCapture log;
        decltype(read(cacheName)) value;
        {
            // What the reader says of a file that was taken away while it read is no news.
            const ScopedLogCapture capture(log);
            value = read(cacheName);
        }
        // Null, and the file changed or vanished while it was read: another viewer replaced or
        // removed it, so the captured messages are dropped and the file is fetched again.
        if (!value && stampOf(cacheName) != fetched) continue;
        // Otherwise the captured messages are logged as they came, under their own levels.
        for (const auto& [level, message] : log) logMessage(level, "%s", message.c_str());
        if (!value) {
            // Kept, the file would answer null on every read and the server would never be asked again.
            logMessage(LOG_ERROR, "Cannot decode the cached file '%s'; removed so that it is fetched again.",
                       printableName(cacheName).c_str());
            budget->remove(cacheName);
            backoff.failed(cacheName);
        }
        return value;
    }
    // Every attempt found the file taken away before it could be read.
    if (removedBeforeRead.shouldLog("removed"))
        logMessage(LOG_WARNING,
                   "'%s' was removed from the cache before it could be read, %d times: the cache's bound is too small "
                   "for the viewers sharing it.",
                   printableName(cacheName).c_str(), readAttempts);
    backoff.failed(cacheName);
    return nullptr;
}

osg::HeightField* CacheStorage::getQuad(int resol, int size, const Coords::GaussKr& base) {
    // Only size and resol are set, which is what the size a tile file may take is derived from
    // here; the second field asks fetch for the header test.
    QuadHeader header{};
    header.size = size;
    header.resol = resol;
    return readFetched(storage->getQuadPath(resol, size, base), buildCFNameQuad(resol, size, base),
                       FileCap{quadFileBytes(header), true}, readHeightField);
}

osg::Image* CacheStorage::getTexture(int resol, int size, const Coords::GaussKr& base) {
    // The cap follows the resolution: resol 256 allows 331792 bytes, as textureFileCap shows.
    return readFetched(storage->getTexturePath(resol, size, base), buildCFNameTexture(resol, size, base),
                       FileCap{textureFileCap(resol)},
                       [resol](const std::string& path) { return readTileTexture(path, resol); });
}

std::string CacheStorage::getLayer(const std::string& layer, int size, const Coords::GaussKr& base) {
    if (!checkStorageName(layer)) return std::string();
    const std::string name = buildCFNameLayer(layer, size, base);
    // A missing layer is stored as an empty file, so its cache path is still returned; an empty
    // string means a refused name or a failed fetch.
    return fetch(storage->getLayerPath(layer, size, base), name, FileCap{cacheLimits.layerBytes}, true) ? name
                                                                                                        : std::string();
}

osg::HeightField* CacheStorage::getCoarseHeights() {
    return readFetched(storage->getCoarseHeightsPath(), buildCFNameCoarseHeights(), FileCap{-1, true}, readHeightField);
}

osg::Image* CacheStorage::getCoarseTexture() {
    return readFetched(storage->getCoarseTexturePath(), buildCFNameCoarseTexture(), FileCap{-1, true}, readImage);
}

osg::Image* CacheStorage::getImage(const std::string& id) {
    if (!checkImageName(id)) return nullptr;
    return readFetched(storage->getImagePath(id), buildCFNameData(id), FileCap{cacheLimits.modelBytes}, readImage);
}

osg::Node* CacheStorage::getModel(const std::string& id) {
    if (!checkModelName(id)) return nullptr;
    return readFetched(storage->getModelPath(id), buildCFNameData(id), FileCap{cacheLimits.modelBytes}, readNode);
}

void CacheStorage::getModelTexture(const std::string& id) {
    // Only stored in the server's cache folder, beside the models that name it; nothing is decoded
    // here.
    if (checkImageName(id))
        fetch(storage->getModelTexturePath(id), buildCFNameData(id), FileCap{cacheLimits.modelBytes});
}

osgText::Font* CacheStorage::getFont(const std::string& id) {
    if (!checkFontName(id)) return nullptr;
    return readFetched(storage->getFontPath(id), buildCFNameData(id), FileCap{cacheLimits.modelBytes}, readFont);
}

bool StoragesXmlParser::parseStoragesXml(const std::string& fileName, std::vector<std::string>& urls, int& policy) {
    // The caller passes an empty vector; the URLs are appended to it.
    assert(urls.size() == 0);
    // The list file is read up to WorldStorage::maxListBytes.
    if (!parse(fileName, WorldStorage::maxListBytes)) logMessage(LOG_FATAL, "can't parse %s", fileName.c_str());
    const xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root || !isElement(root, "storages")) logMessage(LOG_FATAL, "root node is not %s", "storages");

    // Without a policy attribute, or with one that does not parse, the caller's value is left as
    // it was.
    if (const std::optional<std::string> text = getAttr(root, "policy")) {
        if (!parsePolicy(*text, policy)) logMessage(LOG_ERROR, "invalid policy: %s", text->c_str());
    }
    for (xmlNodePtr storage = root->children; storage; storage = storage->next) {
        if (!isElement(storage, "storage")) continue;
        // Only the first url of each storage counts, even when it is empty: an empty first url is
        // skipped and the later ones are still ignored.
        bool first = true;
        for (xmlNodePtr url = storage->children; url; url = url->next) {
            if (!isElement(url, "url")) continue;
            if (!first) {
                logMessage(LOG_WARNING, "multiple URLs, only first used");
                continue;
            }
            first = false;
            const std::string text = getText(url);
            if (text.empty()) {
                logMessage(LOG_WARNING, "empty URL ignored");
            } else {
                urls.push_back(text);
            }
        }
    }
    // A list without a single usable URL gives false.
    return !urls.empty();
}
