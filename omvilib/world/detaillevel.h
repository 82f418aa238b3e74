#pragma once

#include <string>

// One row of the refinement policy: tiles within maxDistance get these resolutions.
struct DetailLevel {
    int maxDistance;  // metres; 0 ends a table
    int subdivision;  // rows above 1 never take part in the choice
    int hfResolution;
    int txtResolution;
    int pri;  // loader priority of the task that loads this level
    bool layers;
};

// A named table of detail levels ending in a row whose maxDistance is 0.
struct DetailLevelSet {
    const char* description;
    const DetailLevel* levels;
};

extern const DetailLevel detailLevelsXDSL[];
extern const DetailLevel detailLevelsLAN[];
extern const DetailLevel detailLevelsHi[];
// The three built-in sets, then an end entry with an empty description and no table.
extern const DetailLevelSet defaultDetailLevelSets[];

// The first row whose squared reach (int, taken as float) is >= d2, or the terminator. Safe from any thread.
const DetailLevel* findDetailLevel(const DetailLevel* levels, float d2);
// Number of sets before the end entry.
int countDetailLevelSets(const DetailLevelSet* sets);
// Index of the last row before the terminator; -1 when the table starts with it.
int lastRealDetailLevel(const DetailLevel* levels);
// Whether a row is the terminator: a tile at that level has no fine model and no layers.
bool isTerminatorLevel(const DetailLevel* level);
