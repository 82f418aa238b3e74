#include "omvilib/storage/cacheledger.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"

namespace {

void warnUnusable(const std::string& path) {
    logMessage(LOG_WARNING, "The cache's total cannot be kept in '%s'; other viewers' files there are not counted.",
               printableName(path).c_str());
}

}  // namespace

#ifdef _WIN32

CacheLedger::CacheLedger(const std::string& dir) : handle(INVALID_HANDLE_VALUE) {
    const std::string path = dir + dirSlash + fileName;
    std::wstring wide;
    if (xpToWideString(path, wide))
        handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) warnUnusable(path);
}

CacheLedger::~CacheLedger() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void CacheLedger::lock() {
    OVERLAPPED at{};
    if (handle != INVALID_HANDLE_VALUE) LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void CacheLedger::unlock() {
    OVERLAPPED at{};
    if (handle != INVALID_HANDLE_VALUE) UnlockFileEx(handle, 0, 1, 0, &at);
}

int64_t CacheLedger::read() {
    if (handle == INVALID_HANDLE_VALUE) return ownTotal;
    int64_t total = -1;
    OVERLAPPED at{};
    DWORD count = 0;
    if (!ReadFile(handle, &total, sizeof total, &count, &at) || count != sizeof total) return -1;
    return total;
}

void CacheLedger::write(int64_t total) {
    ownTotal = total;
    OVERLAPPED at{};
    DWORD count = 0;
    if (handle != INVALID_HANDLE_VALUE) WriteFile(handle, &total, sizeof total, &count, &at);
}

#else

namespace {

constexpr mode_t ledgerMode = 0600;

}  // namespace

CacheLedger::CacheLedger(const std::string& dir) : fd(-1) {
    const std::string path = dir + dirSlash + fileName;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, ledgerMode);
    struct stat st;
    // Only a file of this user's own counts: the folder is private, but the ledger trusts nothing it did not write.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) warnUnusable(path);
}

CacheLedger::~CacheLedger() {
    if (fd >= 0) close(fd);
}

// An open file's own lock: two ledgers of one process on the same folder exclude each other as two processes do.
void CacheLedger::lock() {
    if (fd >= 0) flock(fd, LOCK_EX);
}

void CacheLedger::unlock() {
    if (fd >= 0) flock(fd, LOCK_UN);
}

int64_t CacheLedger::read() {
    if (fd < 0) return ownTotal;
    int64_t total = -1;
    if (pread(fd, &total, sizeof total, 0) != static_cast<ssize_t>(sizeof total)) return -1;
    return total;
}

void CacheLedger::write(int64_t total) {
    ownTotal = total;
    // A full disk is said by the cache when a file cannot be stored; until then a total not written is counted
    // afresh.
    if (fd < 0) return;
    const ssize_t written = pwrite(fd, &total, sizeof total, 0);
    if (written != static_cast<ssize_t>(sizeof total) && !(written < 0 && xpNoSpaceLeft(errno)))
        logMessage(LOG_WARNING, "The cache's total cannot be written.");
}

#endif
