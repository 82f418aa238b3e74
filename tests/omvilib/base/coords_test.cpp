/*
 * Tests the conversions between WGS84 longitude/latitude and GaussKr metres, and the mapping from
 * a GaussKr point to an OrtoPhoto5 sheet name with pixel u, v. The unchecked conversions turn
 * infinite input into (0, 0) and carry NaN through. The try variants return an empty optional for
 * anything the projection cannot place. OrtoPhoto5 gives an empty sheet name outside its grid,
 * which isSheetValid rejects.
 */
#include "omvilib/base/coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using Coords::GaussKr;
using Coords::OrtoPhoto5;
using Coords::WGS84;

namespace {
// The tolerances are a millimetre or centimetre in metres for GaussKr, and a millimetre on the
// ground in degrees for WGS84.
constexpr double mm = 0.001;
constexpr double cm = 0.01;
// About 1 mm on the ground, in degrees.
constexpr double mmDeg = 1e-8;
}  // namespace

// Reference values from PROJ's own cs2cs with the same parameters, each way.
TEST(Coords, WGS84ToGaussKrKnownPoints) {
    const struct {
        double lon, lat, x, y;
    } cases[] = {{15, 46, 500370.8715, 95090.5378},
                 {14.5, 46.05, 461677.7361, 100769.1631},
                 {16.2, 46.6, 592308.0519, 162478.2227},
                 {13.27471, 45.35843, 365200.8041, 25238.0735}};
    // Each point is checked to within a millimetre on both axes, and the failure message names the
    // input longitude and latitude.
    for (const auto& c : cases) {
        const GaussKr g = WGS84(c.lon, c.lat).toGaussKr();
        EXPECT_NEAR(g.x, c.x, mm) << c.lon << " " << c.lat;
        EXPECT_NEAR(g.y, c.y, mm) << c.lon << " " << c.lat;
    }
}

TEST(Coords, GaussKrToWGS84KnownPoints) {
    const struct {
        double x, y, lon, lat;
    } cases[] = {{500000, 100000, 14.9952080690, 46.0441730087},
                 {365000, 25000, 13.2722133646, 45.3562499135},
                 {600000, 150000, 16.2976955680, 46.4866687762},
                 {450000, 50000, 14.3544080659, 45.5924555790}};
    for (const auto& c : cases) {
        const WGS84 w = GaussKr(c.x, c.y).toWGS84();
        EXPECT_NEAR(w.longit, c.lon, mmDeg) << c.x << " " << c.y;
        EXPECT_NEAR(w.latit, c.lat, mmDeg) << c.x << " " << c.y;
        // The converting constructor must give bit-for-bit the same result as toWGS84, so exact
        // equality is used rather than a tolerance.
        const WGS84 constructed(GaussKr(c.x, c.y));
        EXPECT_EQ(constructed.longit, w.longit);
        EXPECT_EQ(constructed.latit, w.latit);
    }
}

TEST(Coords, RoundTripsWithinOneCentimetre) {
    // The loops sweep a 7 by 5 grid, x from 380000 to 620000 and y from 30000 to 190000 in 40 km
    // steps, and each point must survive the out-and-back conversion within 1 cm.
    for (double x = 380000; x <= 620000; x += 40000) {
        for (double y = 30000; y <= 190000; y += 40000) {
            const GaussKr back = WGS84(GaussKr(x, y)).toGaussKr();
            EXPECT_NEAR(back.x, x, cm);
            EXPECT_NEAR(back.y, y, cm);
        }
    }
}

TEST(Coords, FailedConversionGivesOrigin) {
    // An infinite coordinate in either direction collapses to (0, 0) instead of reporting a
    // failure.
    const double inf = std::numeric_limits<double>::infinity();
    const WGS84 w = GaussKr(inf, 100000).toWGS84();
    EXPECT_EQ(w.longit, 0);
    EXPECT_EQ(w.latit, 0);
    const GaussKr g = WGS84(15, inf).toGaussKr();
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
}

TEST(Coords, NotANumberPassesThrough) {
    // A NaN latitude yields NaN on both output axes, unlike infinity, which yields (0, 0).
    const GaussKr g = WGS84(15, std::nan("")).toGaussKr();
    EXPECT_TRUE(std::isnan(g.x));
    EXPECT_TRUE(std::isnan(g.y));
}

