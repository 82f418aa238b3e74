/*
 * Holds the built-in tables of detail levels, each ended by a row whose maxDistance is 0, and the
 * lookups that walk a table up to that row.
 */
#include "omvilib/world/detaillevel.h"

#include "omvilib/world/dataloader.h"

namespace {
constexpr int LO = PRIORITY_TERRAIN_LO_RES;
constexpr int HI = PRIORITY_TERRAIN_HI_RES;
}  // namespace

const DetailLevel detailLevelsXDSL[] = {
    {500, 1, 80, 256, HI, true},  {1000, 1, 40, 128, HI, true}, {2000, 1, 20, 64, HI, true},
    {4000, 1, 10, 32, LO, false}, {8000, 1, 10, 32, LO, false}, {0, 0, 0, 0, LO, false},
};

const DetailLevel detailLevelsLAN[] = {
    {500, 1, 80, 1024, HI, true}, {1000, 1, 80, 512, HI, true},  {2000, 1, 40, 256, HI, true},
    {4000, 1, 20, 128, HI, true}, {12000, 1, 10, 32, LO, false}, {0, 0, 0, 0, LO, false},
};

const DetailLevel detailLevelsHi[] = {
    {1000, 1, 80, 1024, LO, true}, {2000, 1, 80, 512, LO, true}, {4000, 1, 40, 256, LO, true},
    {8000, 1, 20, 128, LO, true},  {0, 0, 0, 0, LO, false},
};

const DetailLevelSet defaultDetailLevelSets[] = {
    {"Poor detail level (xDSL).", detailLevelsXDSL},
    {"Rich detail level (10Mbps+).", detailLevelsLAN},
    {"High detail level (off-line movie rendering).", detailLevelsHi},
    {"", nullptr},
};

// Example with the xDSL table and d2 = 2,250,000 (1500 m squared): 250,000 and 1,000,000 are
// smaller, 4,000,000 is not, so the 2000 m row is chosen; beyond 8000 m the terminator comes back.
const DetailLevel* findDetailLevel(const DetailLevel* levels, float d2) {
    const DetailLevel* level = levels;
    for (; level->maxDistance != 0; ++level) {
        if (level->subdivision > 1) continue;
        // NaN compares false everywhere, so it falls through to the terminator.
        if (static_cast<float>(level->maxDistance * level->maxDistance) >= d2) return level;
    }
    return level;
}

// The end entry is found by its null table, not by its description.
int countDetailLevelSets(const DetailLevelSet* sets) {
    int n = 0;
    while (sets[n].levels != nullptr) ++n;
    return n;
}

int lastRealDetailLevel(const DetailLevel* levels) {
    int n = 0;
    while (levels[n].maxDistance != 0) ++n;
    return n - 1;
}

// Any maxDistance of 1 or less counts, not only the 0 that ends a table.
bool isTerminatorLevel(const DetailLevel* level) { return static_cast<double>(level->maxDistance) <= 1.0; }
