#include "omvilib/decoding/readerallowlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <initializer_list>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <type_traits>
#include <vector>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"
#include "omvilib/decoding/guardedread.h"
#include "omvilib/formats/imageheader.h"

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

constexpr const char* networkMark = "://";
// A model names its textures and a few nested models; one that names itself or fans out would read without end.
constexpr size_t maxNestingDepth = 8;
constexpr int maxNestedReads = 256;
// Beside the allow-list, the program's own reads take its font and the text library's shader sources.
const std::initializer_list<const char*> ownResourceExtensions = {"ttf", "vert", "frag", "geom"};

// The paths of the files from outside being read on this thread, innermost last: a read made while one of them is
// read is a name that file gave. Each path belongs to the read that put it here and outlives its entry.
class OpenFiles {
public:
    bool empty() const { return depth == 0; }
    bool full() const { return depth == capacity; }
    size_t size() const { return depth; }
    const std::string& back() const { return *paths[depth - 1]; }
    void push(const std::string& path) { paths[depth++] = &path; }
    void pop() { --depth; }

private:
    // The nesting bound refuses a file before it would be one more.
    static constexpr size_t capacity = maxNestingDepth + 1;
    const std::string* paths[capacity] = {};
    size_t depth = 0;
};

// Trivially destructible, as every thread_local here must be: the Windows run-time can free a thread's
// thread_local storage before it runs their destructors, which then write to freed memory as the thread ends.
struct ThreadReads {
    OpenFiles files;
    // Set by the readAllowed functions just before they hand their path to the registry.
    bool outsideFileNext = false;
    // The largest image that read may give; every other image read takes the default.
    ImageLimit outsideImageLimit;
    // The files the outermost file from outside named so far, nested ones included.
    int nestedReads = 0;
    // Set when those files passed a bound: the outermost file is then refused whole, after one ERROR.
    bool overrun = false;
};
static_assert(std::is_trivially_destructible<ThreadReads>::value, "see ThreadReads");
thread_local ThreadReads threadReads;

std::atomic<osgDB::ReadFileCallback*> installedCallback{nullptr};

bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isAbsolute(const std::string& name) {
    static constexpr size_t driveColon = 1;
    return name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > driveColon && name[driveColon] == ':');
}

std::vector<std::string> pathSteps(const std::string& name) {
    std::vector<std::string> steps(1);
    for (char c : name) {
        if (c == '/' || c == '\\')
            steps.emplace_back();
        else
            steps.back() += c;
    }
    return steps;
}

// Why a name that a file from outside gives must not be opened, or null when it may be opened from beside that file.
const char* nestedPlaceRefusal(const std::string& name) {
    if (name.find(networkMark) != std::string::npos) return "network names are not read";
    if (hasControlCharacter(name)) return "it holds a control character";
    if (isAbsolute(name)) return "absolute names are not read";
    const std::vector<std::string> steps = pathSteps(name);
    if (std::find(steps.begin(), steps.end(), "..") != steps.end())
        return "it leaves the folder of the file that names it";
    // The registry opens "a.osga/b.osg" as a member of an archive.
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        if (steps[i] != "." && steps[i].find('.') != std::string::npos) return "its folder part has an extension";
    }
    return nullptr;
}

// Why a name that a file from outside gives must not be read, or null when it may be read from beside that file.
const char* nestedRefusal(const std::string& name) {
    if (const char* reason = nestedPlaceRefusal(name)) return reason;
    if (!hasAllowedReaderExtension(name)) return "no reader allowed for its extension";
    return nullptr;
}

// The folder of the file that names a file, followed by the name; some plug-ins put that folder before the name,
// on Windows with either slash after it.
std::string besideFile(const std::string& namedIn, const std::string& name) {
    std::string folder = osgDB::getFilePath(namedIn);
    if (folder.empty()) folder = ".";
    const bool inFolder = name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
                          (name[folder.size()] == '/' || name[folder.size()] == dirSlash);
    return inFolder ? name : folder + dirSlash + name;
}

// Why the program may not read this name itself, or null.
const char* ownRefusal(const std::string& name) {
    if (name.find(networkMark) != std::string::npos) return "network names are not read";
    const std::string ext = osgDB::getLowerCaseFileExtension(name);
    const bool ownResource = std::any_of(ownResourceExtensions.begin(), ownResourceExtensions.end(),
                                         [&ext](const char* allowed) { return ext == allowed; });
    if (!ownResource && !hasAllowedReaderExtension(name)) return "no reader allowed for its extension";
    return nullptr;
}

