#pragma once

#include <cstdio>
#include <string>

// Directory separator of local paths.
constexpr char dirSlash = '/';

// Log levels; the debug levels write nothing in this build.
enum LogLevel { LOG_FATAL = 0, LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG1 = 4, LOG_DEBUG2 = 5 };

// Writes "LEVEL : message\n" to stderr in one write and flushes; FATAL then ends the process with -42.
// Text from outside must be passed as an argument of "%s", never as the format. Safe from any thread.
void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The level word of a log entry ("FATAL", "ERROR", "Warning", "Info", ...).
const char* logLevelName(LogLevel level);

bool xpPathExists(const std::string& path);
bool xpIsFile(const std::string& path);
bool xpIsDirectory(const std::string& path);
// Size in bytes as the low 32 bits taken signed, or -1 when the status cannot be read.
int xpGetFileSize(const std::string& path);
bool xpDeleteFile(const std::string& path);
// Creates one directory (mode 0777 before umask); false also when it exists already.
bool xpMakeDir(const std::string& path);
// $TEMP as it stands (even empty), or "/tmp" when unset.
std::string xpGetTempDirectory();
// The current directory, or "" on failure.
std::string xpGetCurrentDirectory();
// Not available on this platform: prints a message and stops.
std::string xpMakePathAbsolute(const std::string& path);

typedef bool (*xpProcessDirectoryProc)(const char* dir, const char* name, void* closure);
// Hands every entry but "." and ".." to proc until it returns false; returns the count handed, or -1.
int xpProcessDirectory(const char* dir, xpProcessDirectoryProc proc, void* closure);

// Writes the local time of day as "hh:mm:ss.mmm" without a newline.
void xpPrintTimeOfDay(FILE* stream);

// A quiet NaN made at run time; consumes one value of rand().
float __omvilib_create_nan();
