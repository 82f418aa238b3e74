#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The bound of all draped geometry's arrays together, which every cut of a world takes its bytes from. Any thread.
class DrapeBudget {
public:
    // The default bound, in mebibytes: with the graphics driver's copy of the arrays, twice that, the viewer stays
    // under 1.5 GB with every other bound at its default.
    static constexpr long defaultMegabytes = 256;
    static constexpr long highestMegabytes = 1L << 20;

    explicit DrapeBudget(size_t bound) : bound(bound) {}
    // The bound OMVI_DRAPED_MAX_MB sets, or the default.
    static size_t fromEnvironment();

    // Takes the bytes when they fit within the bound.
    bool reserve(size_t bytes);
    void release(size_t bytes);
    size_t getUsed() const { return used.load(); }
    size_t getBound() const { return bound; }

private:
    const size_t bound;
    std::atomic<size_t> used{0};
};
