// The Windows forms of the platform helpers, run under wine64 by the x86_64 cross build.
#include "omvilib/base/xputils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "omvilib/storage/cachedirectory.h"
#include "support/log_lines.h"
#include "support/tempdir.h"

namespace {

std::string winPath(const TempDir& dir, const std::string& name) { return dir.path() + "\\" + name; }

// Points the temporary directory (TMP, which GetTempPathW reads first) at a folder for the life of the object.
class ScopedTempPath {
public:
    // Saves any value of TMP before pointing it at folder with a trailing backslash.
    explicit ScopedTempPath(const std::string& folder) {
        char saved[MAX_PATH + 1] = "";
        // GetEnvironmentVariableA returns 0 when TMP is unset; hadValue then makes the destructor
        // remove TMP instead of restoring a value.
        hadValue = GetEnvironmentVariableA("TMP", saved, sizeof saved) > 0;
        old = saved;
        SetEnvironmentVariableA("TMP", (folder + "\\").c_str());
    }
    // Passing nullptr as the value deletes the variable.
    ~ScopedTempPath() { SetEnvironmentVariableA("TMP", hadValue ? old.c_str() : nullptr); }
    ScopedTempPath(const ScopedTempPath&) = delete;
    ScopedTempPath& operator=(const ScopedTempPath&) = delete;

private:
    std::string old;
    bool hadValue;
};

// Runs windows_sharedcache_viewer once per role on folder, all started together, and expects each to end with every
// read whole.
void runSharedCacheViewers(const std::vector<std::string>& roles, const std::string& folder, int count) {
    // All helpers together have four minutes to finish.
    static constexpr DWORD runTimeoutMs = 240000;
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    std::string helper = self;
    // The helper executable is expected in the same folder as this test executable.
    helper = helper.substr(0, helper.find_last_of('\\') + 1) + "windows_sharedcache_viewer.exe";
    // The event name includes the process id, so test processes running at once do not share a
    // start signal.
    const std::string event = "omvi-sharedcache-" + std::to_string(GetCurrentProcessId());
    // A manual-reset event that starts unset: one SetEvent releases every helper and stays set for
    // any helper still waiting.
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    ASSERT_NE(start, nullptr);
    std::vector<HANDLE> running;
    for (size_t viewer = 0; viewer < roles.size(); ++viewer) {
        std::string command = "\"" + helper + "\" " + roles[viewer] + " \"" + folder + "\" " + std::to_string(count) +
                              " " + std::to_string(viewer) + " " + event;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        EXPECT_TRUE(CreateProcessA(helper.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                   &process))
            << helper;
        // If a helper fails to start, no more are launched; those already running are still
        // released and waited for.
        if (!process.hProcess) break;
        CloseHandle(process.hThread);
        running.push_back(process.hProcess);
    }
    // Set only after every launch, so all helpers begin storing at the same moment.
    SetEvent(start);
    // TRUE waits for every helper, not just the first to end.
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, runTimeoutMs),
              WAIT_OBJECT_0);
    for (size_t viewer = 0; viewer < running.size(); ++viewer) {
        DWORD status = 0;
        EXPECT_TRUE(GetExitCodeProcess(running[viewer], &status));
        // Exit code 0 means every read of that helper was one whole copy.
        EXPECT_EQ(status, 0u) << "viewer " << viewer << ", " << roles[viewer] << " (its lines above name the files)";
        CloseHandle(running[viewer]);
    }
    CloseHandle(start);
}

}  // namespace

TEST(XpUsleep, SleepsWholeMilliseconds) {
    // Microseconds become milliseconds rounded half up (1500 gives 2, 1499 gives 1), with at least
    // 1 for any nonzero value (300 gives 1). The largest unsigned value gives 4294967.
    const struct {
        unsigned us;
        unsigned ms;
    } cases[] = {
        {0, 0}, {1, 1}, {300, 1}, {500, 1}, {501, 1}, {1499, 1}, {1500, 2}, {16000, 16}, {4294967295u, 4294967}};
    for (const auto& c : cases) EXPECT_EQ(xpUsleepMilliseconds(c.us), c.ms) << c.us;
    // Both calls must return: 0 sleeps no time, and 1500 sleeps 2 ms.
    xpUsleep(0);
    xpUsleep(1500);
}

