#include "omvilib/storage/cachedirectory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"

namespace {

constexpr const char* partMark = ".part-";

// Removes whatever is at path, a folder with its contents; false when something stays.
bool removeEntry(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

}  // namespace

bool isPartFileName(const std::string& name) {
    const size_t mark = name.rfind(partMark);
    if (mark == std::string::npos) return false;
    const std::string fields = name.substr(mark + std::char_traits<char>::length(partMark));
    const size_t dash = fields.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && digits(fields.substr(0, dash)) && digits(fields.substr(dash + 1));
}

#ifdef _WIN32

// Windows keeps other users out of the per-user temporary folder that GetTempPathW reports, and a folder made in it
// inherits that access list: owner and mode are not checked here. A reparse point (a link or junction) is refused
// in the folder's place and in a cached file's.
namespace {

DWORD attributesOf(const std::string& path) {
    std::wstring wide;
    return xpToWideString(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// Prepares a folder of the cache; sayWhenCreated: the Info line that the cache directory is new.
bool prepareFolder(const std::string& dir, bool sayWhenCreated) {
    std::wstring wide;
    if (!xpToWideString(dir, wide)) return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const bool created = CreateDirectoryW(wide.c_str(), nullptr);
        // Another viewer sharing the temporary folder may have made it a moment ago: checked below as any found.
        if ((!created && GetLastError() != ERROR_ALREADY_EXISTS) ||
            (attributes = GetFileAttributesW(wide.c_str())) == INVALID_FILE_ATTRIBUTES) {
            logMessage(LOG_ERROR, "Failed to create tmp dir.");
            return false;
        }
        if (created && sayWhenCreated) logMessage(LOG_INFO, "Created the cache directory %s.", dir.c_str());
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        logMessage(LOG_ERROR, "Tmp dir path exists but is not a directory.");
        return false;
    }
    return true;
}

}  // namespace

bool prepareCacheDirectory(const std::string& dir) { return prepareFolder(dir, true); }

bool prepareStorageFolder(const std::string& dir) { return prepareFolder(dir, false); }

bool isCachedFile(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return true;
    logMessage(LOG_WARNING, "Removed '%s' from the cache: not a file of this user's.", printableName(path).c_str());
    removeEntry(path);
    return false;
}

bool createPrivateFile(const std::string& path) {
    std::wstring wide;
    if (!xpToWideString(path, wide)) return false;
    // CREATE_NEW fails on any name that exists, a planted link included.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    return CloseHandle(file);
}

std::string partFileName(const std::string& name, unsigned n) {
    return name + partMark + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
}

#else

namespace {

constexpr mode_t privateDirMode = 0700;
constexpr mode_t privateFileMode = 0600;
constexpr mode_t othersBits = 077;
constexpr mode_t othersWriteBits = 022;

bool processRuns(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// The process of a part file's name, or 0 when the name is no part file's.
pid_t partFileProcess(const std::string& name) {
    const size_t mark = name.rfind(partMark);
    if (mark == std::string::npos) return 0;
    const char* fields = name.c_str() + mark + std::char_traits<char>::length(partMark);
    char* end = nullptr;
    const long pid = std::strtol(fields, &end, 10);
    if (end == fields || *end != '-' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

bool isOwnPrivateFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & othersWriteBits) == 0;
}

// Walks the folder's entries; a loose folder loses everything that is not this user's private file, and every folder
// loses the part files of processes that no longer run.
bool cleanEntries(const std::string& dir, bool loose) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return false;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        const std::filesystem::path path = it->path();
        struct stat st;
        const bool known = lstat(path.c_str(), &st) == 0;
        // A storage's folder may carry a part file's mark in its server's name.
        const pid_t pid = known && S_ISREG(st.st_mode) ? partFileProcess(path.filename().string()) : 0;
        bool remove = pid != 0 && !processRuns(pid);
        if (loose && !remove) remove = !known || !isOwnPrivateFile(st);
        if (remove) {
            if (!removeEntry(path)) {
                logMessage(LOG_ERROR, "Cannot remove '%s' from the cache.", printableName(path.string()).c_str());
                return false;
            }
        }
    }
    return !ec;
}

// Prepares a folder of the cache; sayWhenCreated: the Info line that the cache directory is new.
bool prepareFolder(const std::string& dir, bool sayWhenCreated) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        // Private to this user: other users must not plant or read cached files.
        const bool created = mkdir(dir.c_str(), privateDirMode) == 0;
        // Another viewer sharing the temporary folder may have made it a moment ago: checked below as any found.
        if ((!created && errno != EEXIST) || lstat(dir.c_str(), &st) != 0) {
            logMessage(LOG_ERROR, "Failed to create tmp dir.");
            return false;
        }
        if (created && sayWhenCreated) logMessage(LOG_INFO, "Created the cache directory %s.", dir.c_str());
    }
    if (!S_ISDIR(st.st_mode)) {
        logMessage(LOG_ERROR, "Tmp dir path exists but is not a directory.");
        return false;
    }
    if (st.st_uid != geteuid()) {
        logMessage(LOG_ERROR, "Tmp dir is not owned by the current user.");
        return false;
    }
    const bool loose = (st.st_mode & othersBits) != 0;
    if (loose && chmod(dir.c_str(), privateDirMode) != 0) {
        logMessage(LOG_ERROR, "Tmp dir cannot be made private.");
        return false;
    }
    if (!cleanEntries(dir, loose)) {
        logMessage(LOG_ERROR, "Tmp dir cannot be emptied of files this user did not write.");
        return false;
    }
    return true;
}

}  // namespace

bool prepareCacheDirectory(const std::string& dir) { return prepareFolder(dir, true); }

bool prepareStorageFolder(const std::string& dir) { return prepareFolder(dir, false); }

bool isCachedFile(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) return true;
    logMessage(LOG_WARNING, "Removed '%s' from the cache: not a file of this user's.", printableName(path).c_str());
    removeEntry(path);
    return false;
}

bool createPrivateFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode);
    if (fd < 0) return false;
    return close(fd) == 0;
}

std::string partFileName(const std::string& name, unsigned n) {
    return name + partMark + std::to_string(getpid()) + "-" + std::to_string(n);
}

#endif
