/*
 * Pins down what the cross-platform helpers visibly do: the stderr log format and its fatal exit,
 * file and directory queries, the temporary and current directories, a directory walk that can
 * stop early, time-of-day printing, the NaN maker, the Windows log entry text and sleep rounding
 * (checked as plain functions), process priority, and replacing a file in place. Log checks
 * capture stderr around each call through logged. File checks work inside a TempDir, so every path
 * starts fresh. The TEMP check puts the variable back afterwards, so later tests see the
 * environment they started with.
 */
#include "omvilib/base/xputils.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "support/tempdir.h"

namespace {

// Returns exactly what one logMessage call writes to stderr. The text goes in as a %s argument, so
// any percent signs in it are printed and never treated as conversions.
std::string logged(LogLevel level, const char* text) {
    testing::internal::CaptureStderr();
    logMessage(level, "%s", text);
    return testing::internal::GetCapturedStderr();
}

}  // namespace

// Each level has its own capitalised word. logMessage itself appends the final newline after the
// message.
TEST(Log, EntryIsLevelWordBlankColonBlankMessageNewline) {
    const struct {
        LogLevel level;
        const char* want;
    } cases[] = {{LOG_ERROR, "ERROR : m\n"}, {LOG_WARNING, "Warning : m\n"}, {LOG_INFO, "Info : m\n"}};
    for (const auto& c : cases) EXPECT_EQ(logged(c.level, "m"), c.want);
}

// A message that already ends in a newline still gets one added, so the second entry ends with a
// blank line.
TEST(Log, FormatsArgumentsAndKeepsTheMessagesOwnNewline) {
    testing::internal::CaptureStderr();
    logMessage(LOG_INFO, "Using detail level set %d", 1);
    logMessage(LOG_ERROR, "Document not parsed successfully. \n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Info : Using detail level set 1\nERROR : Document not parsed successfully. \n\n");
}

// Only the format string is interpreted: %s and %n inside the substituted text reach stderr as
// written.
TEST(Log, OutsideTextIsNotAFormat) { EXPECT_EQ(logged(LOG_INFO, "100% %s %n"), "Info : 100% %s %n\n"); }

// Debug entries are dropped whole on this build, so the capture stays empty.
TEST(Log, DebugLevelsWriteNothing) {
    EXPECT_EQ(logged(LOG_DEBUG1, "x"), "");
    EXPECT_EQ(logged(LOG_DEBUG2, "x"), "");
}

// EXPECT_EXIT runs the call in a child process. The regex is anchored at both ends, so the whole
// fatal entry must reach stderr before the process ends with status 214.
TEST(LogDeathTest, FatalFlushesTheEntryAndExitsWith214) {
    EXPECT_EXIT(logMessage(LOG_FATAL, "no coarse model in %s", "http://x"), testing::ExitedWithCode(214),
                "^FATAL : no coarse model in http://x\n$");
}

// The symlink to a directory counts as a directory, so the kind checks follow links. A missing
// path is neither kind and its size is -1. Deleting the same file a second time fails.
TEST(XpFiles, KindsAndSizes) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("f"), "12345"));
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("d").c_str(), dir.file("link").c_str()), 0);

    EXPECT_TRUE(xpIsFile(dir.file("f")));
    EXPECT_FALSE(xpIsDirectory(dir.file("f")));
    EXPECT_TRUE(xpIsDirectory(dir.file("d")));
    EXPECT_TRUE(xpIsDirectory(dir.file("link")));
    EXPECT_FALSE(xpIsFile(dir.file("missing")));
    EXPECT_FALSE(xpIsDirectory(dir.file("missing")));
    EXPECT_FALSE(xpPathExists(dir.file("missing")));
    EXPECT_EQ(xpGetFileSize(dir.file("f")), 5);
    EXPECT_EQ(xpGetFileSize(dir.file("missing")), -1);
    EXPECT_TRUE(xpDeleteFile(dir.file("f")));
    EXPECT_FALSE(xpPathExists(dir.file("f")));
    EXPECT_FALSE(xpDeleteFile(dir.file("f")));
}

