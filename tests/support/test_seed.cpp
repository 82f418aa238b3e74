#include "support/test_seed.h"

#include <cstdlib>
#include <iostream>
#include <random>

unsigned testSeed() {
    const char* given = std::getenv("OMVI_TEST_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::cout << "seed " << seed << " (OMVI_TEST_SEED=" << seed << " replays it)" << std::endl;
    return seed;
}
