/*
 * Checks how the viewer decides where to start. It reads the start point from the command line and
 * builds a start track from an optional GPX file, moving the start point to the track's first
 * point with a position. The track is kept only if it reaches into the coarse model's area. Also
 * checks the fog made for an altitude and the failure message when no display is available. Where
 * the code logs, stderr is captured so that its lines can be counted.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "omvilib/base/coords.h"
#include "omvilib/base/gpstrack.h"
#include "omviviewer/rozidar.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

osg::Vec3d startPointOf(std::vector<std::string> words) {
    // Prepends the program name and ends the array with a null pointer, as main's argv has; the
    // pointers point into words, which lives until the call returns. Every line here is expected
    // to parse to -1.
    words.insert(words.begin(), "omviviewer");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    ViewerOptions options;
    EXPECT_EQ(parseCommandLine(static_cast<int>(words.size()), argv.data(), options), -1);
    return resolveStartPoint(options);
}

const char* const twoPointGpx =
    "<?xml version=\"1.0\"?>\n"
    "<gpx><trk><trkseg>\n"
    "<trkpt lat=\"46.05\" lon=\"14.5\"><ele>400</ele></trkpt>\n"
    "<trkpt lat=\"46.06\" lon=\"14.51\"/>\n"
    "</trkseg></trk></gpx>\n";

}  // namespace

TEST(StartPoint, DefaultGaussKruegerAndAltitude) {
    osg::Vec3d p = startPointOf({});
    EXPECT_EQ(p.x(), 519870);
    EXPECT_EQ(p.y(), 80660);
    // Without options the start is 519870, 80660 with a NaN altitude.
    EXPECT_TRUE(std::isnan(p.z()));

    p = startPointOf({"--start-gkr", "500000", "90000", "--start-altitude", "300"});
    EXPECT_EQ(p.x(), 500000);
    EXPECT_EQ(p.y(), 90000);
    EXPECT_EQ(p.z(), 300);
}

TEST(StartPoint, Wgs84TakesTheLatitudeFirst) {
    const osg::Vec3d p = startPointOf({"--start-wgs84", "46.05", "14.5"});
    // The command line reads single-precision numbers.
    const Coords::GaussKr want = Coords::WGS84(14.5f, 46.05f).toGaussKr();
    EXPECT_NEAR(p.x(), want.x, 1e-3);
    EXPECT_NEAR(p.y(), want.y, 1e-3);
    // Slovenia: x in the hundreds of kilometres, y below 200 km.
    EXPECT_GT(p.x(), 300000);
    EXPECT_LT(p.y(), 200000);
    EXPECT_TRUE(std::isnan(p.z()));
}

TEST(StartTrack, WithoutAFileTheStartPointAlone) {
    osg::Vec3d start(1000, 2000, NAN);
    std::string problem;
    // With no file the track is the start point alone, and its speed is NaN.
    osg::ref_ptr<GpsTrack> track = buildStartTrack("", start, problem);
    ASSERT_EQ(track->getNumPoints(), 1u);
    EXPECT_EQ(track->begin()->x(), 1000);
    EXPECT_EQ(track->begin()->y(), 2000);
    EXPECT_TRUE(std::isnan(track->begin()->z()));
    EXPECT_TRUE(std::isnan(track->getSpeed()));
}

// The status line then says what became of the file.
TEST(StartTrack, BrokenFileLogsAndFallsBackToTheStartPoint) {
    TempDir dir;
    const struct {
        const char* content;
        bool error;
        const char* problem;
    } cases[] = {
        {"<gpx><trk><trkseg><trkpt lat=\"46.05\" lon=\"14.5\">", true,  // cut short
         "The start track t.gpx cannot be read: it is not a GPX file"},
        {"not xml at all", true, "The start track t.gpx cannot be read: it is not a GPX file"},
        {"<gpx></gpx>", false, "The start track t.gpx has no point with a position"},
        {"<gpx><trk><trkseg><trkpt lat=\"91\" lon=\"14.5\"/></trkseg></trk></gpx>", false,
         "The start track t.gpx: points outside the projection skipped: 1"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(dir.file("t.gpx"), c.content));
        osg::Vec3d start(519870, 80660, 250);
        testing::internal::CaptureStderr();
        std::string problem;
        osg::ref_ptr<GpsTrack> track = buildStartTrack(dir.file("t.gpx"), start, problem);
        const std::string err = testing::internal::GetCapturedStderr();
        // A cut-short or non-XML file logs an ERROR; a file that parses but yields no usable point
        // only sets the problem text.
        EXPECT_EQ(countLinesStartingWith(err, "ERROR : Invalid GPS track!"), c.error ? 1 : 0) << c.content;
        EXPECT_EQ(problem, c.problem);
        ASSERT_EQ(track->getNumPoints(), 1u) << c.content;
        // Whatever the file, the track falls back to the start point, stored in single precision,
        // and start itself stays as given.
        EXPECT_EQ(osg::Vec3d(*track->begin()), osg::Vec3d(osg::Vec3f(start)));
        EXPECT_EQ(start, osg::Vec3d(519870, 80660, 250));
    }
}

TEST(StartTrack, TheFirstTrackPointBecomesTheStartPoint) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("t.gpx"), twoPointGpx));
    osg::Vec3d start(519870, 80660, 1234);
    std::string problem;
    osg::ref_ptr<GpsTrack> track = buildStartTrack(dir.file("t.gpx"), start, problem);
    // A readable track leaves problem empty and moves start in place to its first point, taking
    // that point's elevation of 400 as the altitude.
    EXPECT_EQ(problem, "");
    ASSERT_EQ(track->getNumPoints(), 2u);
    const Coords::GaussKr first = Coords::WGS84(14.5, 46.05).toGaussKr();
    EXPECT_NEAR(start.x(), first.x, 0.1);
    EXPECT_NEAR(start.y(), first.y, 0.1);
    EXPECT_EQ(start.z(), 400);
}

TEST(Fog, OnlyAboveOneMetre) {
    EXPECT_FALSE(createFog(0, 50000).valid());
    EXPECT_FALSE(createFog(1, 50000).valid());
    EXPECT_FALSE(createFog(NAN, 50000).valid());
    osg::ref_ptr<osg::Fog> fog = createFog(1.5f, 50000);
    ASSERT_TRUE(fog.valid());
    EXPECT_EQ(fog->getMode(), osg::Fog::LINEAR);
    // Fog starts at the far distance less the altitude, 50000 - 1.5 = 49998.5, and ends at 50000;
    // altitudes of 0, 1 and NaN give no fog.
    EXPECT_FLOAT_EQ(fog->getStart(), 49998.5f);
    EXPECT_FLOAT_EQ(fog->getEnd(), 50000);
    EXPECT_FLOAT_EQ(fog->getDensity(), 0.3f);
    EXPECT_EQ(fog->getColor(), osg::Vec4(0.8f, 0.8f, 0.8f, 1.0f));
}

TEST(StartSequence, NoDisplayIsAFailureWithAClearMessage) {
    TempDir dir;
    const ProcessResult r =
        runProcess({builtProgram("omviviewer"), "--storage", dir.path()}, {"-DISPLAY", "-WAYLAND_DISPLAY"}, "", 60);
    EXPECT_GT(r.exitStatus, 0);
    EXPECT_EQ(countLinesStartingWith(r.err, "ERROR : The window system could not be started; is a display available?"),
              1)
        << r.err;
}

// A first point without a position (NaN) would put the camera nowhere: the first one with a position starts.
TEST(StartTrack, TheFirstPointWithAPositionBecomesTheStartPoint) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("t.gpx"),
                          "<gpx><trk><trkseg><trkpt lat=\"north\" lon=\"14.5\"/>"
                          "<trkpt lat=\"46.05\" lon=\"14.5\"><ele>400</ele></trkpt>"
                          "</trkseg></trk></gpx>"));
    // The first point's latitude is not a number, so that point has no position; the second
    // point's position and its elevation of 400 become the start.
    osg::Vec3d start(519870, 80660, 1234);
    testing::internal::CaptureStderr();
    std::string problem;
    osg::ref_ptr<GpsTrack> track = buildStartTrack(dir.file("t.gpx"), start, problem);
    // The captured output is dropped, since only the start point is checked here.
    testing::internal::GetCapturedStderr();
    const Coords::GaussKr first = Coords::WGS84(14.5, 46.05).toGaussKr();
    EXPECT_NEAR(start.x(), first.x, 0.1);
    EXPECT_NEAR(start.y(), first.y, 0.1);
    EXPECT_EQ(start.z(), 400);
}

// The world of a coarse model over (519000, 80000) to (521000, 82000): a track of a GPX file with no point there
// starts at the default point with a Warning; one with a point there, or a start point given without a file,
// stays.
TEST(StartTrack, ATrackWithNoPointInTheWorldStartsAtTheDefaultPoint) {
    osg::ref_ptr<osg::HeightField> coarse = new osg::HeightField;
    coarse->allocate(21, 21);
    coarse->setOrigin(osg::Vec3(519000, 80000, 0));
    coarse->setXInterval(100);
    // 21 posts 100 m apart cover 519000 to 521000 in x and 80000 to 82000 in y; outside lies far
    // beyond this in y, and inside lies within both ranges.
    coarse->setYInterval(100);
    const osg::Vec3f outside(500371, 5000450, 10), inside(520500, 81500, 300);
    const struct {
        const char* gpxFile;
        std::vector<osg::Vec3f> points;
        bool replaced;
    } cases[] = {
        {"far.gpx", {outside, outside}, true},
        {"far.gpx", {osg::Vec3f(NAN, NAN, 5)}, true},
        {"crossing.gpx", {outside, inside}, false},
        {"", {outside}, false},
    };
    // A track whose points are all outside, or only a NaN point, is replaced. One point inside
    // keeps the track, and so does an empty file name, where the start point was given directly.
    for (const auto& c : cases) {
        osg::ref_ptr<GpsTrack> track = new GpsTrack;
        for (const osg::Vec3f& p : c.points) track->addPoint(p);
        osg::Vec3f start = c.points.front();
        testing::internal::CaptureStderr();
        const std::string status = keepStartTrackInWorld(*track, c.gpxFile, *coarse, start);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status,
                  c.replaced ? "The start track far.gpx has no point in the world; starting at the default point" : "")
            << c.gpxFile;
        if (c.replaced) {
            EXPECT_EQ(log,
                      "Warning : The start track far.gpx has no point in the world; starting at the default "
                      "point\n");
            // A replaced track becomes the single default point 519870, 80660 with a NaN altitude,
            // and the Warning repeats the returned status.
            EXPECT_EQ(start.x(), 519870);
            EXPECT_EQ(start.y(), 80660);
            EXPECT_TRUE(std::isnan(start.z()));
            ASSERT_EQ(track->getNumPoints(), 1u);
            EXPECT_EQ(track->begin()->x(), 519870);
        } else {
            EXPECT_EQ(log, "") << c.gpxFile;
            // A kept track loses no point and logs nothing.
            EXPECT_EQ(track->getNumPoints(), c.points.size()) << c.gpxFile;
        }
    }
}
