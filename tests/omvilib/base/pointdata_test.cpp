/*
 * Tests the Pointdata astronomy helpers (Julian date, and sun and moon positions for longitude 15,
 * latitude 46) along with the Elevations readers of point grids. Those readers handle the
 * description file pointbase.xy and tile files named pointquad_<x>_<y>.xyz under a factor
 * directory, and read windows from an open grid file; marker lists read from XML are tested too.
 * The Elevations readers fill and use namespace-level globals such as quadSize, xunit and startX,
 * which all tests share. So tests first set them to sentinel values to see which ones a call
 * changed, or set them by hand before getArea.
 */
#include "omvilib/base/pointdata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "support/tempdir.h"

using namespace Pointdata;

namespace {

// In degrees.
constexpr double angleTolerance = 0.01;
constexpr time_t june21 = 961545600;  // 2000-06-21 00:00:00 UTC
constexpr time_t hour = 3600;

const Coords::GaussKr lon15lat46 = Coords::WGS84(15, 46).toGaussKr();

// Six numbers fill seven values: quadSize, then one unit copied to both xunit and yunit, then
// startX, startY, endX and endY.
const char* const pointBase1000 = "1000.000000\n1.000000\n0.000000\n0.000000\n2000.000000\n1000.000000\n";

// Raw float bytes in host order, the form in which tile and grid files are read.
std::string bytesOf(const std::vector<float>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// A base directory (ending with the separator) with the given factor subdirectories.
struct PointGridBase {
    // mkdir errors are ignored; a factor directory that could not be made shows up later as a
    // missing file.
    explicit PointGridBase(std::initializer_list<int> factors) {
        for (int f : factors) mkdir(dir(f).c_str(), 0700);
    }
    // Ends with "/" because the readers append the factor directory name straight to it.
    std::string base() const { return tmp.path() + "/"; }
    std::string dir(int factor) const { return base() + std::to_string(factor) + "/"; }
    TempDir tmp;
};

}  // namespace

TEST(Pointdata, JulianDate) {
    const struct {
        time_t t;
        double jd;
    } cases[] = {{0, 2440587.5}, {946728000, 2451545.0}, {946728059, 2451545.0}, {june21 + 18 * hour, 2451717.25}};
    // 946728059 is 59 seconds after 946728000, which would add about 0.00068 days, far more than
    // EXPECT_DOUBLE_EQ allows, so the conversion does not count those seconds. The last case gives
    // .25 because Julian days begin at noon and 18:00 UTC is a quarter day later.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(toJulianDate(c.t), c.jd) << c.t;
}

TEST(Pointdata, SunPosition) {
    const struct {
        time_t t;
        double altitude, azimuth;
    } cases[] = {{june21 + 11 * hour, 67.44, -0.08},
                 {june21 + 3 * hour, -1.87, -127.35},
                 {june21 + 19 * hour, -1.83, 127.30},
                 {946724400, 20.96, -0.89}};  // 2000-01-01 11:00 UTC
    for (const auto& c : cases) {
        double azimuth = 0, altitude = 0;
        // Azimuth comes back before altitude, the reverse of the table's order. Near noon the sun
        // stands almost due south at azimuth -0.08, while morning values are negative and evening
        // ones positive, so azimuth counts from south and is negative toward east.
        FeatureInfo::getSunPosition(lon15lat46, c.t, azimuth, altitude);
        EXPECT_NEAR(altitude, c.altitude, angleTolerance) << c.t;
        EXPECT_NEAR(azimuth, c.azimuth, angleTolerance) << c.t;
    }
}

// At a total lunar eclipse the moon stands opposite the sun; at a solar eclipse in front of it.
TEST(Pointdata, MoonAgainstEclipses) {
    constexpr double tolerance = 1.5;  // low-precision terms, no parallax
    double sunAz, sunAlt, moonAz, moonAlt;
    const time_t lunarEclipse = 948429840;  // 2000-01-21 04:44 UTC
    FeatureInfo::getSunPosition(lon15lat46, lunarEclipse, sunAz, sunAlt);
    FeatureInfo::getMoonPosition(lon15lat46, lunarEclipse, moonAz, moonAlt);
    // Standing opposite means an altitude of the opposite sign.
    EXPECT_NEAR(moonAlt, -sunAlt, tolerance);
    // remainder maps the difference into -180..180 so a wrap past 360 does not matter; for
    // example, 190 becomes -170 and fabs gives 170.
    EXPECT_NEAR(std::fabs(std::remainder(moonAz - sunAz, 360)), 180, tolerance);

    const time_t solarEclipse = 934369380;  // 1999-08-11 11:03 UTC
    FeatureInfo::getSunPosition(lon15lat46, solarEclipse, sunAz, sunAlt);
    FeatureInfo::getMoonPosition(lon15lat46, solarEclipse, moonAz, moonAlt);
    EXPECT_NEAR(moonAlt, sunAlt, tolerance);
    EXPECT_NEAR(moonAz, sunAz, tolerance);
}

TEST(PointBase, ReadsSixNumbersWhateverTheLayout) {
    // The third layout mixes tabs, blank lines and decimals, and its seventh number, 7, is
    // ignored.
    const char* const layouts[] = {pointBase1000, "1000 1 0 0 2000 1000", "  1000.0\t1\n0 0\n\n2000 1000.000000 7"};
    for (const char* text : layouts) {
        TempDir dir;
        writeFile(dir.file("pointbase.xy"), text);
        // -5 marks any field the reader fails to set.
        quadSize = xunit = yunit = startX = startY = endX = endY = -5;
        ASSERT_TRUE(Elevations::getPointBaseData(dir.path() + "/")) << text;
        EXPECT_EQ(quadSize, 1000);
        EXPECT_EQ(xunit, 1);
        EXPECT_EQ(yunit, 1);
        EXPECT_EQ(startX, 0);
        EXPECT_EQ(startY, 0);
        EXPECT_EQ(endX, 2000);
        EXPECT_EQ(endY, 1000);
    }
}

TEST(PointBase, ShortFileKeepsTheRest) {
    TempDir dir;
    writeFile(dir.file("pointbase.xy"), "500\n2\n10\n");
    // Only three numbers: quadSize 500, unit 2 into both xunit and yunit, and startX 10; startY
    // and endY keep the sentinel 7.
    quadSize = xunit = yunit = startX = startY = endX = endY = 7;
    ASSERT_TRUE(Elevations::getPointBaseData(dir.path() + "/"));
    EXPECT_EQ(quadSize, 500);
    EXPECT_EQ(xunit, 2);
    EXPECT_EQ(yunit, 2);
    EXPECT_EQ(startX, 10);
    EXPECT_EQ(startY, 7);
    EXPECT_EQ(endY, 7);
}

TEST(PointBase, MissingDescription) {
    const PointGridBase grid({1});
    quadSize = 123;
    xunit = 4;
    testing::internal::CaptureStderr();
    // grid.base() has only an empty directory 1, and the error names 1/pointbase.xy. Both getters
    // return -1 and leave the globals as they were.
    EXPECT_EQ(Elevations::getQuadSize(grid.base()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR : Failed opening '" + grid.dir(1) + "pointbase.xy'!\n\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Elevations::getMaxResolution(grid.base()), -1.0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(quadSize, 123);
    EXPECT_EQ(xunit, 4);
}

TEST(PointBase, SizeAndResolutions) {
    const PointGridBase grid({1, 2, 8});
    writeFile(grid.dir(1) + "pointbase.xy", pointBase1000);
    // Factor directories 2 and 8 exist from the start but count only once they hold a
    // pointbase.xy; each step gives the largest such factor.
    EXPECT_EQ(Elevations::getMinResolution(grid.base()), 1);
    EXPECT_EQ(Elevations::getQuadSize(grid.base()), 1000);
    EXPECT_EQ(Elevations::getMaxResolution(grid.base()), 1.0);
    writeFile(grid.dir(2) + "pointbase.xy", pointBase1000);
    EXPECT_EQ(Elevations::getMinResolution(grid.base()), 2);
    writeFile(grid.dir(8) + "pointbase.xy", pointBase1000);
    EXPECT_EQ(Elevations::getMinResolution(grid.base()), 8);
}

TEST(PointGridTile, ReadsTileOfFactor) {
    const PointGridBase grid({2});
    // A quad size of 4 with unit 2 gives 4 / 2 = 2 samples per side, four floats per tile.
    writeFile(grid.dir(2) + "pointbase.xy", "4 2 0 0 8 8");  // 2 x 2 samples
    // Negative tile numbers keep their sign in the file name.
    writeFile(grid.dir(2) + "pointquad_-3_12.xyz", bytesOf({1, 2, 3, 4}));
    // One float and two stray bytes: the bytes do not make a whole sample, and samples the file
    // does not hold come back as NaN.
    writeFile(grid.dir(2) + "pointquad_0_0.xyz", bytesOf({5}) + "xy");
    std::unique_ptr<float[]> tile = Elevations::getQuad(-3, 12, grid.base(), 2);
    ASSERT_TRUE(tile);
    EXPECT_EQ(std::vector<float>(tile.get(), tile.get() + 4), (std::vector<float>{1, 2, 3, 4}));

    tile = Elevations::getQuad(0, 0, grid.base(), 2);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile[0], 5);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(std::isnan(tile[i])) << i;
}

TEST(PointGridTile, Failures) {
    const PointGridBase grid({1});
    writeFile(grid.dir(1) + "pointbase.xy", "1000 1 0 0 1000 1000");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Elevations::getQuad(5, 6, grid.base(), 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : Failed opening map file '" + grid.dir(1) + "pointquad_5_6.xyz'\n\n");

    // A description that would ask for a huge or meaningless tile is refused before allocating.
    writeFile(grid.dir(1) + "pointquad_0_0.xyz", bytesOf({1}));
    // A quad size of 1e12, a unit of 0 or -1, and a NaN size each log an ERROR and return null.
    for (const char* text : {"1e12 1 0 0 1 1", "1000 0 0 0 1 1", "1000 -1 0 0 1 1", "nan 1 0 0 1 1"}) {
        writeFile(grid.dir(1) + "pointbase.xy", text);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Elevations::getQuad(0, 0, grid.base(), 1)) << text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR : "), std::string::npos) << text;
    }
}

// The file holds, per column from startX, (endY - startY) / yunit samples along y.
TEST(PointGridArea, ReadsWindowByColumns) {
    TempDir dir;
    // Three columns of (204 - 200) / 1 = 4 samples each; column c, row r sits at index 4 * c + r.
    writeFile(dir.file("grid.xyz"), bytesOf({0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
    startX = 100;
    startY = 200;
    endY = 204;
    xunit = yunit = 1;
    FILE* f = std::fopen(dir.file("grid.xyz").c_str(), "rb");
    ASSERT_TRUE(f);
    // The window comes back column by column, at index column * height + row. At Point(101,201), 2
    // by 2 takes rows 1 and 2 of columns 1 and 2, giving 11, 12, 21, 22. At Point(99,203), column
    // -1 is outside and row 4 lies past endY, leaving only 3. Point(102,199) gets 20 from column
    // 2, row 0, while column 3 is beyond the file. A zero width still returns an array.
    const struct {
        Point ref;
        int width, height;
        std::vector<float> want;  // NaN: outside the grid or the file
    } cases[] = {
        {Point(101, 201), 2, 2, {11, 12, 21, 22}},
        {Point(100, 200), 1, 4, {0, 1, 2, 3}},
        {Point(99, 203), 2, 2, {NAN, NAN, 3, NAN}},
        {Point(102, 199), 2, 2, {NAN, 20, NAN, NAN}},
        {Point(100, 200), 0, 3, {}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<float[]> area = Elevations::getArea(c.ref, c.width, c.height, f);
        ASSERT_TRUE(area);
        for (size_t i = 0; i < c.want.size(); ++i) {
            if (std::isnan(c.want[i]))
                EXPECT_TRUE(std::isnan(area[i])) << c.ref.x << "," << c.ref.y << " #" << i;
            else
                EXPECT_EQ(area[i], c.want[i]) << c.ref.x << "," << c.ref.y << " #" << i;
        }
    }
    testing::internal::CaptureStderr();
    // 100000 by 100000 would be 10^10 samples and is refused, as is a negative width; what they
    // log is discarded.
    EXPECT_FALSE(Elevations::getArea(Point(100, 200), 100000, 100000, f));
    EXPECT_FALSE(Elevations::getArea(Point(100, 200), -1, 2, f));
    testing::internal::GetCapturedStderr();
    std::fclose(f);
}

TEST(Markers, PositionsAndLabels) {
    TempDir dir;
    writeFile(dir.file("a.xml"), R"(<markers><marker lng="15" lat="46" label="one"/>
        <group><marker lng="14.5" lat="46.05" label="two"/></group></markers>)");
    writeFile(dir.file("b.xml"), R"(<doc><marker lat="45" label="no longitude"/>
        <marker lng="15" label="no latitude"/><marker lng="16.2" lat="46.6"/></doc>)");
    std::vector<osg::Vec3d> list;
    std::vector<std::string> labels;
    // Markers are found at any depth, not only directly under the root.
    ASSERT_EQ(FeatureInfo::getMarkerPositions(dir.file("a.xml"), list, labels), 2);
    EXPECT_EQ(labels, (std::vector<std::string>{"one", "two"}));
    // b.xml's root is not markers and is still read. The marker without lng is skipped, the one
    // without lat is kept, and a missing label gives "". labels is replaced by each call while
    // list keeps growing, which is why list ends with four entries.
    ASSERT_EQ(FeatureInfo::getMarkerPositions(dir.file("b.xml"), list, labels), 2);
    EXPECT_EQ(labels, (std::vector<std::string>{"no latitude", ""}));

    const struct { float lon, lat; } want[] = {{15, 46}, {14.5f, 46.05f}, {NAN, NAN}, {16.2f, 46.6f}};
    ASSERT_EQ(list.size(), 4u);
    for (size_t i = 0; i < list.size(); ++i) {
        const Coords::GaussKr g = Coords::WGS84(want[i].lon, want[i].lat).toGaussKr();
        // A missing lat gives NaN for both x and y.
        if (std::isnan(want[i].lat)) {
            EXPECT_TRUE(std::isnan(list[i].x()) && std::isnan(list[i].y())) << i;
        } else {
            EXPECT_DOUBLE_EQ(list[i].x(), g.x) << i;
            EXPECT_DOUBLE_EQ(list[i].y(), g.y) << i;
        }
        // z is 0 for every marker.
        EXPECT_EQ(list[i].z(), 0) << i;
    }
}

TEST(Markers, NoMarkersOrNoDocument) {
    TempDir dir;
    writeFile(dir.file("none.xml"), "<markers><marker lat=\"46\"/></markers>");
    std::vector<osg::Vec3d> list;
    std::vector<std::string> labels;
    // A file whose only marker lacks lng counts as having no markers and gives -1, the same as a
    // missing file, and list gains nothing.
    EXPECT_EQ(FeatureInfo::getMarkerPositions(dir.file("none.xml"), list, labels), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FeatureInfo::getMarkerPositions(dir.file("missing.xml"), list, labels), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(list.empty());
}

// A quad size that no int holds is refused before any conversion.
TEST(PointBase, QuadSizeOutsideIntIsRefused) {
    // 3e9 and -3e9 lie just outside int's range of about plus or minus 2147483647; infinities and
    // NaN get the same message.
    for (const char* size : {"1e30", "inf", "-inf", "nan", "3e9", "-3e9"}) {
        const PointGridBase grid({1});
        writeFile(grid.dir(1) + "pointbase.xy", std::string(size) + " 1 0 0 2000 1000");
        testing::internal::CaptureStderr();
        EXPECT_EQ(Elevations::getQuadSize(grid.base()), -1) << size;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR : Invalid quad size in '" + grid.dir(1) + "pointbase.xy'.\n")
            << size;
    }
}