TEST(WindowsLog, EntryAtEveryLevelNamesTimeFileAndLine) {
    const LogLevel levels[] = {LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_DEBUG1, LOG_DEBUG2};
    for (LogLevel level : levels) {
        testing::internal::CaptureStderr();
        // __LINE__ + 1 is the line of the logMessage call below, which the entry must name.
        const int line = __LINE__ + 1;
        logMessage(level, "value %d", 7);
        const std::string entry = testing::internal::GetCapturedStderr();
        // The indent is two spaces times the level's value.
        const std::string indent(2 * level, ' ');
        const std::regex want(indent + logLevelName(level) +
                              R"( at \d\d:\d\d:\d\d\.\d\d\d in windows/xputils_test\.cpp, line )" +
                              std::to_string(line) + ", mgs=\n" + indent + "  value 7\n");
        EXPECT_TRUE(std::regex_match(entry, want)) << entry;
    }
}

TEST(WindowsLogDeathTest, FatalWritesItsEntryAndEndsWithMinus42) {
    // A fatal entry is written and the process then ends with -42; the death test runs it in a
    // child process.
    EXPECT_EXIT(logMessage(LOG_FATAL, "no coarse model in %s", "http://x"), testing::ExitedWithCode(-42),
                "^FATAL at \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d in windows/xputils_test\\.cpp, line \\d+, mgs=\n"
                "  no coarse model in http://x\n$");
}