// xpMakeDir creates a single level. A missing parent makes it fail without creating the parent,
// and an existing target also fails.
TEST(XpFiles, MakeDirNeedsParentAndFailsOnExisting) {
    TempDir dir;
    EXPECT_FALSE(xpMakeDir(dir.file("no/parent")));
    EXPECT_FALSE(xpPathExists(dir.file("no")));
    EXPECT_TRUE(xpMakeDir(dir.file("new")));
    EXPECT_FALSE(xpMakeDir(dir.file("new")));
}

// With TEMP unset the result falls back to /tmp. A TEMP that is set but empty comes back as the
// empty string and does not trigger the fallback.
TEST(XpFiles, TempDirectoryFollowsTEMP) {
    // The value is copied into a string before the environment changes, because a pointer from
    // getenv may not outlive setenv or unsetenv.
    const char* saved = std::getenv("TEMP");
    const std::string savedValue = saved ? saved : "";
    unsetenv("TEMP");
    EXPECT_EQ(xpGetTempDirectory(), "/tmp");
    setenv("TEMP", "", 1);
    EXPECT_EQ(xpGetTempDirectory(), "");
    setenv("TEMP", "/var/x", 1);
    EXPECT_EQ(xpGetTempDirectory(), "/var/x");
    if (saved) {
        setenv("TEMP", savedValue.c_str(), 1);
    } else {
        unsetenv("TEMP");
    }
}

// Compares the result with getcwd directly. The ASSERT stops the check if the path does not fit
// the 4096-byte buffer.
TEST(XpFiles, CurrentDirectory) {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(xpGetCurrentDirectory(), buffer);
}

namespace {
// Holds the names the walk has reported. A stopAfter of -1 means never stop; otherwise the walk is
// told to stop once that many names are held.
struct Seen {
    std::set<std::string> names;
    int stopAfter = -1;
};
// Directory callback: the first argument is ignored, the name is recorded, and returning false
// asks the walk to stop. With stopAfter 1, the first insert gives size 1, 1 < 1 is false, and the
// walk ends after one entry.
bool collect(const char*, const char* name, void* closure) {
    auto* seen = static_cast<Seen*>(closure);
    seen->names.insert(name);
    return seen->stopAfter < 0 || static_cast<int>(seen->names.size()) < seen->stopAfter;
}
}  // namespace

// A missing directory gives -1. An empty one gives 0 with no callbacks, so . and .. are never
// reported, while other names starting with a dot, even "...", are. The count includes the entry
// whose callback asked to stop.
TEST(XpProcessDirectory, MissingEmptyHiddenAndStop) {
    TempDir dir;
    Seen seen;
    EXPECT_EQ(xpProcessDirectory(dir.file("missing").c_str(), collect, &seen), -1);
    EXPECT_EQ(xpProcessDirectory(dir.path().c_str(), collect, &seen), 0);
    EXPECT_TRUE(seen.names.empty());

    for (const char* name : {"...", ".hidden", "plain"}) ASSERT_TRUE(writeFile(dir.file(name), ""));
    EXPECT_EQ(xpProcessDirectory(dir.path().c_str(), collect, &seen), 3);
    EXPECT_EQ(seen.names, (std::set<std::string>{"...", ".hidden", "plain"}));

    Seen first;
    first.stopAfter = 1;
    EXPECT_EQ(xpProcessDirectory(dir.path().c_str(), collect, &first), 1);
}

// open_memstream collects the output in a growing buffer. fclose finalises text and size, and the
// buffer must then be freed. regex_match anchors the whole string, so nothing but HH:MM:SS.mmm may
// be printed, not even a newline.
TEST(XpTimeOfDay, PrintsHoursMinutesSecondsMillis) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    xpPrintTimeOfDay(stream);
    fclose(stream);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)"))) << text;
    free(text);
}

// The value must be recognised as NaN by std::isnan.
TEST(XpNan, IsQuietNan) { EXPECT_TRUE(std::isnan(__omvilib_create_nan())); }