// The checked conversions give nothing where the unchecked ones give (0, 0) or pass NaN on.
TEST(Coords, CheckedConversionsRefuseWhatTheProjectionCannotPlace) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const struct {
        double lon, lat;
    } refusedWGS84[] = {{15, 91}, {15, -90.5}, {720, 46}, {inf, 46}, {15, nan}, {nan, nan}};
    for (const auto& c : refusedWGS84) EXPECT_FALSE(WGS84(c.lon, c.lat).tryToGaussKr()) << c.lon << " " << c.lat;
    const struct { double x, y; } refusedGaussKr[] = {{1e300, 1e300}, {1e10, 1e10}, {-inf, 100000}, {500000, nan}};
    for (const auto& c : refusedGaussKr) EXPECT_FALSE(GaussKr(c.x, c.y).tryToWGS84()) << c.x << " " << c.y;

    const std::optional<GaussKr> g = WGS84(15, 46).tryToGaussKr();
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->x, 500370.8715, mm);
    EXPECT_NEAR(g->y, 95090.5378, mm);
    const std::optional<WGS84> w = GaussKr(500000, 100000).tryToWGS84();
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->longit, 14.9952080690, mmDeg);
    EXPECT_NEAR(w->latit, 46.0441730087, mmDeg);
}

// The cases show sheets 2250 m wide with 0.5 m pixels, and v counts down from 5999 at the sheet's
// southern edge. For example, (365100.25, 25200.75) gives u = 100.25 / 0.5 = 200 and v = 5999 -
// 401 = 5598. Moving 3000 m north changes A1941 to A1931, and moving 22500 m east changes the
// letter from A to B.
TEST(OrtoPhoto5, SheetOfPoint) {
    const struct {
        double x, y;
        const char* sheet;
        int u, v;
    } cases[] = {
        {365000, 25000, "A1941", 0, 5999},
        {365000.4, 25000.4, "A1941", 0, 5999},
        {365000 + 4500 * 0.5, 25000, "A1942", 0, 5999},
        {365000, 28000, "A1931", 0, 5999},
        {365000, 40000, "A2041", 0, 5999},
        {365100.25, 25200.75, "A1941", 200, 5598},
        {365000 + 22500, 25000, "B1941", 0, 5999},
    };
    for (const auto& c : cases) {
        const OrtoPhoto5 o{GaussKr(c.x, c.y)};
        EXPECT_STREQ(o.sheet, c.sheet) << c.x << " " << c.y;
        EXPECT_EQ(o.u, c.u) << c.x << " " << c.y;
        EXPECT_EQ(o.v, c.v) << c.x << " " << c.y;
    }
}

TEST(OrtoPhoto5, PointOutsideGridHasNoSheet) {
    // The outside points lie west of or south of the grid, beyond its twelve letter columns, or
    // are non-finite.
    const GaussKr outside[] = {
        {364000, 30000}, {370000, 10000}, {365000 + 12 * 22500, 30000}, {1e300, 30000}, {std::nan(""), 30000}};
    for (const auto& p : outside) {
        const OrtoPhoto5 o{p};
        EXPECT_STREQ(o.sheet, "") << p.x << " " << p.y;
        EXPECT_FALSE(OrtoPhoto5::isSheetValid(o.sheet));
    }
}

TEST(OrtoPhoto5, SheetNameValidity) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {{"A1941", true},  {"L3050", true},   {"A19 5", true}, {"A191x", true},  {"M1941", false},
                 {"A1841", false}, {"A1900", false},  {"A195", false}, {"a1941", false}, {"A3151", false},
                 {"A19x5", false}, {"A19415", false}, {"", false},     {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(OrtoPhoto5::isSheetValid(c.name), c.valid) << (c.name ? c.name : "null");
}

TEST(OrtoPhoto5, Reference) {
    // The reference value matches the sheet and pixel computed for (365000, 25000) in
    // SheetOfPoint.
    EXPECT_STREQ(OrtoPhoto5::reference.sheet, "A1941");
    EXPECT_EQ(OrtoPhoto5::reference.u, 0);
    EXPECT_EQ(OrtoPhoto5::reference.v, 5999);
    const OrtoPhoto5 named("L3050", 7, 9);
    EXPECT_STREQ(named.sheet, "L3050");
    EXPECT_EQ(named.u, 7);
    EXPECT_EQ(named.v, 9);
}
