#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "omvilib/base/pointdata.h"

// The sun model runs on the start-up, main and loader threads at once; each call must see only its own time.
TEST(PointdataStress, ConcurrentSunPositionsAgree) {
    constexpr int threadCount = 4;
    constexpr int rounds = 300;
    constexpr time_t noonJune21 = 961545600 + 11 * 3600;  // 2000-06-21 11:00 UTC
    const Coords::GaussKr place = Coords::WGS84(15, 46).toGaussKr();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &place, &wrong] {
            // Each thread asks for its own hour, so a shared calendar buffer would mix them up.
            const time_t when = noonJune21 + t * 3600;
            double wantAz = 0, wantAlt = 0;
            Pointdata::FeatureInfo::getSunPosition(place, when, wantAz, wantAlt);
            for (int i = 0; i < rounds; ++i) {
                double az = 0, alt = 0;
                Pointdata::FeatureInfo::getSunPosition(place, when, az, alt);
                if (az != wantAz || alt != wantAlt) ++wrong;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
