#include "omvilib/storage/cachebudget.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "omvilib/storage/cacheledger.h"
#include "support/tempdir.h"
#include "support/test_seed.h"

namespace {

constexpr int64_t kibibyte = 1024;

// The bytes of the cached files under dir: every regular file but the ledger.
int64_t cachedBytes(const std::string& dir) {
    int64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != CacheLedger::fileName)
            total += static_cast<int64_t>(entry.file_size());
    return total;
}

// A cache folder as the storages make it: the cache directory with one folder for each storage.
struct CacheFolder {
    TempDir temp;
    std::string dir = temp.file("omvi-cache");
    CacheFolder() {
        std::filesystem::create_directories(dir + "/a");
        std::filesystem::create_directories(dir + "/b");
    }
    // Writes a complete file of size bytes into the storage folder and tells the budget.
    std::string add(CacheBudget& budget, const std::string& storage, const std::string& name, int64_t size) const {
        const std::string path = dir + "/" + storage + "/" + name;
        EXPECT_TRUE(writeFile(path, std::string(static_cast<size_t>(size), 'x')));
        budget.added(path);
        return path;
    }
};

}  // namespace

// Two writers on one folder, as two viewers sharing a temporary directory: whichever adds a file, the folder stays
// within its one bound, the file just added stays, and both see the folder's total. Random sizes and turns from a
// printed seed.
TEST(CacheBudget, TwoWritersTogetherStayWithinTheFoldersBound) {
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    constexpr int64_t bound = 500 * kibibyte;
    CacheFolder folder;
    CacheBudget first(folder.dir, bound), second(folder.dir, bound);
    std::uniform_int_distribution<int64_t> size(1, bound / 4);
    for (int i = 0; i < 200; ++i) {
        const bool byFirst = random() % 2 == 0;
        const std::string path =
            folder.add(byFirst ? first : second, byFirst ? "a" : "b", "f" + std::to_string(i), size(random));
        const int64_t held = cachedBytes(folder.dir);
        ASSERT_LE(held, bound) << "seed " << seed << " file " << i;
        EXPECT_TRUE(std::filesystem::exists(path)) << "seed " << seed << " file " << i;
        EXPECT_EQ(first.totalBytes(), held) << "seed " << seed << " file " << i;
        EXPECT_EQ(second.totalBytes(), held) << "seed " << seed << " file " << i;
    }
}

// The files used longest ago go first, whichever writer used them: a file the other writer reads stays.
TEST(CacheBudget, FilesTheOtherWriterUsesStay) {
    constexpr int64_t bound = 100 * kibibyte;
    CacheFolder folder;
    CacheBudget first(folder.dir, bound), second(folder.dir, bound);
    const std::string kept = folder.add(second, "b", "kept", 20 * kibibyte);
    for (int i = 0; i < 20; ++i) {
        second.used(kept);
        folder.add(first, "a", "f" + std::to_string(i), 20 * kibibyte);
        ASSERT_LE(cachedBytes(folder.dir), bound) << i;
    }
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// Two processes writing into one folder at once stay within its bound together.
TEST(CacheBudget, TwoProcessesTogetherStayWithinTheFoldersBound) {
    constexpr int64_t bound = 400 * kibibyte;
    constexpr int filesEach = 100;
    CacheFolder folder;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            const std::string storage = w == 0 ? "a" : "b";
            CacheBudget budget(folder.dir, bound);
            for (int i = 0; i < filesEach; ++i) folder.add(budget, storage, "f" + std::to_string(i), 30 * kibibyte);
            _exit(testing::Test::HasFailure() ? 1 : 0);
        }
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_LE(cachedBytes(folder.dir), bound);
    EXPECT_GT(cachedBytes(folder.dir), bound / 2);
}

// The ledger trusts only what this user wrote: one cut short or damaged is counted afresh; a link in its place is not
// followed (the file it points at stays as it was), and the budget then bounds its own files with a Warning.
TEST(CacheBudget, DamagedOrPlantedLedgersAreNotTrusted) {
    constexpr int64_t bound = 100 * kibibyte;
    const struct {
        const char* name;
        bool link;
        std::string content;
    } cases[] = {{"cut short", false, "abc"}, {"negative", false, std::string(8, '\xff')}, {"link", true, "outside"}};
    for (const auto& c : cases) {
        CacheFolder folder;
        const std::string ledger = folder.dir + "/" + CacheLedger::fileName;
        const std::string outside = folder.temp.file("outside");
        if (c.link) {
            ASSERT_TRUE(writeFile(outside, c.content));
            std::filesystem::create_symlink(outside, ledger);
        }
        testing::internal::CaptureStderr();
        CacheBudget budget(folder.dir, bound);
        // Damaged after the budget wrote it, as by a writer that ended half-way.
        const bool damaged = c.link || writeFile(ledger, c.content);
        for (int i = 0; i < 10; ++i) folder.add(budget, "a", "f" + std::to_string(i), 30 * kibibyte);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(damaged) << c.name;
        EXPECT_LE(cachedBytes(folder.dir), bound) << c.name;
        EXPECT_EQ(budget.totalBytes(), cachedBytes(folder.dir)) << c.name;
        if (c.link) {
            EXPECT_EQ(readFile(outside), c.content);
            EXPECT_EQ(log, "Warning : The cache's total cannot be kept in '" + ledger +
                               "'; other viewers' files there are not counted.\n");
        } else {
            EXPECT_EQ(log, "") << c.name;
        }
    }
}

