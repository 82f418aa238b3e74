#include "omvilib/storage/cachebudget.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "omvilib/storage/cacheledger.h"
#include "support/tempdir.h"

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

unsigned testSeed() {
    const char* seedText = std::getenv("OMVI_TEST_SEED");
    const unsigned seed =
        seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device()();
    std::printf("seed %u (OMVI_TEST_SEED replays it)\n", seed);
    return seed;
}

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
