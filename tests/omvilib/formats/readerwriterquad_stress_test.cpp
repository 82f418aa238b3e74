/*
 * Checks that a single const ReaderWriterQuad and a single const ReaderWriterQcol can be shared by
 * four threads, each reading a height tile and a colour tile a hundred times. The readers keep no
 * per-read state, so every one of the 400 rounds must give a field whose sample (7,3) is 7 − 3 = 4
 * and an image 81 samples wide. Any lost or garbled read leaves the final count short.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "omvilib/formats/readerwriterqcol.h"
#include "omvilib/formats/readerwriterquad.h"
#include "support/tempdir.h"
#include "support/tile_files.h"

// The loader's worker reads tiles while the start-up thread reads the coarse model: shared reader-writers, no state.
TEST(TileReadersStress, ThreadsReadAtOnce) {
    constexpr int threadCount = 4;
    constexpr int readsPerThread = 100;
    TempDir dir;
    ASSERT_TRUE(
        writeFile(dir.file("t.quad"), quadFileBytes(1000, 80, 0, 0, [](int i, int j) { return float(i - j); })));
    ASSERT_TRUE(writeFile(dir.file("t.qcol"), qcolFileBytes(1000, 80, 0, 0, [](int i, int j) { return i ^ j; })));
    const ReaderWriterQuad quadReader;
    const ReaderWriterQcol qcolReader;
    // Counts only the rounds where both reads came back right, so the single check after the joins
    // covers every read in every thread.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < readsPerThread; ++k) {
                osgDB::ReaderWriter::ReadResult heights = quadReader.readHeightField(dir.file("t.quad"), nullptr);
                osgDB::ReaderWriter::ReadResult colours = qcolReader.readImage(dir.file("t.qcol"), nullptr);
                if (heights.getHeightField() && heights.getHeightField()->getHeight(7, 3) == 4.0f &&
                    colours.getImage() && colours.getImage()->s() == 81)
                    ++good;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, threadCount * readsPerThread);
}
