#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Directory separator of local paths.
#ifdef _WIN32
constexpr char dirSlash = '\\';
#else
constexpr char dirSlash = '/';
#endif

// Log levels; only the Windows build writes the two debug levels.
enum LogLevel { LOG_FATAL = 0, LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG1 = 4, LOG_DEBUG2 = 5 };

#ifdef _WIN32
constexpr bool logDebugLevels = true;
#else
constexpr bool logDebugLevels = false;
#endif

#ifdef __MINGW32__
#define OMVI_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define OMVI_PRINTF_FORMAT printf
#endif

// Writes one entry to stderr in one write and flushes; FATAL then ends the process with -42. The Linux entry is
// "LEVEL : message\n", the Windows entry that of windowsLogEntry. Text from outside must be passed as an argument
// of "%s", never as the format. Safe from any thread. Called through logMessage.
void logEntry(LogLevel level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(OMVI_PRINTF_FORMAT, 4, 5)));

// logMessage(level, format, ...): the Windows entry names the caller's file and line; where the debug levels are
// not written their entries are compiled away.
#define logMessage(level, ...) \
    ((logDebugLevels || (level) <= LOG_INFO) ? logEntry((level), __FILE__, __LINE__, __VA_ARGS__) : (void)0)

// Log entries kept instead of written: the decoding helper sends its entries for a file back with the file's reply.
using LogCapture = std::vector<std::pair<LogLevel, std::string>>;
// While set, this thread's entries below FATAL go to the capture, not to stderr; null writes them again. Returns the
// capture set before, so that a nested capture can put it back.
LogCapture* setThreadLogCapture(LogCapture* capture);

// The level word of a log entry ("FATAL", "ERROR", "Warning", "Info", ...).
const char* logLevelName(LogLevel level);

// The Windows log entry: 2L blanks (L the level's number), the level word, " at ", the time of day, " in <file>,
// line <n>, mgs=\n", 2L + 2 blanks, the message and a newline.
std::string windowsLogEntry(LogLevel level, const std::string& timeOfDay, const char* sourceFile, int line,
                            const std::string& message);
// The source file as the Windows entry names it: everything up to and including the next-to-last separator
// ('\\' or '/', both separate on Windows) removed; a path with fewer than two separators whole.
std::string windowsSourceName(const char* sourceFile);

bool xpPathExists(const std::string& path);
bool xpIsFile(const std::string& path);
bool xpIsDirectory(const std::string& path);
// Size in bytes as the low 32 bits taken signed, or -1 when the status cannot be read. Windows reads it from the
// folder without opening the file, which another thread or process may hold open for writing.
int xpGetFileSize(const std::string& path);
bool xpDeleteFile(const std::string& path);
// Gives the complete file at from the name to, which readers in other threads and processes may open at any moment;
// true when from now has that name. Linux replaces a file of that name at once (its readers keep the one they
// opened). Windows keeps a file of that name and gives false, leaving from: there a replaced file is closed to its
// readers, and a file that a reader holds open cannot be replaced at all. Any thread.
bool xpMoveIntoPlace(const std::string& from, const std::string& to);
// Whether the file at path opens for reading as the scene library's readers open it. On Windows a file that another
// thread or process has just moved into place (or is removing) is closed to readers for a moment: the open is tried
// again for up to xpReadableWaitMilliseconds. Linux, where nothing closes a file to its readers, answers true at
// once. Any thread.
bool xpAwaitReadable(const std::string& path);
constexpr unsigned xpReadableWaitMilliseconds = 2000;
// Writes up to size bytes of data to the open file descriptor: the count written, or -1 with errno set, ENOSPC
// when the file system is full (Windows: ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL become ENOSPC).
long xpWrite(int fd, const void* data, size_t size);
// Whether a failed write's errno says that there is no room left: the file system is full or (Linux) the user's
// quota is used up.
bool xpNoSpaceLeft(int error);
// Creates one directory (mode 0777 before umask); parents are not created. Linux: false also when it exists
// already. Windows: an existing directory logs Warning "Path exists\n" and gives true; failures log ERROR.
bool xpMakeDir(const std::string& path);
// Linux: $TEMP as it stands (even empty), or "/tmp" when unset. Windows: what GetTempPathW reports, without the
// trailing '\\', or "" (with an ERROR entry) on failure.
std::string xpGetTempDirectory();
// The current directory, or "" on failure (Windows: with an ERROR entry).
std::string xpGetCurrentDirectory();
// Windows: a drive ("C:\\", "C:/") or UNC ("\\\\server\\share") path unchanged, "\\data" as the current directory
// followed by "\\data", anything else as the current directory, '\\' and the path. Linux: prints a message and
// stops, as nothing there needs it.
std::string xpMakePathAbsolute(const std::string& path);

#ifndef _WIN32
typedef bool (*xpProcessDirectoryProc)(const char* dir, const char* name, void* closure);
// Hands every entry but "." and ".." to proc until it returns false; returns the count handed, or -1.
int xpProcessDirectory(const char* dir, xpProcessDirectoryProc proc, void* closure);
#endif

// The local time of day as "hh:mm:ss.mmm".
std::string xpTimeOfDay();
// Writes xpTimeOfDay() without a newline.
void xpPrintTimeOfDay(FILE* stream);

// The milliseconds that xpUsleep waits where the system sleeps in milliseconds (Windows): the nearest whole
// number, at least 1 for any wait, and 0 (the rest of the time slice given up) for 0.
unsigned xpUsleepMilliseconds(unsigned microseconds);
// Sleeps the microseconds (Linux: usleep; Windows: Sleep of xpUsleepMilliseconds).
void xpUsleep(unsigned microseconds);

// Lowers the whole process to the below-normal priority class on Windows; the Linux build keeps its priority.
// True when the priority is as wanted.
bool xpSetBelowNormalPriority();

#ifdef _WIN32
// Converts from the system's ANSI code page; on failure logs two ERROR entries, "error converting to wchar
// buffer: " and the reason, and returns false.
bool xpToWideString(const std::string& text, std::wstring& wide);
// The reason logged after a failed conversion with that Win32 error code.
const char* xpConversionErrorText(unsigned long errorCode);
#endif

// A quiet NaN made at run time; consumes one value of rand().
float __omvilib_create_nan();
