#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "omvilib/world/planarea.h"

// Finds the items whose plan boxes may meet a rectangle in time that follows how many it finds, not how many it
// holds or how large they are: each item is kept at the level of a loose quadtree whose cells are at least as large
// as its box, in the cell of its box's centre (a cell's reach extends half a cell beyond it on every side). A query
// visits the rows of cells that reach the rectangle on each level. Immutable once built; any thread may query it.
class PlanIndex {
public:
    // Levels below the whole extent: the finest cells are 1/4096 of it.
    static constexpr int maxLevel = 12;

    PlanIndex() = default;
    // Items 0 to count - 1, item i with the box boxOf(i), which must be finite.
    PlanIndex(uint32_t count, const std::function<PlanRect(uint32_t)>& boxOf);

    // Calls fn(item) for every item whose box may meet the rectangle (some near it come too).
    template <typename Fn>
    void query(const PlanRect& rect, Fn fn) const {
        for (int level = 0; level <= maxLevel; ++level) {
            const Level& l = levels[level];
            if (l.keys.empty()) continue;
            const int cells = 1 << level;
            const double size = side / cells;
            const auto range = [&](double lo, double hi, double origin, int& first, int& last) {
                first = static_cast<int>(std::clamp(std::floor((lo - origin) / size - 1.5), 0.0, cells - 1.0));
                last = static_cast<int>(std::clamp(std::floor((hi - origin) / size + 0.5), 0.0, cells - 1.0));
            };
            int col0, col1, row0, row1;
            range(rect.lo.x(), rect.hi.x(), origin.x(), col0, col1);
            range(rect.lo.y(), rect.hi.y(), origin.y(), row0, row1);
            for (int row = row0; row <= row1; ++row) {
                const uint32_t first = static_cast<uint32_t>(row) * cells + col0;
                const uint32_t last = static_cast<uint32_t>(row) * cells + col1;
                auto it = std::lower_bound(l.keys.begin(), l.keys.end(), first);
                for (; it != l.keys.end() && *it <= last; ++it) fn(l.items[it - l.keys.begin()]);
            }
        }
    }

private:
    struct Level {
        std::vector<uint32_t> keys;   // row * cells + column, ascending
        std::vector<uint32_t> items;  // in the order of their keys
    };

    osg::Vec2d origin;
    double side = 1;
    std::array<Level, maxLevel + 1> levels;
};
