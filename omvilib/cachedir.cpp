/*
 * Finds or makes the cache directory under the temporary directory and checks it before giving
 * back its path. There is one build for Windows and one for other systems. Each logs a warning
 * when the directory is missing, and on every refusal it logs an error and returns an empty
 * string. Windows works on the wide form of the path and its attributes; elsewhere lstat supplies
 * type, owner and mode, and a mode that is too open is narrowed in place.
 */
#include "cachedir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "xputils.h"

namespace {
constexpr const char* cacheDirName = "omvi-cache";
}

#ifdef _WIN32

std::string openCacheDirectory() {
    const std::string temp = xpGetTempDirectory();
    if (temp.empty()) return std::string();
    const std::string dir = temp + dirSlash + cacheDirName;
    std::wstring wide;
    if (!xpToWideString(dir, wide)) return std::string();
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        logMessage(LOG_WARNING, "Tmp dir does not exist.\n");
        if (!CreateDirectoryW(wide.c_str(), nullptr) ||
            (attributes = GetFileAttributesW(wide.c_str())) == INVALID_FILE_ATTRIBUTES) {
            logMessage(LOG_ERROR, "Failed to create tmp dir.");
            return std::string();
        }
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        logMessage(LOG_ERROR, "Tmp dir path exists but is not a directory.");
        return std::string();
    }
    return dir;
}

#else

std::string openCacheDirectory() {
    const std::string dir = xpGetTempDirectory() + dirSlash + cacheDirName;
    struct stat st;
    // lstat describes a symbolic link itself, not its target, so a link to a directory fails the
    // S_ISDIR test below.
    if (lstat(dir.c_str(), &st) != 0) {
        logMessage(LOG_WARNING, "Tmp dir does not exist.\n");
        // Private to this user: other users must not plant or read cached files.
        if (mkdir(dir.c_str(), 0700) != 0 || lstat(dir.c_str(), &st) != 0) {
            logMessage(LOG_ERROR, "Failed to create tmp dir.");
            return std::string();
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        logMessage(LOG_ERROR, "Tmp dir path exists but is not a directory.");
        return std::string();
    }
    if (st.st_uid != geteuid()) {
        logMessage(LOG_ERROR, "Tmp dir is not owned by the current user.");
        return std::string();
    }
    // Only group or other bits lead to a change: mode 0755 gives 055 and is set to 0700, while
    // mode 0700 gives 0 and is left as it is.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        logMessage(LOG_ERROR, "Tmp dir cannot be made private.");
        return std::string();
    }
    return dir;
}

#endif
