#include "omvilib/storage/cachedirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "omvilib/storage/cachebudget.h"
#include "support/log_lines.h"
#include "support/tempdir.h"

namespace {

constexpr int viewers = 6;
constexpr int rounds = 20;
constexpr int64_t bound = 1 << 20;

// What one viewer does with the cache at its start, in a process of its own: prepares the cache folder and its
// storage's folder, counts the folder and stores a file. Ends with 0 when all of it worked.
[[noreturn]] void startViewer(const std::string& cache, int number) {
    const std::string storage = cache + "/127.0.0.1-8080-0123456789abcdef";
    bool ok = prepareCacheDirectory(cache) && prepareStorageFolder(storage);
    if (ok) {
        CacheBudget budget(cache, bound);
        const std::string file = storage + "/file-" + std::to_string(number);
        ok = writeFile(file, std::string(1000, 'x'));
        budget.added(file);
    }
    _exit(ok ? 0 : 1);
}

}  // namespace

// Viewers started at the same moment on a temporary folder without a cache yet: whichever makes each folder and the
// ledger first, every one of them finds them usable, with no ERROR or Warning, and one says it made the cache
// folder. Rounds of six processes released together.
TEST(CacheDirectory, ViewersStartingTogetherOnANewTemporaryFolderAllUseTheCache) {
    for (int round = 0; round < rounds; ++round) {
        TempDir temp;
        const std::string cache = temp.file("omvi-cache");
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int v = 0; v < viewers; ++v) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(start[1]);
                const int log = open(temp.file("log-" + std::to_string(v)).c_str(), O_WRONLY | O_CREAT, 0600);
                dup2(log, STDERR_FILENO);
                char go;
                // Released together when the test closes its end of the pipe.
                (void)!read(start[0], &go, 1);
                startViewer(cache, v);
            }
            children.push_back(child);
        }
        close(start[0]);
        close(start[1]);
        std::string logs;
        for (int v = 0; v < viewers; ++v) {
            int status = 0;
            ASSERT_EQ(waitpid(children[v], &status, 0), children[v]);
            logs += readFile(temp.file("log-" + std::to_string(v)));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " viewer " << v;
        }
        EXPECT_EQ(countLinesStartingWith(logs, "ERROR"), 0) << "round " << round << "\n" << logs;
        EXPECT_EQ(countLinesStartingWith(logs, "Warning"), 0) << "round " << round << "\n" << logs;
        EXPECT_EQ(countLinesStartingWith(logs, "Info : Created the cache directory " + cache + "."), 1)
            << "round " << round << "\n"
            << logs;
        struct stat st;
        ASSERT_EQ(lstat(cache.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (testing::Test::HasFailure()) break;
    }
}
