#include "omvilib/decoding/outsidedecode.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <climits>
#include <filesystem>
#include <mutex>
#include <osgDB/FileNameUtils>
#include <unordered_map>

#include "omvilib/base/pathcheck.h"
#include "omvilib/decoding/decodeserver.h"
#include "omvilib/decoding/helpermodel.h"
#include "omvilib/decoding/readerallowlist.h"

namespace {

constexpr const char* helperName = "omvidecode";
// Why a file failed when its reader said nothing: the file's own fault, which its user knows better by what it is not.
constexpr const char* readerFailed = "its reader cannot decode it";
constexpr const char* ownImageFormat = "qcol";

std::unique_ptr<DecodePool> installedPool;

// The files whose decoding failed, by path, size and time of change, with why: the same bytes fail again, so a
// file is not decoded again until it changes (as a cached file fetched anew does). Safe from any thread.
class FailedFiles {
public:
    // Past this many a failure is not remembered.
    static constexpr size_t maxFiles = 65536;

    // Whether the file may be decoded; if not, why it failed before.
    bool mayTry(const std::string& path, std::string& why) {
        const std::string id = identity(path);
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = files.find(id);
        if (found == files.end()) return true;
        why = found->second;
        return false;
    }
    void failed(const std::string& path, const std::string& why) {
        const std::string id = identity(path);
        std::lock_guard<std::mutex> lock(mutex);
        if (files.size() < maxFiles) files.emplace(id, why);
    }

private:
    static std::string identity(const std::string& path) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        const auto changed = std::filesystem::last_write_time(path, error).time_since_epoch().count();
        return path + '\n' + std::to_string(size) + '\n' + std::to_string(changed);
    }

    std::mutex mutex;
    std::unordered_map<std::string, std::string> files;
};

FailedFiles& failedFiles() {
    static FailedFiles files;
    return files;
}

// The helper's answer for an admitted file, its log entries written; when it failed, `error` says why unless its
// log already did or the file was stopped.
DecodeReply decodeOutside(const DecodeRequest& request, const DecodeWatch& watch, std::string& error) {
    DecodeReply reply = installedPool->decode(request, watch);
    bool logged = false;
    for (const auto& [level, message] : reply.log) {
        logMessage(level, "%s", message.c_str());
        logged = logged || level == LOG_ERROR;
    }
    if (!reply.decoded && !reply.stopped) error = reply.error.empty() && !logged ? readerFailed : reply.error;
    return reply;
}

// The file decoded unless it failed a moment ago; a refusal of the cheap checks counts as a failure, a file stopped
// by its job's cancel does not. `reason`, where given, says why there is none as the ERROR did, where the helper or
// the pool told why (empty where the reader failed).
template <class T, class Admit, class Decode>
osg::ref_ptr<T> decodeOnce(const std::string& path, const Admit& admit, const Decode& decode, std::string* reason) {
    std::string error;
    const auto tell = [&] {
        if (reason) *reason = error == readerFailed ? "" : error;
    };
    if (!failedFiles().mayTry(path, error)) {
        tell();
        return nullptr;
    }
    if (!admit()) {
        failedFiles().failed(path, error);
        return nullptr;
    }
    bool stopped = false;
    osg::ref_ptr<T> value = decode(error, stopped);
    if (value || stopped) return value;
    if (!error.empty()) logMessage(LOG_ERROR, "Cannot read file '%s': %s.", printableName(path).c_str(), error.c_str());
    failedFiles().failed(path, error);
    tell();
    return value;
}

template <class Admit>
osg::ref_ptr<osg::Node> decodeOutsideNode(const std::string& path, DecodeKind kind, const Admit& admit,
                                          const DecodeWatch& watch, std::string* reason) {
    const auto decode = [&](std::string& error, bool& stopped) -> osg::ref_ptr<osg::Node> {
        const DecodeReply reply = decodeOutside(DecodeRequest{kind, path, ImageLimit()}, watch, error);
        stopped = reply.stopped;
        if (!reply.decoded) return nullptr;
        return readHelperModel(path, reply.model, reply.modelImages, error);
    };
    return decodeOnce<osg::Node>(path, admit, decode, reason);
}

}  // namespace

std::string decodeHelperBesideProgram() {
#ifdef _WIN32
    return helperName;
#else
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return helperName;
    self[n] = '\0';
    return osgDB::concatPaths(osgDB::getFilePath(self), helperName);
#endif
}

#ifndef _WIN32
bool checkDecodeHelper(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0) return true;
    logMessage(LOG_ERROR,
               "The decoding helper %s is missing or cannot be run: no image, model or shapefile from outside will be "
               "decoded.",
               printableName(path).c_str());
    return false;
}
#endif

void installDecodePool(std::unique_ptr<DecodePool> pool) { installedPool = std::move(pool); }

osg::ref_ptr<osg::Image> decodeOutsideImage(const std::string& path, const ImageLimit& limit) {
    if (!installedPool || osgDB::getLowerCaseFileExtension(path) == ownImageFormat)
        return readAllowedImageFile(path, limit);
    const auto admit = [&] { return admitOutsideFile(path, &limit); };
    const auto decode = [&](std::string& error, bool& stopped) -> osg::ref_ptr<osg::Image> {
        DecodeReply reply = decodeOutside(DecodeRequest{DecodeKind::image, path, limit}, DecodeWatch(), error);
        stopped = reply.stopped;
        if (!reply.decoded) return nullptr;
        reply.image->setFileName(path);
        return reply.image;
    };
    return decodeOnce<osg::Image>(path, admit, decode, nullptr);
}

osg::ref_ptr<osg::Node> decodeOutsideModel(const std::string& path, const DecodeWatch& watch, std::string* reason) {
    if (!installedPool) return readAllowedNodeFile(path);
    return decodeOutsideNode(
        path, DecodeKind::model, [&] { return admitOutsideFile(path); }, watch, reason);
}

osg::ref_ptr<osg::Node> decodeOutsideShapes(const std::string& path, const DecodeWatch& watch, std::string* reason) {
    if (!installedPool) return readShapefileHere(path);
    // The shapefile reader is outside the allow-list: a user's import names it. Never a device or a pipe.
    return decodeOutsideNode(
        path, DecodeKind::shapes, [&] { return xpIsFile(path); }, watch, reason);
}