// A total that something left too low (here 0, as any program may write it) is counted afresh at the next file
// either writer adds: the two keep the folder within its bound at once, instead of a bound's worth beyond what the
// folder really holds. Random sizes, turns and moments of damage from a printed seed.
TEST(CacheBudget, ALedgerThatSaysTooLittleIsCountedAfresh) {
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    constexpr int64_t bound = 500 * kibibyte;
    CacheFolder folder;
    const std::string ledger = folder.dir + "/" + CacheLedger::fileName;
    CacheBudget first(folder.dir, bound), second(folder.dir, bound);
    std::uniform_int_distribution<int64_t> size(1, bound / 4);
    folder.add(first, "a", "first", size(random));
    folder.add(second, "b", "second", size(random));
    int damaged = 0;
    for (int i = 0; i < 300; ++i) {
        if (random() % 8 == 0) {
            ASSERT_TRUE(writeFile(ledger, std::string(sizeof(int64_t), '\0')));
            ++damaged;
        }
        const bool byFirst = random() % 2 == 0;
        folder.add(byFirst ? first : second, byFirst ? "a" : "b", "f" + std::to_string(i), size(random));
        const int64_t held = cachedBytes(folder.dir);
        ASSERT_LE(held, bound) << "seed " << seed << " file " << i << " after " << damaged << " zeroed totals";
        EXPECT_EQ(first.totalBytes(), held) << "seed " << seed << " file " << i;
    }
    EXPECT_GT(damaged, 0) << "seed " << seed;
}

// Files that reach the folder without a change to its total (a writer that ended before it counted them) are
// counted within a bounded number of files added, whatever the total says, and go first as the oldest.
TEST(CacheBudget, FilesTheLedgerNeverCountedAreFoundWithinABoundedNumberOfAdds) {
    constexpr int64_t bound = 200 * kibibyte;
    CacheFolder folder;
    CacheBudget budget(folder.dir, bound);
    std::vector<std::string> uncounted;
    for (int i = 0; i < 5; ++i) {
        uncounted.push_back(folder.dir + "/b/uncounted" + std::to_string(i));
        ASSERT_TRUE(writeFile(uncounted.back(), std::string(30 * kibibyte, 'u')));
    }
    for (int i = 0; i < 2 * CacheBudget::addsBetweenCounts; ++i) {
        folder.add(budget, "a", "f" + std::to_string(i), kibibyte);
        if (i + 1 >= CacheBudget::addsBetweenCounts) ASSERT_LE(cachedBytes(folder.dir), bound) << "file " << i;
    }
    for (const std::string& path : uncounted) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(budget.totalBytes(), cachedBytes(folder.dir));
}

// A writer's fresh files outlive older files that another writer added after this one last looked at the folder:
// the files used longest ago go first, whoever added them.
TEST(CacheBudget, FreshFilesOutliveOlderFilesOfAnotherWriter) {
    constexpr int64_t bound = 100 * kibibyte;
    CacheFolder folder;
    CacheBudget first(folder.dir, bound), second(folder.dir, bound);
    std::vector<std::string> older;
    for (int i = 0; i < 4; ++i) older.push_back(folder.add(second, "b", "older" + std::to_string(i), 20 * kibibyte));
    const std::string fresh = folder.add(first, "a", "fresh", 20 * kibibyte);
    const std::string newest = folder.add(first, "a", "newest", 20 * kibibyte);
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(newest));
    EXPECT_FALSE(std::filesystem::exists(older[0]));
    EXPECT_LE(cachedBytes(folder.dir), bound);
}