// Why an image file must not reach its decoder (see imageheader.h), or empty; files of other kinds pass.
std::string imageRefusal(const std::string& path, const ImageLimit& limit) {
    const std::string extension = osgDB::getFileExtension(path);
    if (!hasCheckedImageHeader(extension)) return std::string();
    std::ifstream in(path, std::ios::binary);
    // The reader will fail on a file that cannot be opened, as it does on a missing one.
    if (!in) return std::string();
    return imageHeaderRefusal(in, extension, limit);
}

ReadResult refused(const std::string& name, const std::string& namedIn, const char* reason) {
    if (namedIn.empty()) {
        logMessage(LOG_ERROR, "Refused file '%s': %s.", printableName(name).c_str(), reason);
    } else {
        logMessage(LOG_ERROR, "Refused file '%s' named in '%s': %s.", printableName(name).c_str(),
                   printableName(namedIn).c_str(), reason);
    }
    return ReadResult(ReadResult::FILE_NOT_HANDLED);
}

// Keeps a file from outside on this thread's list while it is read.
class OutsideFileScope {
public:
    explicit OutsideFileScope(const std::string& path) { threadReads.files.push(path); }
    ~OutsideFileScope() { threadReads.files.pop(); }
    OutsideFileScope(const OutsideFileScope&) = delete;
    OutsideFileScope& operator=(const OutsideFileScope&) = delete;
};

ReadResult overrun(ThreadReads& reads, const std::string& name, const std::string& namedIn, const char* bound) {
    if (reads.overrun) return ReadResult(ReadResult::FILE_NOT_HANDLED);
    reads.overrun = true;
    return refused(name, namedIn, bound);
}

class AllowListCallback : public osgDB::ReadFileCallback {
public:
    ReadResult openArchive(const std::string& name, osgDB::ReaderWriter::ArchiveStatus status, unsigned int hint,
                           const osgDB::Options* options) override {
        return guarded(name, [&](const std::string& path) {
            return registry()->openArchiveImplementation(path, status, hint, options);
        });
    }
    ReadResult readObject(const std::string& name, const osgDB::Options* options) override {
        return guarded(name,
                       [&](const std::string& path) { return registry()->readObjectImplementation(path, options); });
    }
    ReadResult readImage(const std::string& name, const osgDB::Options* options) override {
        return guarded(name,
                       [&](const std::string& path) { return registry()->readImageImplementation(path, options); });
    }
    ReadResult readHeightField(const std::string& name, const osgDB::Options* options) override {
        return guarded(
            name, [&](const std::string& path) { return registry()->readHeightFieldImplementation(path, options); });
    }
    ReadResult readNode(const std::string& name, const osgDB::Options* options) override {
        return guarded(name,
                       [&](const std::string& path) { return registry()->readNodeImplementation(path, options); });
    }
    ReadResult readShader(const std::string& name, const osgDB::Options* options) override {
        return guarded(name,
                       [&](const std::string& path) { return registry()->readShaderImplementation(path, options); });
    }
    ReadResult readScript(const std::string& name, const osgDB::Options* options) override {
        return guarded(name,
                       [&](const std::string& path) { return registry()->readScriptImplementation(path, options); });
    }

private:
    static osgDB::Registry* registry() { return osgDB::Registry::instance(); }

    template <class Read>
    static ReadResult guarded(const std::string& name, const Read& read) {
        ThreadReads& reads = threadReads;
        std::string path = name, namedIn;
        ImageLimit limit;
        bool outsideFile = true;
        if (reads.outsideFileNext) {
            reads.outsideFileNext = false;
            limit = reads.outsideImageLimit;
            reads.outsideImageLimit = ImageLimit();
            if (reads.files.empty()) {
                reads.nestedReads = 0;
                reads.overrun = false;
            }
        } else if (reads.files.empty()) {
            if (const char* reason = ownRefusal(name)) return refused(name, std::string(), reason);
            outsideFile = false;
        } else {
            namedIn = reads.files.back();
            // Only beside the naming file: the registry's search would also look in the current and data folders.
            path = besideFile(namedIn, name);
            if (const char* reason = nestedRefusal(path.substr(besideFile(namedIn, std::string()).size())))
                return refused(name, namedIn, reason);
            const char* bound = reads.files.size() > maxNestingDepth   ? "files nest too deep"
                                : ++reads.nestedReads > maxNestedReads ? "it names too many files"
                                                                       : nullptr;
            if (bound) return overrun(reads, name, namedIn, bound);
            if (!isRegularFile(path)) return ReadResult(ReadResult::FILE_NOT_FOUND);
        }
        const std::string refusal = imageRefusal(path, limit);
        if (!refusal.empty()) return refused(name, namedIn, refusal.c_str());
        if (!outsideFile) return read(path);
        if (reads.files.full()) return overrun(reads, name, namedIn, "files nest too deep");
        OutsideFileScope scope(path);
        return read(path);
    }
};

