/*
 * Checks two things: a failed conversion returns false and leaves its output arguments as they
 * were, and converting after deInitialize gives the same result as before.
 */
#include "proj4/cs2cs.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
// Tolerance of one millimetre, since the projected x and y are compared in metres.
constexpr double mm = 0.001;
}

TEST(Cs2cs, FailureLeavesOutputsUnchanged) {
    const double inf = std::numeric_limits<double>::infinity();
    double x = 1, y = 2;
    EXPECT_FALSE(Cs2cs::wgs84ToGaussKrSlo(inf, 46, x, y));
    EXPECT_FALSE(Cs2cs::wgs84ToGaussKrSlo(15, -inf, x, y));
    EXPECT_FALSE(Cs2cs::wgs84ToGaussKrSlo(15, 95, x, y));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    double lon = 3, lat = 4;
    EXPECT_FALSE(Cs2cs::gaussKrSloTowgs84(inf, 100000, lon, lat));
    EXPECT_EQ(lon, 3);
    EXPECT_EQ(lat, 4);
}

// Compares with the first result and also with fixed values, so a wrong result after set-up cannot
// match itself.
TEST(Cs2cs, ConvertsAgainAfterDeInitialize) {
    double x = 0, y = 0;
    ASSERT_TRUE(Cs2cs::wgs84ToGaussKrSlo(15, 46, x, y));
    Cs2cs::deInitialize();
    double x2 = 0, y2 = 0;
    ASSERT_TRUE(Cs2cs::wgs84ToGaussKrSlo(15, 46, x2, y2));
    EXPECT_NEAR(x2, x, mm);
    EXPECT_NEAR(y2, y, mm);
    EXPECT_NEAR(x2, 500370.8715, mm);
    EXPECT_NEAR(y2, 95090.5378, mm);
}