// The Windows build's entry form and sleep rounding are plain text and arithmetic, checked here too.
TEST(WindowsLogEntry, IndentsByLevelAndNamesFileAndLine) {
    // Each step down in severity from FATAL adds two spaces before the header, and the message
    // line is indented two spaces more than its header. The path in the header is shortened as
    // windowsSourceName does it.
    const struct {
        LogLevel level;
        const char* want;
    } cases[] = {
        {LOG_FATAL, "FATAL at 12:03:04.005 in omvilib\\storage.cpp, line 42, mgs=\n  m\n"},
        {LOG_ERROR, "  ERROR at 12:03:04.005 in omvilib\\storage.cpp, line 42, mgs=\n    m\n"},
        {LOG_WARNING, "    Warning at 12:03:04.005 in omvilib\\storage.cpp, line 42, mgs=\n      m\n"},
        {LOG_INFO, "      Info at 12:03:04.005 in omvilib\\storage.cpp, line 42, mgs=\n        m\n"},
        {LOG_DEBUG1, "        Debug1 at 12:03:04.005 in omvilib\\storage.cpp, line 42, mgs=\n          m\n"},
        {LOG_DEBUG2, "          Debug2 at 12:03:04.005 in omvilib\\storage.cpp, line 42, mgs=\n            m\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsLogEntry(c.level, "12:03:04.005", "..\\omvilib\\storage.cpp", 42, "m"), c.want);
}

// Keeps what follows the second-to-last separator of either slash kind, so the C: path keeps
// omvilib\xputils.cpp. A path with one separator or none comes back whole, and two leading
// backslashes lose only the first.
TEST(WindowsLogEntry, SourceNameKeepsTheLastFolderAndFile) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"..\\omvilib\\storage.cpp", "omvilib\\storage.cpp"},
        {".\\main.cpp", ".\\main.cpp"},
        {"main.cpp", "main.cpp"},
        {"C:\\src\\omvi\\omvilib\\xputils.cpp", "omvilib\\xputils.cpp"},
        {"/work/omvi/omvilib/httpclient.cpp", "omvilib/httpclient.cpp"},
        {"\\\\x.cpp", "\\x.cpp"},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsSourceName(c.path), c.want) << c.path;
}

// Rounds to the nearest millisecond with halves going up (1500 gives 2, 1499 gives 1), but never
// below 1 for a nonzero time: 300 gives 1. The largest unsigned value gives 4294967, so the
// rounding does not wrap around.
TEST(XpUsleep, WindowsMillisecondsRoundToTheNearestAndYieldForZero) {
    const struct {
        unsigned us;
        unsigned ms;
    } cases[] = {
        {0, 0}, {1, 1}, {300, 1}, {500, 1}, {501, 1}, {1499, 1}, {1500, 2}, {16000, 16}, {4294967295u, 4294967}};
    for (const auto& c : cases) EXPECT_EQ(xpUsleepMilliseconds(c.us), c.ms) << c.us;
}

// On Linux the call reports success and leaves the process's nice value unchanged.
TEST(XpPriority, LinuxKeepsItsPriority) {
    const int before = getpriority(PRIO_PROCESS, 0);
    EXPECT_TRUE(xpSetBelowNormalPriority());
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}

// Linux replaces a file in place at once: its readers keep the one they opened.
TEST(XpFiles, MoveIntoPlaceReplacesAnExistingFile) {
    // A reader opened before the move still reads the old bytes, while a fresh read sees the new
    // ones. The source is gone afterwards, so a second move from it fails.
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("part"), "new"));
    ASSERT_TRUE(writeFile(dir.file("cached"), "old"));
    std::ifstream reader(dir.file("cached"), std::ios::binary);
    EXPECT_TRUE(xpMoveIntoPlace(dir.file("part"), dir.file("cached")));
    EXPECT_EQ(readFile(dir.file("cached")), "new");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
    EXPECT_TRUE(xpAwaitReadable(dir.file("cached")));
    EXPECT_FALSE(xpPathExists(dir.file("part")));
    EXPECT_FALSE(xpMoveIntoPlace(dir.file("part"), dir.file("cached")));
}
