/*
 * Tests the built-in detail level sets and the lookups over them. It checks each of the three
 * tables row by row and the list's closing entry with an empty description and null levels. It
 * then checks how findDetailLevel picks a row from a squared distance at the edges of a row's
 * reach and for NaN, and that rows whose subdivision is not 1 are passed over on the way to the
 * all-zero closing row.
 */
#include "omvilib/world/detaillevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Fields follow expectTable's order of comparison, so each brace list in a test reads as one table
// row.
struct Row {
    int maxDistance, subdivision, hf, txt, pri;
    bool layers;
};

// Compares only the first want.size() rows, so levels must hold at least that many; each failed
// field streams its row index.
void expectTable(const DetailLevel* levels, const std::vector<Row>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        const DetailLevel& l = levels[i];
        const Row& w = want[i];
        EXPECT_EQ(l.maxDistance, w.maxDistance) << i;
        EXPECT_EQ(l.subdivision, w.subdivision) << i;
        EXPECT_EQ(l.hfResolution, w.hf) << i;
        EXPECT_EQ(l.txtResolution, w.txt) << i;
        EXPECT_EQ(l.pri, w.pri) << i;
        EXPECT_EQ(l.layers, w.layers) << i;
    }
}

}  // namespace

TEST(DetailLevelSets, BuiltInTables) {
    ASSERT_EQ(countDetailLevelSets(defaultDetailLevelSets), 3);
    EXPECT_STREQ(defaultDetailLevelSets[0].description, "Poor detail level (xDSL).");
    EXPECT_STREQ(defaultDetailLevelSets[1].description, "Rich detail level (10Mbps+).");
    EXPECT_STREQ(defaultDetailLevelSets[2].description, "High detail level (off-line movie rendering).");
    EXPECT_STREQ(defaultDetailLevelSets[3].description, "");
    EXPECT_EQ(defaultDetailLevelSets[3].levels, nullptr);
    expectTable(defaultDetailLevelSets[0].levels, {{500, 1, 80, 256, 3, true},
                                                   {1000, 1, 40, 128, 3, true},
                                                   {2000, 1, 20, 64, 3, true},
                                                   {4000, 1, 10, 32, 1, false},
                                                   {8000, 1, 10, 32, 1, false},
                                                   {0, 0, 0, 0, 1, false}});
    expectTable(defaultDetailLevelSets[1].levels, {{500, 1, 80, 1024, 3, true},
                                                   {1000, 1, 80, 512, 3, true},
                                                   {2000, 1, 40, 256, 3, true},
                                                   {4000, 1, 20, 128, 3, true},
                                                   {12000, 1, 10, 32, 1, false},
                                                   {0, 0, 0, 0, 1, false}});
    expectTable(defaultDetailLevelSets[2].levels, {{1000, 1, 80, 1024, 1, true},
                                                   {2000, 1, 80, 512, 1, true},
                                                   {4000, 1, 40, 256, 1, true},
                                                   {8000, 1, 20, 128, 1, true},
                                                   {0, 0, 0, 0, 1, false}});
    // The index of the last row before the all-zero one: five real rows in the xDSL and LAN sets
    // give 4, four in the high set give 3.
    EXPECT_EQ(lastRealDetailLevel(detailLevelsXDSL), 4);
    EXPECT_EQ(lastRealDetailLevel(detailLevelsLAN), 4);
    EXPECT_EQ(lastRealDetailLevel(detailLevelsHi), 3);
}

// Floats near 6.4e7 are 4 apart and near 1.44e8 are 16 apart, so 64000004 and 144000016 are the
// first floats past 8000^2 and 12000^2. NaN lands on the closing row. At 10000^2 the LAN set's row
// 4 still reaches (12000), but the high set runs out and gives its closing row 4.
TEST(DetailLevelSets, LookupBySquaredDistance) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const DetailLevel* set;
        float d2;
        int wantRow;
    } cases[] = {
        {detailLevelsXDSL, 0, 0},
        {detailLevelsXDSL, 500.0f * 500, 0},  // equal squared reach still selects the row
        {detailLevelsXDSL, 500.0f * 500 + 1, 1},
        {detailLevelsXDSL, 8000.0f * 8000, 4},
        // 8000^2 + 1 is 8000^2 in single precision; the next float above it leaves the row.
        {detailLevelsXDSL, 8000.0f * 8000 + 1, 4},
        {detailLevelsXDSL, 64000004.0f, 5},
        {detailLevelsLAN, 10000.0f * 10000, 4},
        {detailLevelsHi, 10000.0f * 10000, 4},
        {detailLevelsXDSL, nan, 5},
        // 12000^2 + 1 rounds to 12000^2 in single precision and stays in the row.
        {detailLevelsLAN, static_cast<float>(144000001), 4},
        {detailLevelsLAN, 144000016.0f, 5},
    };
    // findDetailLevel returns a pointer into the set, so subtracting the set's start yields the
    // row index.
    for (const auto& c : cases) EXPECT_EQ(findDetailLevel(c.set, c.d2) - c.set, c.wantRow) << c.d2;
}

// Row 0 is skipped although distance 10 is within its reach, because its subdivision is 2. With
// only subdivided rows, the result is the closing row, which isTerminatorLevel recognises.
TEST(DetailLevelSets, SubdividedRowsAreSkipped) {
    const DetailLevel table[] = {{500, 2, 80, 256, 3, true}, {1000, 1, 40, 128, 3, true}, {0, 0, 0, 0, 1, false}};
    EXPECT_EQ(findDetailLevel(table, 10), &table[1]);
    const DetailLevel onlySubdivided[] = {{500, 3, 80, 256, 3, true}, {0, 0, 0, 0, 1, false}};
    EXPECT_EQ(findDetailLevel(onlySubdivided, 10), &onlySubdivided[1]);
    EXPECT_TRUE(isTerminatorLevel(&onlySubdivided[1]));
    EXPECT_FALSE(isTerminatorLevel(&onlySubdivided[0]));
}