// A file read by a writer that did not add it, and never saw it, is in use for every writer: the one that added it
// keeps it while others go.
TEST(CacheBudget, AFileReadByAWriterThatNeverSawItStays) {
    constexpr int64_t bound = 100 * kibibyte;
    CacheFolder folder;
    CacheBudget adder(folder.dir, bound), reader(folder.dir, bound);
    const std::string read = folder.add(adder, "a", "read", 20 * kibibyte);
    for (int i = 0; i < 20; ++i) {
        reader.used(read);
        folder.add(adder, "a", "f" + std::to_string(i), 20 * kibibyte);
        ASSERT_LE(cachedBytes(folder.dir), bound) << i;
        ASSERT_TRUE(std::filesystem::exists(read)) << i;
    }
}

// Three writers on one folder add and read files in a random order (printed seed): whatever one of them removes
// was used before every file that stays.
TEST(CacheBudget, WhatGoesWasUsedBeforeAllThatStays) {
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    constexpr int64_t bound = 300 * kibibyte;
    CacheFolder folder;
    std::filesystem::create_directories(folder.dir + "/c");
    CacheBudget writers[] = {{folder.dir, bound}, {folder.dir, bound}, {folder.dir, bound}};
    const char* const storages[] = {"a", "b", "c"};
    std::uniform_int_distribution<int64_t> size(1, bound / 5);
    std::map<std::string, int> lastUse;  // by the order of the steps
    for (int step = 0; step < 500; ++step) {
        const int w = static_cast<int>(random() % 3);
        if (!lastUse.empty() && random() % 3 == 0) {
            auto file = lastUse.begin();
            std::advance(file, random() % lastUse.size());
            writers[w].used(file->first);
            file->second = step;
        } else {
            lastUse[folder.add(writers[w], storages[w], "f" + std::to_string(step), size(random))] = step;
        }
        int newestGone = -1, oldestKept = step;
        for (auto file = lastUse.begin(); file != lastUse.end();) {
            if (std::filesystem::exists(file->first)) {
                oldestKept = std::min(oldestKept, file->second);
                ++file;
            } else {
                newestGone = std::max(newestGone, file->second);
                file = lastUse.erase(file);
            }
        }
        ASSERT_LT(newestGone, oldestKept) << "seed " << seed << " step " << step;
        ASSERT_LE(cachedBytes(folder.dir), bound) << "seed " << seed << " step " << step;
    }
}

// A held file (one being fetched and read) stays while held, even when it alone exceeds the bound; once the hold
// ends it goes as any other.
TEST(CacheBudget, HeldFilesStayUntilTheHoldEnds) {
    constexpr int64_t bound = 100 * kibibyte;
    CacheFolder folder;
    CacheBudget budget(folder.dir, bound);
    const std::string path = folder.dir + "/a/large";
    {
        const CacheBudget::Hold hold(&budget, path);
        folder.add(budget, "a", "large", 2 * bound);
        EXPECT_TRUE(std::filesystem::exists(path));
        // Unheld files go at once while the held one keeps the folder beyond its bound.
        for (int i = 0; i < 3; ++i) folder.add(budget, "a", "f" + std::to_string(i), 20 * kibibyte);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(budget.makeRoom(kibibyte));
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    folder.add(budget, "a", "after", 20 * kibibyte);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_LE(cachedBytes(folder.dir), bound);
}

// A full disk takes the files used longest ago, whichever writer added them: at least the room asked, and the room
// the next files need (a quarter of the cache, at most 8 MiB); with nothing left to remove it says so.
TEST(CacheBudget, MakingRoomRemovesTheOldestFiles) {
    constexpr int64_t mebibyte = 1024 * kibibyte;
    constexpr int64_t bound = 64 * mebibyte;
    CacheFolder folder;
    CacheBudget first(folder.dir, bound), second(folder.dir, bound);
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(
            folder.add(i % 2 == 0 ? first : second, i % 2 == 0 ? "a" : "b", "f" + std::to_string(i), mebibyte));
    static_assert(CacheBudget::roomOnFullDisk == 8 * mebibyte && CacheBudget::fullDiskShare == 4);
    const struct {
        int64_t asked;
        size_t goneAfter;  // the files removed so far, oldest first
    } cases[] = {
        {1, 8},                  // 40 MiB held: 8 MiB
        {1, 16},                 // 32 MiB: 8 MiB
        {9 * mebibyte + 1, 26},  // 24 MiB: what was asked
        {1, 30},                 // 14 MiB: a quarter of it
        {100 * mebibyte, 40},    // all there is
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(first.makeRoom(c.asked)) << c.asked;
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(std::filesystem::exists(files[i]), i >= c.goneAfter) << c.asked << " file " << i;
        EXPECT_EQ(second.totalBytes(), cachedBytes(folder.dir));
    }
    EXPECT_FALSE(second.makeRoom(1));
}
