/*
 * Converts longitude 15, latitude 46 to Gauss-Krüger and back from four threads at once. A shared
 * atomic counts every failure, every x more than a millimetre from the expected value and every
 * round trip off by more than 1e-7 degrees.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "proj4/cs2cs.h"

// Conversions race with each other and with the first set-up and a tear-down.
TEST(Cs2csStress, ConcurrentConversionsAgree) {
    constexpr int threadCount = 4;
    constexpr int rounds = 500;
    // Starts torn down so that the threads' first conversions all race through set-up.
    Cs2cs::deInitialize();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < rounds; ++i) {
                // Thread 0 tears down once, halfway through its rounds, while the other threads
                // keep converting.
                if (t == 0 && i == rounds / 2) Cs2cs::deInitialize();
                double x = 0, y = 0, lon = 0, lat = 0;
                if (!Cs2cs::wgs84ToGaussKrSlo(15, 46, x, y) || !Cs2cs::gaussKrSloTowgs84(x, y, lon, lat) ||
                    std::abs(x - 500370.8715) > 0.001 || std::abs(lon - 15) > 1e-7 || std::abs(lat - 46) > 1e-7)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
