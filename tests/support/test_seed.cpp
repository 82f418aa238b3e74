/*
 * Picks and prints a test's random seed; text that strtoul cannot read gives seed 0.
 */
#include "support/test_seed.h"

#include <cstdio>
#include <cstdlib>
#include <random>

unsigned testSeed() {
    const char* seedText = std::getenv("OMVI_TEST_SEED");
    const unsigned seed =
        seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device()();
    std::printf("seed %u (OMVI_TEST_SEED replays it)\n", seed);
    return seed;
}
