/*
 * Keeps a lock-free running total of reserved bytes against a fixed bound.
 */
#include "omvilib/world/drapebudget.h"

#include "omvilib/base/envsetting.h"

size_t DrapeBudget::fromEnvironment() {
    return static_cast<size_t>(
        megabytesFromEnvironment("OMVI_DRAPED_MAX_MB", highestMegabytes, int64_t{defaultMegabytes} << 20));
}

bool DrapeBudget::reserve(size_t bytes) {
    size_t now = used.load();
    do {
        // Written as now > bound - bytes so that the sum cannot overflow; a failed exchange
        // reloads now and checks again.
        if (bytes > bound || now > bound - bytes) return false;
    } while (!used.compare_exchange_weak(now, now + bytes));
    return true;
}

void DrapeBudget::release(size_t bytes) { used.fetch_sub(bytes); }
