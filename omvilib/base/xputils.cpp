/*
 * Platform layer for logging, file-system queries, timing and small numeric helpers, with a
 * Windows and a POSIX body for most xp functions, chosen by _WIN32. Logging goes through logEntry:
 * it formats the message, then either appends it to the calling thread's LogCapture or writes one
 * whole entry to stderr, and on FATAL ends the process. On Windows the path helpers make a path
 * absolute and convert it from the ANSI code page to UTF-16 before calling the wide Win32
 * functions, treating a failed conversion as a missing path. The POSIX versions call stat, rename,
 * getcwd and the like directly on the path given.
 */
#include "omvilib/base/xputils.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace {
constexpr int fatalExitStatus = -42;
constexpr unsigned microsecondsPerMillisecond = 1000;
// Windows entries indent two blanks per level number and the message line two more: an ERROR
// (level 1) gets 2 blanks before its heading and 4 before the message.
constexpr size_t indentPerLevel = 2;
constexpr size_t messageIndentExtra = 2;
// Room for any value the time-of-day format could print.
constexpr size_t timeOfDayBufferSize = 48;

// Measures with a null buffer, then formats into a buffer one larger for vsnprintf's terminating
// NUL, then trims it. args is copied for the measuring pass because a va_list cannot be read
// twice. A format error (negative n) or empty output gives "". Example: "%d" with 42 measures 2,
// sizes text to 3, writes "42" plus NUL and shrinks it to 2.
std::string formatMessage(const char* format, va_list args) {
    std::string text;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    return text;
}
}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LOG_FATAL:
            return "FATAL";
        case LOG_ERROR:
            return "ERROR";
        case LOG_WARNING:
            return "Warning";
        case LOG_INFO:
            return "Info";
        case LOG_DEBUG1:
            return "Debug1";
        case LOG_DEBUG2:
            return "Debug2";
    }
    // Reached only for a value outside the enumerators, since each enumerator returns above.
    return "?";
}

std::string windowsSourceName(const char* sourceFile) {
    const std::string path = sourceFile;
    const size_t last = path.find_last_of("\\/");
    // last == 0 means the only separator is the first character; searching from last - 1 would
    // then wrap around, so the path is kept whole.
    if (last == std::string::npos || last == 0) return path;
    const size_t previous = path.find_last_of("\\/", last - 1);
    // For "src\\base\\log.cpp", last is the second '\\' and previous the first, giving
    // "base\\log.cpp"; "a/b.cpp" has no previous separator and stays whole.
    return previous == std::string::npos ? path : path.substr(previous + 1);
}

std::string windowsLogEntry(LogLevel level, const std::string& timeOfDay, const char* sourceFile, int line,
                            const std::string& message) {
    // Level numbers run 0..5, so indents go from 0 blanks (FATAL) to 10 (Debug2).
    const size_t indent = indentPerLevel * static_cast<size_t>(level);
    return std::string(indent, ' ') + logLevelName(level) + " at " + timeOfDay + " in " +
           windowsSourceName(sourceFile) + ", line " + std::to_string(line) + ", mgs=\n" +
           std::string(indent + messageIndentExtra, ' ') + message + "\n";
}

namespace {
// Per thread, so one thread's capture never takes another thread's entries.
thread_local LogCapture* threadLogCapture = nullptr;
}  // namespace

// std::exchange installs the new capture and returns the old one in one step, ready for the caller
// to restore.
LogCapture* setThreadLogCapture(LogCapture* capture) { return std::exchange(threadLogCapture, capture); }

void logEntry(LogLevel level, const char* sourceFile, int line, const char* format, ...) {
    // Where logDebugLevels is false both debug levels return before any formatting; logMessage
    // already drops them at compile time, and this covers direct calls to logEntry.
    if (level > LOG_INFO && !logDebugLevels) return;
    va_list args;
    va_start(args, format);
    const std::string message = formatMessage(format, args);
    va_end(args);
    // FATAL bypasses a capture so it always reaches stderr before the process ends.
    if (threadLogCapture && level != LOG_FATAL) {
        threadLogCapture->emplace_back(level, message);
        return;
    }
    // The whole entry is formatted first and written at once, so entries of two threads never mix.
#ifdef _WIN32
    const std::string entry = windowsLogEntry(level, xpTimeOfDay(), sourceFile, line, message);
#else
    (void)sourceFile;
    (void)line;
    const std::string entry = std::string(logLevelName(level)) + " : " + message + "\n";
#endif
    std::fwrite(entry.data(), 1, entry.size(), stderr);
    std::fflush(stderr);

    // A FATAL entry may come from any thread while others still run: static destructors would pull the scene and
    // the toolkit from under them, so the process ends without them once what it printed is out.
    if (level == LOG_FATAL) {
        // fflush(nullptr) flushes every output stream, since _Exit skips the flushing that exit
        // would do.
        std::fflush(nullptr);
        std::_Exit(fatalExitStatus);
    }
}