TEST(XpMakePathAbsolute, DriveUncRootedAndRelativePaths) {
    const std::string cwd = xpGetCurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    // Paths with a drive letter or a UNC prefix, in either slash form, come back unchanged. Rooted
    // and relative paths are joined to the current directory, and an empty path gives the
    // directory itself.
    const struct {
        std::string path;
        std::string want;
    } cases[] = {
        {"C:\\data", "C:\\data"},
        {"C:/data", "C:/data"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x"},
        {"//server/share", "//server/share"},
        {"\\data", cwd + "\\data"},
        {"data", cwd + "\\data"},
        {"", cwd},
    };
    for (const auto& c : cases) EXPECT_EQ(xpMakePathAbsolute(c.path), c.want) << c.path;
}

TEST(XpFiles, KindsSizesAndAttributedFolders) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(writeFile(winPath(dir, "f"), "12345"));
    for (const char* name : {"d", "readonly", "archived"})
        ASSERT_TRUE(CreateDirectoryA(winPath(dir, name).c_str(), nullptr));
    // The read-only and archive attributes must not stop xpIsDirectory from seeing folders.
    ASSERT_TRUE(SetFileAttributesA(winPath(dir, "readonly").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesA(winPath(dir, "archived").c_str(), FILE_ATTRIBUTE_ARCHIVE));

    EXPECT_TRUE(xpIsFile(winPath(dir, "f")));
    EXPECT_FALSE(xpIsDirectory(winPath(dir, "f")));
    for (const char* name : {"d", "readonly", "archived"}) {
        EXPECT_TRUE(xpIsDirectory(winPath(dir, name))) << name;
        EXPECT_TRUE(xpPathExists(winPath(dir, name))) << name;
        EXPECT_FALSE(xpIsFile(winPath(dir, name))) << name;
    }
    EXPECT_FALSE(xpPathExists(winPath(dir, "missing")));
    EXPECT_FALSE(xpIsFile(winPath(dir, "missing")));
    EXPECT_FALSE(xpIsDirectory(winPath(dir, "missing")));
    EXPECT_EQ(xpGetFileSize(winPath(dir, "f")), 5);
    EXPECT_EQ(xpGetFileSize(winPath(dir, "missing")), -1);
    // Clears read-only on the folder before TempDir removes the directory.
    SetFileAttributesA(winPath(dir, "readonly").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(XpFiles, RelativePathsAreTakenFromTheCurrentDirectory) {
    TempDir dir;
    ASSERT_TRUE(writeFile(winPath(dir, "f"), "x"));
    const std::string cwd = xpGetCurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
    EXPECT_TRUE(xpIsFile("f"));
    EXPECT_FALSE(xpIsFile("g"));
    // Restores the working directory for the tests that follow.
    SetCurrentDirectoryA(cwd.c_str());
}

TEST(XpFiles, MakeDirOnExistingAndMissingParents) {
    TempDir dir;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(xpMakeDir(winPath(dir, "new")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(xpIsDirectory(winPath(dir, "new")));

    testing::internal::CaptureStderr();
    // A second call on an existing directory still succeeds, only logging a warning.
    EXPECT_TRUE(xpMakeDir(winPath(dir, "new")));
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                                 std::regex("    Warning at .*, mgs=\n      Path exists\n\n")));

    testing::internal::CaptureStderr();
    // A missing parent makes the call fail and creates nothing.
    EXPECT_FALSE(xpMakeDir(winPath(dir, "no\\parent")));
    EXPECT_TRUE(
        std::regex_match(testing::internal::GetCapturedStderr(),
                         std::regex("  ERROR at .*, mgs=\n    Could not create directory: path not found\n\n")));
    EXPECT_FALSE(xpPathExists(winPath(dir, "no")));
}

TEST(XpFiles, DeleteAndMoveIntoPlace) {
    TempDir dir;
    ASSERT_TRUE(writeFile(winPath(dir, "part"), "new"));
    EXPECT_TRUE(xpMoveIntoPlace(winPath(dir, "part"), winPath(dir, "cached")));
    EXPECT_EQ(readFile(winPath(dir, "cached")), "new");
    EXPECT_FALSE(xpPathExists(winPath(dir, "part")));
    EXPECT_TRUE(xpAwaitReadable(winPath(dir, "cached")));
    EXPECT_TRUE(xpDeleteFile(winPath(dir, "cached")));
    // The second delete fails, and xpAwaitReadable is false for a missing file.
    EXPECT_FALSE(xpDeleteFile(winPath(dir, "cached")));
    EXPECT_FALSE(xpAwaitReadable(winPath(dir, "cached")));
}

// A file in place is never replaced, read or not: a reader that opens it at any moment finds it whole.
TEST(XpFiles, MoveIntoPlaceKeepsAFileAlreadyThere) {
    // In the held case, the cached file is kept open for reading during the move.
    for (const bool held : {false, true}) {
        TempDir dir;
        ASSERT_TRUE(writeFile(winPath(dir, "part"), "new"));
        ASSERT_TRUE(writeFile(winPath(dir, "cached"), "old"));
        FILE* reader = held ? std::fopen(winPath(dir, "cached").c_str(), "rb") : nullptr;
        // The move fails either way, and both files keep their contents.
        EXPECT_FALSE(xpMoveIntoPlace(winPath(dir, "part"), winPath(dir, "cached"))) << "held " << held;
        if (reader) std::fclose(reader);
        EXPECT_EQ(readFile(winPath(dir, "cached")), "old") << "held " << held;
        EXPECT_EQ(readFile(winPath(dir, "part")), "new") << "held " << held;
    }
}

// Viewers sharing one cache folder store the same files at once, each its own copy, and read each back as soon as
// it is in place: every read opens and is one whole copy.
TEST(XpFiles, ViewersStoringTheSameFilesReadEachWhole) {
    static constexpr int files = 500;
    TempDir dir;
    runSharedCacheViewers({"viewer", "viewer", "viewer", "viewer"}, dir.path(), files);
}

// One viewer stores copies of one file of lengths of their own, one after another, while another reads that file
// again and again: every read opens and is one whole copy.
TEST(XpFiles, AFileStoredAgainWhileReadIsReadWhole) {
    static constexpr int copies = 2000;
    TempDir dir;
    runSharedCacheViewers({"storer", "reader"}, dir.path(), copies);
}

TEST(XpTempDirectory, IsWhatGetTempPathReportsWithoutTheTrailingBackslash) {
    TempDir dir;
    ScopedTempPath temp(dir.path());
    // The TMP value ends in a backslash, but xpGetTempDirectory must return the path without it.
    EXPECT_EQ(xpGetTempDirectory(), dir.path());
}

TEST(CacheDirectory, IsOmviCacheUnderTheTemporaryDirectory) {
    TempDir dir;
    ScopedTempPath temp(dir.path());
    // The cache folder's path is built as the viewers build it: the temporary directory, dirSlash,
    // then omvi-cache.
    const std::string cache = xpGetTempDirectory() + dirSlash + "omvi-cache";
    EXPECT_EQ(cache, dir.path() + "\\omvi-cache");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(prepareCacheDirectory(cache));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Created the cache directory " + cache + "."),
              std::string::npos);
    EXPECT_TRUE(xpIsDirectory(cache));
    // A second call on the existing folder succeeds too.
    EXPECT_TRUE(prepareCacheDirectory(cache));
}

TEST(CacheDirectory, RefusesAFileInItsPlace) {
    TempDir dir;
    ASSERT_TRUE(writeFile(winPath(dir, "omvi-cache"), ""));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(prepareCacheDirectory(winPath(dir, "omvi-cache")));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("  ERROR at "), std::string::npos) << log;
    EXPECT_NE(log.find("Tmp dir path exists but is not a directory."), std::string::npos) << log;
}

TEST(CacheDirectory, NewFilesOnlyAndPartNames) {
    TempDir dir;
    const std::string part = partFileName(winPath(dir, "w-ctex.qcol"), 3);
    // A part name is the file name, ".part-", the process id, "-" and the part number.
    EXPECT_EQ(part, winPath(dir, "w-ctex.qcol") + ".part-" + std::to_string(GetCurrentProcessId()) + "-3");
    EXPECT_TRUE(createPrivateFile(part));
    // createPrivateFile fails when the file already exists.
    EXPECT_FALSE(createPrivateFile(part));
    EXPECT_TRUE(isCachedFile(part));
    EXPECT_FALSE(isCachedFile(winPath(dir, "missing")));
    ASSERT_TRUE(CreateDirectoryA(winPath(dir, "folder").c_str(), nullptr));
    testing::internal::CaptureStderr();
    // A folder at a cached name is refused with a log line and removed.
    EXPECT_FALSE(isCachedFile(winPath(dir, "folder")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a file of this user's"), std::string::npos);
    EXPECT_FALSE(xpPathExists(winPath(dir, "folder")));
}

// Viewers starting together on one temporary folder: whichever makes the cache folder, all of them use it, and one
// says it made it. Threads released together stand in for the viewers.
TEST(CacheDirectory, ViewersStartingTogetherAllUseTheFolder) {
    constexpr int viewers = 6, rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        TempDir dir;
        const std::string cache = winPath(dir, "omvi-cache");
        // Each thread counts itself ready and spins on go, so all threads call
        // prepareCacheDirectory as close together as possible.
        std::atomic<bool> go{false};
        std::atomic<int> ready{0}, usable{0};
        std::vector<std::thread> threads;
        testing::internal::CaptureStderr();
        for (int v = 0; v < viewers; ++v)
            threads.emplace_back([&] {
                ++ready;
                while (!go) {
                }
                if (prepareCacheDirectory(cache) && prepareStorageFolder(cache + "\\127.0.0.1-80-0123456789abcdef"))
                    ++usable;
            });
        // The main thread waits until every thread is spinning before releasing them.
        while (ready < viewers) {
        }
        go = true;
        for (std::thread& t : threads) t.join();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(usable, viewers) << "round " << round << "\n" << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << "round " << round << "\n" << log;
        // Exactly one thread may report creating the folder.
        EXPECT_EQ(countOccurrences(log, "Created the cache directory " + cache + "."), 1) << "round " << round << log;
        // Stops after the first failing round, so one race is not reported twenty times.
        if (testing::Test::HasFailure()) break;
    }
}

TEST(XpPriority, WholeProcessRunsBelowNormal) {
    EXPECT_TRUE(xpSetBelowNormalPriority());
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
}

TEST(XpWideStrings, ConvertsAndNamesFailureReasons) {
    std::wstring wide;
    EXPECT_TRUE(xpToWideString("C:\\omvi-cache\\w-quad.quad", wide));
    EXPECT_EQ(wide, L"C:\\omvi-cache\\w-quad.quad");
    // Known conversion error codes map to their reasons, and any other code, 5 here, gives
    // "unknown error".
    const struct {
        unsigned long code;
        const char* reason;
    } cases[] = {{122, "insufficient buffer\n"},
                 {1004, "invalid flags\n"},
                 {87, "invalid parameters\n"},
                 {5, "unknown error\n"}};
    for (const auto& c : cases) EXPECT_STREQ(xpConversionErrorText(c.code), c.reason);
}

TEST(XpTimeOfDay, HoursMinutesSecondsMillis) {
    EXPECT_TRUE(std::regex_match(xpTimeOfDay(), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)"))) << xpTimeOfDay();
}