// Clears the mark even when the registry never reached the callback.
class OutsideFileNext {
public:
    explicit OutsideFileNext(const ImageLimit& limit) {
        threadReads.outsideFileNext = true;
        threadReads.outsideImageLimit = limit;
    }
    ~OutsideFileNext() {
        threadReads.outsideFileNext = false;
        threadReads.outsideImageLimit = ImageLimit();
    }
    OutsideFileNext(const OutsideFileNext&) = delete;
    OutsideFileNext& operator=(const OutsideFileNext&) = delete;
};

// The files a model finds by name without reading them through the registry (an OBJ model's material library)
// obey the rules of the files it names, but for the reader's extension.
class AllowListFindFile : public osgDB::FindFileCallback {
public:
    std::string findDataFile(const std::string& name, const osgDB::Options* options,
                             osgDB::CaseSensitivity caseSensitivity) override {
        const ThreadReads& reads = threadReads;
        if (reads.files.empty())
            return osgDB::Registry::instance()->findDataFileImplementation(name, options, caseSensitivity);
        const std::string& namedIn = reads.files.back();
        const std::string path = besideFile(namedIn, name);
        const char* reason = nestedPlaceRefusal(path.substr(besideFile(namedIn, std::string()).size()));
        if (!reason && xpPathExists(path) && !isRegularFile(path)) reason = "it is no regular file";
        if (reason) {
            refused(name, namedIn, reason);
            return std::string();
        }
        return isRegularFile(path) ? path : std::string();
    }
};

// Whether a file from outside may go to its reader, as admitOutsideFile says, for a reader chosen by the extensions
// that `allowedExtension` admits.
bool admitWith(const std::string& path, const ImageLimit* imageLimit, bool (*allowedExtension)(const std::string&)) {
    osgDB::ReadFileCallback* callback = installedCallback.load();
    if (!callback || osgDB::Registry::instance()->getReadFileCallback() != callback) {
        logMessage(LOG_ERROR, "Refused file '%s': the reader allow-list is not installed.",
                   printableName(path).c_str());
        return false;
    }
    if (path.find(networkMark) != std::string::npos) {
        refused(path, std::string(), "network names are not read");
        return false;
    }
    if (!allowedExtension(path)) {
        refused(path, std::string(), "no reader allowed for its extension");
        return false;
    }
    // The path as given, never a namesake that the registry's search would find elsewhere.
    if (!isRegularFile(path)) return false;
    if (!imageLimit) return true;
    const std::string refusal = imageRefusal(path, *imageLimit);
    if (!refusal.empty()) refused(path, std::string(), refusal.c_str());
    return refusal.empty();
}

template <class T, class Read>
osg::ref_ptr<T> readOutsideFile(const std::string& path, const Read& read, const ImageLimit& limit = ImageLimit(),
                                bool (*allowedExtension)(const std::string&) = hasAllowedReaderExtension) {
    if (!admitWith(path, nullptr, allowedExtension)) return nullptr;
    OutsideFileNext mark(limit);
    osg::ref_ptr<T> value = readGuarded(path, [&] { return read(path); });
    return threadReads.overrun ? nullptr : value;
}

}  // namespace

bool admitOutsideFile(const std::string& path, const ImageLimit* imageLimit) {
    return admitWith(path, imageLimit, hasAllowedReaderExtension);
}

void installReaderAllowList() {
    static const bool installed = [] {
        osg::ref_ptr<osgDB::ReadFileCallback> callback = new AllowListCallback;
        osgDB::Registry::instance()->setReadFileCallback(callback.get());
        osgDB::Registry::instance()->setFindFileCallback(new AllowListFindFile);
        installedCallback.store(callback.get());
        return true;
    }();
    (void)installed;
}

osg::ref_ptr<osg::Node> readAllowedNodeFile(const std::string& path) {
    return readOutsideFile<osg::Node>(path, [](const std::string& p) { return osgDB::readRefNodeFile(p); });
}

osg::ref_ptr<osg::Image> readAllowedImageFile(const std::string& path, const ImageLimit& limit) {
    return readOutsideFile<osg::Image>(
        path, [](const std::string& p) { return osgDB::readRefImageFile(p); }, limit);
}

osg::ref_ptr<osgText::Font> readAllowedFontFile(const std::string& path) {
    return readOutsideFile<osgText::Font>(
        path, [](const std::string& p) { return osgText::readRefFontFile(p); }, ImageLimit(), hasFontExtension);
}

osg::ref_ptr<osg::HeightField> readAllowedHeightFieldFile(const std::string& path) {
    return readOutsideFile<osg::HeightField>(path,
                                             [](const std::string& p) { return osgDB::readRefHeightFieldFile(p); });
}
