/*
 * Builds the index in two passes over boxOf. The first pass takes the joint extent, which fixes
 * the origin and a square side. The second gives each item a level from its box size and a cell
 * key from its box centre. Items are sorted by level, then key, and copied into the per-level
 * sorted arrays that query binary-searches.
 */
#include "omvilib/world/planindex.h"

PlanIndex::PlanIndex(uint32_t count, const std::function<PlanRect(uint32_t)>& boxOf) {
    // An empty index leaves every level empty, so queries find nothing.
    if (count == 0) return;
    PlanRect extent = boxOf(0);
    for (uint32_t i = 1; i < count; ++i) {
        const PlanRect b = boxOf(i);
        extent.expandBy(b.lo);
        extent.expandBy(b.hi);
    }
    origin = extent.lo;
    // The side is at least 1, so an extent of one point or zero width still divides safely.
    side = std::max({extent.hi.x() - extent.lo.x(), extent.hi.y() - extent.lo.y(), 1.0});
    struct Placed {
        uint32_t key, item;
        int level;
    };
    std::vector<Placed> placed;
    placed.reserve(count);
    std::array<size_t, maxLevel + 1> counts{};
    for (uint32_t i = 0; i < count; ++i) {
        const PlanRect b = boxOf(i);
        const double size = std::max(b.hi.x() - b.lo.x(), b.hi.y() - b.lo.y());
        // The deepest level whose cells are at least the box's size.
        const int level = size <= 0
                              ? maxLevel
                              : static_cast<int>(std::clamp(std::floor(std::log2(side / size)), 0.0, 1.0 * maxLevel));
        const int cells = 1 << level;
        const osg::Vec2d c = b.centre();
        const auto cell = [&](double t, double o) {
            return static_cast<uint32_t>(std::clamp(std::floor((t - o) / side * cells), 0.0, cells - 1.0));
        };
        placed.push_back({cell(c.y(), origin.y()) * cells + cell(c.x(), origin.x()), i, level});
        ++counts[level];
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return a.level != b.level ? a.level < b.level : a.key < b.key; });
    size_t at = 0;
    for (int level = 0; level <= maxLevel; ++level) {
        Level& l = levels[level];
        l.keys.reserve(counts[level]);
        l.items.reserve(counts[level]);
        for (size_t k = 0; k < counts[level]; ++k, ++at) {
            l.keys.push_back(placed[at].key);
            l.items.push_back(placed[at].item);
        }
    }
}