unsigned xpUsleepMilliseconds(unsigned microseconds) {
    if (microseconds == 0) return 0;
    // Rounds to nearest: 1499 µs gives (1499 + 500) / 1000 = 1 and 1500 gives 2; the 64-bit sum
    // cannot overflow near UINT_MAX. Under 500 µs the result is 0, and that is raised to 1 so a
    // nonzero wait still sleeps.
    const uint64_t rounded = (uint64_t{microseconds} + microsecondsPerMillisecond / 2) / microsecondsPerMillisecond;
    return rounded == 0 ? 1 : static_cast<unsigned>(rounded);
}

#ifdef _WIN32

namespace {

// Sizes of the wide-character buffers of the temporary and current directories, and of the converted path.
constexpr DWORD widePathChars = 1024;
constexpr int ansiPathBytes = 1023;
// The most one WriteFile call is given; a longer write goes on in the caller's loop.
constexpr size_t maxWriteBytes = 1u << 30;

// The heading and the reason become two separate ERROR entries.
void logConversionFailure(const char* heading, DWORD error) {
    logMessage(LOG_ERROR, "%s", heading);
    logMessage(LOG_ERROR, "%s", xpConversionErrorText(error));
}

// The wide path converted to the ANSI code page; false (error set) when it does not convert.
bool toAnsi(const wchar_t* wide, std::string& text, DWORD& error) {
    char buffer[ansiPathBytes + 1];
    // Input length -1 converts through the terminating NUL, so on success buffer holds a complete
    // C string; a result needing more than ansiPathBytes bytes fails instead of being cut.
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, ansiPathBytes, nullptr, nullptr);
    if (n <= 0) {
        error = GetLastError();
        return false;
    }
    text.assign(buffer);
    return true;
}

// The path made absolute and converted; false when it cannot be, which the helpers treat as a missing path.
bool widePath(const std::string& path, std::wstring& wide) { return xpToWideString(xpMakePathAbsolute(path), wide); }

DWORD attributesOf(const std::string& path) {
    std::wstring wide;
    // INVALID_FILE_ATTRIBUTES is also what GetFileAttributesW returns on failure, so an
    // unconvertible path looks like one that does not exist.
    if (!widePath(path, wide)) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(wide.c_str());
}

// Rejects both 0 and INVALID_FILE_ATTRIBUTES as no answer.
bool reported(DWORD attributes) { return attributes != 0 && attributes != INVALID_FILE_ATTRIBUTES; }

bool isFolderNameStart(const std::string& path) { return !path.empty() && (path[0] == '\\' || path[0] == '/'); }

}  // namespace

const char* xpConversionErrorText(unsigned long errorCode) {
    switch (errorCode) {
        case ERROR_INSUFFICIENT_BUFFER:
            return "insufficient buffer\n";
        case ERROR_INVALID_FLAGS:
            return "invalid flags\n";
        case ERROR_INVALID_PARAMETER:
            return "invalid parameters\n";
    }
    return "unknown error\n";
}

bool xpToWideString(const std::string& text, std::wstring& wide) {
    // The first call, with output size 0, asks for the needed count of wide characters (the NUL
    // included, as length -1 is passed); the second must fill exactly that many.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n > 0) {
        std::vector<wchar_t> buffer(static_cast<size_t>(n));
        if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer.data(), n) == n) {
            wide.assign(buffer.data());
            return true;
        }
    }
    // Reached when either call fails, so GetLastError still holds that call's reason.
    logConversionFailure("error converting to wchar buffer: ", GetLastError());
    return false;
}

bool xpPathExists(const std::string& path) { return reported(attributesOf(path)); }

