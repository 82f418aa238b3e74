/*
 * Small POSIX helpers with no shared state besides stderr: a log writer, stat-based path queries,
 * a growing-buffer getcwd, a directory walker that calls back per entry, a time-of-day printer and
 * a run-time NaN. Each function stands alone and may be called in any order.
 */
#include "xputils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {
// Passed to _Exit; a waiting parent sees only its low 8 bits, so -42 shows up as 214.
constexpr int fatalExitStatus = -42;
}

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
    // Reached only for a value outside the named levels, such as one cast from an int.
    return "?";
}

void logMessage(LogLevel level, const char* format, ...) {
    // The two debug levels return here, before any formatting, so their arguments cost only the
    // call.
    if (level > LOG_INFO) return;

    // The whole entry is formatted first and written at once, so entries of two threads never mix.
    std::string entry = logLevelName(level);
    entry += " : ";
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring with a null buffer consumes a va_list, so it runs on a copy and args stays fresh
    // for the second pass.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty format gives 0 and an encoding error a negative n; either way only the level,
    // separator and newline are written.
    if (n > 0) {
        const size_t start = entry.size();
        // The extra byte takes the NUL that vsnprintf writes and is trimmed after; for "ERROR : "
        // with n = 3 the string grows from 8 to 12 bytes and ends at 11.
        entry.resize(start + n + 1);
        std::vsnprintf(&entry[start], n + 1, format, args);
        entry.resize(start + n);
    }
    va_end(args);
    entry += '\n';
    std::fwrite(entry.data(), 1, entry.size(), stderr);
    std::fflush(stderr);

    // A FATAL entry may come from any thread while others still run: static destructors would pull the scene and
    // the toolkit from under them, so the process ends without them once what it printed is out.
    if (level == LOG_FATAL) {
        // _Exit skips the usual stream flushing, so every open output stream is flushed here
        // first.
        std::fflush(nullptr);
        std::_Exit(fatalExitStatus);
    }
}

bool xpPathExists(const std::string& path) {
    struct stat st;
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
    return static_cast<int>(static_cast<uint32_t>(st.st_size));
}

bool xpDeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool xpMakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

std::string xpGetTempDirectory() {
    const char* temp = std::getenv("TEMP");
    return temp ? std::string(temp) : std::string("/tmp");
}

std::string xpGetCurrentDirectory() {
    static constexpr size_t initialSize = 1024;
    static constexpr int maxAttempts = 22;
    size_t size = initialSize;
    // Sizes double from 1024 to 1024·2^21 over the 22 tries; ERANGE means the path did not fit,
    // and any other error stops at once.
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
        // Counted before proc runs, so the entry on which proc returns false is counted too.
        ++count;
        if (!proc(dir, entry->d_name, closure)) break;
    }
    closedir(d);
    return count;
}

void xpPrintTimeOfDay(FILE* stream) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t seconds = tv.tv_sec;
    // Fills a caller-owned struct rather than a shared static one, so threads calling this at once
    // do not overwrite each other.
    localtime_r(&seconds, &local);
    std::fprintf(stream, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<long>(tv.tv_usec / 1000));
}

float __omvilib_create_nan() {
    // Reads and writes through volatile must happen at run time, so the 0/0 division is done at
    // run time too; x - x is zero because rand() always yields a finite value.
    volatile float x = static_cast<float>(std::rand());
    volatile float zero = x - x;
    const float nan = zero / zero;
    assert(std::isnan(nan));
    return nan;
}