bool xpIsFile(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return reported(attributes) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool xpIsDirectory(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return reported(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int xpGetFileSize(const std::string& path) {
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The path is converted as given, not made absolute first, so a relative path resolves against
    // the process's current directory.
    if (!xpToWideString(path, wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return -1;
    // Only the low 32 bits are read: a 5 GiB file (0x140000000) reports 0x40000000, and a size
    // with bit 31 set comes out negative.
    return static_cast<int>(static_cast<uint32_t>(data.nFileSizeLow));
}

bool xpDeleteFile(const std::string& path) {
    std::wstring wide;
    return widePath(path, wide) && DeleteFileW(wide.c_str());
}

bool xpMoveIntoPlace(const std::string& from, const std::string& to) {
    std::wstring wideFrom, wideTo;
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists, whoever created it in the meantime.
    return widePath(from, wideFrom) && widePath(to, wideTo) && MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0);
}

bool xpAwaitReadable(const std::string& path) {
    std::wstring wide;
    if (!widePath(path, wide)) return false;
    // The run-time library's files open so: a handle that takes the right to delete (as a move does with the file
    // it moves, until it is done) keeps them out.
    static constexpr DWORD readersShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    static constexpr DWORD retryMilliseconds = 1;
    // The deadline is fixed once, before the first try, so the whole wait lasts at most
    // xpReadableWaitMilliseconds plus one open.
    const ULONGLONG deadline = GetTickCount64() + xpReadableWaitMilliseconds;
    for (;;) {
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, readersShare, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only whether it opens is tested; the handle is closed at once and CloseHandle's result
        // is the answer.
        if (file != INVALID_HANDLE_VALUE) return CloseHandle(file);
        // Any other failure, such as a missing file, gives false at once; only a sharing violation
        // is retried, every millisecond until the deadline.
        if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount64() >= deadline) return false;
        Sleep(retryMilliseconds);
    }
}

long xpWrite(int fd, const void* data, size_t size) {
    // Maps the run-time descriptor to its Win32 handle so the write goes straight to WriteFile.
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    // Capped at 1 GiB so the count fits a DWORD; a caller writing more gets a short count and
    // loops.
    const DWORD count = static_cast<DWORD>(std::min<size_t>(size, maxWriteBytes));
    if (!WriteFile(file, data, count, &written, nullptr)) {
        const DWORD error = GetLastError();
        // Win32 errors are folded into errno so callers can test xpNoSpaceLeft the same way on
        // either platform.
        errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return static_cast<long>(written);
}

bool xpNoSpaceLeft(int error) { return error == ENOSPC; }

bool xpMakeDir(const std::string& path) {
    // An existing directory counts as success here, unlike the Linux body, where mkdir fails on an
    // existing name.
    if (xpIsDirectory(path)) {
        logMessage(LOG_WARNING, "Path exists\n");
        return true;
    }
    std::wstring wide;
    if (!widePath(path, wide)) return false;
    if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
    if (GetLastError() == ERROR_PATH_NOT_FOUND) {
        logMessage(LOG_ERROR, "Could not create directory: path not found\n");
    } else {
        logMessage(LOG_ERROR, "Unknown error while creating directory\n");
    }
    return false;
}

std::string xpGetTempDirectory() {
    wchar_t buffer[widePathChars];
    const DWORD n = GetTempPathW(widePathChars, buffer);
    // A result larger than the buffer is the size it would need: nothing was written.
    if (n == 0 || n >= widePathChars) {
        logMessage(LOG_ERROR, "Could not get temp directory, error num %d\n",
                   static_cast<int>(n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER));
        return std::string();
    }
    // GetTempPathW ends the path with '\\'; n - 1 indexes that last character, which is cut off so
    // callers can append dirSlash and a name.
    if (buffer[n - 1] == L'\\') buffer[n - 1] = L'\0';
    std::string path;
    DWORD error = 0;
    if (!toAnsi(buffer, path, error)) {
        logConversionFailure("error converting wchar buffer ", error);
        return std::string();
    }
    return path;
}

std::string xpGetCurrentDirectory() {
    wchar_t buffer[widePathChars];
    const DWORD n = GetCurrentDirectoryW(widePathChars, buffer);
    if (n == 0 || n >= widePathChars) {
        logMessage(LOG_ERROR, "Could not get temp directory, error num %d\n",
                   static_cast<int>(n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER));
        return std::string();
    }
    std::string path;
    DWORD error = 0;
    if (!toAnsi(buffer, path, error)) {
        logMessage(LOG_ERROR, "Error converting wchar buffer: ");
        // Only the three codes that xpConversionErrorText names get a second entry; any other code
        // leaves just the heading.
        if (error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_INVALID_FLAGS || error == ERROR_INVALID_PARAMETER)
            logMessage(LOG_ERROR, "%s", xpConversionErrorText(error));
        return std::string();
    }
    return path;
}

std::string xpMakePathAbsolute(const std::string& path) {
    const bool unc = path.size() >= 2 && isFolderNameStart(path) && (path[1] == '\\' || path[1] == '/');
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (unc || drive) return path;
    if (path.empty()) return xpGetCurrentDirectory();
    // A path starting with one slash is joined without another separator: current directory
    // "C:\\w" and "\\data" give "C:\\w\\data".
    if (isFolderNameStart(path)) return xpGetCurrentDirectory() + path;
    return xpGetCurrentDirectory() + dirSlash + path;
}

std::string xpTimeOfDay() {
    // File times count 100 ns steps since 1601; Unix time starts 11644473600 s later.
    static constexpr uint64_t ticksPerMillisecond = 10000;
    static constexpr uint64_t millisecondsPerSecond = 1000;
    static constexpr uint64_t unixEpochSeconds = 11644473600ULL;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves into the count of 100 ns steps since 1601.
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    const uint64_t milliseconds = ticks / ticksPerMillisecond;
    // Whole seconds since 1601 minus the offset to 1970 give Unix seconds; the millisecond part is
    // taken below from the same milliseconds value.
    const __time64_t seconds = static_cast<__time64_t>(milliseconds / millisecondsPerSecond - unixEpochSeconds);
    char text[timeOfDayBufferSize] = "";
    // _localtime64 may return null, and text then stays empty, so "" is returned.
    if (const struct tm* local = _localtime64(&seconds)) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local->tm_hour, local->tm_min, local->tm_sec,
                      static_cast<long>(milliseconds % millisecondsPerSecond));
    }
    return text;
}

void xpUsleep(unsigned microseconds) { Sleep(xpUsleepMilliseconds(microseconds)); }

// SetPriorityClass's nonzero result becomes true; the class applies to every thread of the
// process.
bool xpSetBelowNormalPriority() { return SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS); }

#else

bool xpPathExists(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to an existing file counts and a dangling link does
    // not.
    return stat(path.c_str(), &st) == 0;
}

bool xpIsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool xpIsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int xpGetFileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // The same low-32-bit cut as on Windows: 0x140000000 bytes report 0x40000000.
    return static_cast<int>(static_cast<uint32_t>(st.st_size));
}

bool xpDeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool xpMoveIntoPlace(const std::string& from, const std::string& to) {
    // rename replaces an existing target in one step, so a reader opening the name sees the old
    // file or the new one.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool xpAwaitReadable(const std::string&) { return true; }

// A single write call; a short count is possible and left to the caller's loop.
long xpWrite(int fd, const void* data, size_t size) { return static_cast<long>(::write(fd, data, size)); }

bool xpNoSpaceLeft(int error) { return error == ENOSPC || error == EDQUOT; }

bool xpMakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

std::string xpGetTempDirectory() {
    // An empty TEMP is returned empty; only an unset TEMP falls back to "/tmp".
    const char* temp = std::getenv("TEMP");
    return temp ? std::string(temp) : std::string("/tmp");
}

std::string xpGetCurrentDirectory() {
    static constexpr size_t initialSize = 1024;
    static constexpr int maxAttempts = 22;
    size_t size = initialSize;
    // Doubles the size after each ERANGE, from 1024 up to 1024·2^21 over 22 attempts; any other
    // getcwd error, or running out of attempts, gives "".
    for (int attempt = 0; attempt < maxAttempts; ++attempt, size *= 2) {
        std::vector<char> buffer(size + 1);
        if (getcwd(buffer.data(), size) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return std::string();
    }
    return std::string();
}

std::string xpMakePathAbsolute(const std::string&) {
    std::fputs("xpMakeAbsolute not implemented.\n", stderr);
    std::abort();
}

int xpProcessDirectory(const char* dir, xpProcessDirectoryProc proc, void* closure) {
    DIR* d = opendir(dir);
    if (!d) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        ++count;
        // The count is raised before proc runs, so the entry for which proc returns false is
        // included.
        if (!proc(dir, entry->d_name, closure)) break;
    }
    closedir(d);
    return count;
}

std::string xpTimeOfDay() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t seconds = tv.tv_sec;
    // localtime_r fills the caller's struct, so concurrent loggers share no static result.
    localtime_r(&seconds, &local);
    char text[timeOfDayBufferSize];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(tv.tv_usec / microsecondsPerMillisecond));
    return text;
}

void xpUsleep(unsigned microseconds) { usleep(microseconds); }

bool xpSetBelowNormalPriority() { return true; }

#endif

void xpPrintTimeOfDay(FILE* stream) { std::fputs(xpTimeOfDay().c_str(), stream); }

float __omvilib_create_nan() {
    // The volatile operands keep 0/0 from being worked out at compile time; a float made from
    // rand() is finite, so x - x is 0 and 0/0 is a NaN under IEEE 754.
    volatile float x = static_cast<float>(std::rand());
    volatile float zero = x - x;
    const float nan = zero / zero;
    assert(std::isnan(nan));
    return nan;
}
