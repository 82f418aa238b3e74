/*
 * Exercises GpsTrack::parseGpx by writing GPX text into a temporary directory, parsing it into a
 * fresh track, and comparing the projected points, elevations, omvispeed and everything printed to
 * stderr. Points are stored as osg::Vec3f in Gauss-Krueger units, so x and y are checked against
 * the double projection of longitude 15, latitude 46 within cm. Missing or unreadable values show
 * up as NaN. One track can be fed several files in turn: points keep accumulating in document
 * order, the speed follows the latest file, and a failed parse leaves the points already there
 * alone.
 */
#include "omvilib/base/gpstrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <osg/ref_ptr>
#include <vector>

#include "support/comma_locale.h"
#include "support/tempdir.h"

namespace {

// Float spacing between 262144 and 524288 is 2^-5 = 0.03125, so a stored coordinate can be off by
// about 0.016 from the double projection; 0.05 covers that.
constexpr double cm = 0.05;  // float coordinates near 500000 m keep about 3 cm

// Glues the given elements straight between the root tags with no separator, so callers pass
// complete, well-formed elements; the root carries the GPX 1.1 version and namespace.
std::string gpx(const std::string& tracks) {
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">" + tracks +
           "</gpx>\n";
}

// Attributes are inserted verbatim, which lets tests reorder, drop or empty lat and lon; inner
// holds child elements such as ele.
std::string trkpt(const std::string& attrs, const std::string& inner = "") {
    return "<trkpt " + attrs + ">" + inner + "</trkpt>";
}

// Parses one file into a fresh track and keeps what was logged.
struct Parsed {
    // A new track for every Parsed, so no test sees points left by another; ok stays false until
    // parseText sets it.
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    bool ok = false;
    std::string log;
};

// The capture spans only the parseGpx call, so log holds exactly what parsing printed and nothing
// from writing the file.
Parsed parseText(const std::string& text) {
    TempDir dir;
    writeFile(dir.file("t.gpx"), text);
    Parsed p;
    testing::internal::CaptureStderr();
    p.ok = p.track->parseGpx(dir.file("t.gpx"));
    p.log = testing::internal::GetCapturedStderr();
    return p;
}

// Copies through the track's begin/end so tests can count and index the points.
std::vector<osg::Vec3f> pointsOf(const GpsTrack& t) { return std::vector<osg::Vec3f>(t.begin(), t.end()); }

// WGS84 takes longitude first, as the later WGS84(15, lat) calls show; computed once and shared by
// every test that expects a point at longitude 15, latitude 46.
const Coords::GaussKr at15_46 = Coords::WGS84(15, 46).toGaussKr();

}  // namespace

// Each case puts its omvispeed elements directly in an empty trk: a leading space is accepted; a
// trailing newline, empty text or a word is refused with one warning and leaves NaN; with two
// elements the last one (4) wins.
TEST(GpsTrack, Speed) {
    const struct {
        std::string speeds;
        float want;  // NaN: no speed
        bool warns;
    } cases[] = {
        {"<omvispeed>12.5</omvispeed>", 12.5f, false},
        {"<omvispeed> 7</omvispeed>", 7.0f, false},
        {"", NAN, false},
        {"<omvispeed>12.5\n</omvispeed>", NAN, true},
        {"<omvispeed></omvispeed>", NAN, true},
        {"<omvispeed>fast</omvispeed>", NAN, true},
        {"<omvispeed>3</omvispeed><omvispeed>4</omvispeed>", 4.0f, false},
    };
    for (const auto& c : cases) {
        const Parsed p = parseText(gpx("<trk>" + c.speeds + "</trk>"));
        // A trk with no trkseg still parses, so ok is expected even without points.
        EXPECT_TRUE(p.ok);
        // NaN never equals itself, so the no-speed cases go through isnan.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(p.track->getSpeed())) << c.speeds;
        else
            EXPECT_EQ(p.track->getSpeed(), c.want) << c.speeds;
        EXPECT_EQ(p.log, c.warns ? "Warning : Can't parse omvispeed in GPX file\n" : "") << c.speeds;
    }
}

// Four points at one place: the first carries ele 312.5; the second swaps attribute order and has
// no ele, so z is NaN; the third's second ele (2) replaces the first; and "3 m" is not a number,
// so z is NaN. None of these prints anything.
TEST(GpsTrack, TrackPoints) {
    const Parsed p =
        parseText(gpx("<trk><trkseg>" + trkpt("lat=\"46\" lon=\"15\"", "<ele>312.5</ele>") +
                      trkpt("lon=\"15\" lat=\"46\"") + trkpt("lat=\"46\" lon=\"15\"", "<ele>1</ele><ele>2</ele>") +
                      trkpt("lat=\"46\" lon=\"15\"", "<ele>3 m</ele>") + "</trkseg></trk>"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log, "");
    const std::vector<osg::Vec3f> pts = pointsOf(*p.track);
    ASSERT_EQ(pts.size(), 4u);
    for (const osg::Vec3f& v : pts) {
        EXPECT_NEAR(v.x(), at15_46.x, cm);
        EXPECT_NEAR(v.y(), at15_46.y, cm);
    }
    EXPECT_EQ(pts[0].z(), 312.5f);
    EXPECT_TRUE(std::isnan(pts[1].z()));
    EXPECT_EQ(pts[2].z(), 2.0f);
    EXPECT_TRUE(std::isnan(pts[3].z()));
}

// A latitude or longitude that is not a number is kept with a Warning; an empty one reads as 0.
TEST(GpsTrack, InvalidCoordinates) {
    // Trailing text, a trailing space or a missing attribute makes the point invalid; the empty
    // lat is the only case read without complaint.
    const struct {
        std::string attrs;
        bool invalid;
    } cases[] = {
        {"lat=\"46.05x\" lon=\"15\"", true},
        {"lat=\"46\" lon=\"15 \"", true},
        {"lon=\"15\"", true},
        {"lat=\"46\"", true},
        {"lat=\"\" lon=\"15\"", false},
    };
    for (const auto& c : cases) {
        const Parsed p = parseText(gpx("<trk><trkseg>" + trkpt(c.attrs, "<ele>5</ele>") + "</trkseg></trk>"));
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.track->getNumPoints(), 1u) << c.attrs;
        const osg::Vec3f v = *p.track->begin();
        // Either bad coordinate turns both x and y into NaN, and the point is still kept, as the
        // count of one shows.
        EXPECT_EQ(std::isnan(v.x()) && std::isnan(v.y()), c.invalid) << c.attrs;
        // The elevation is still read for an invalid point: the warning prints it as 5.000000
        // after the two NaNs.
        EXPECT_EQ(p.log, c.invalid ? "Warning : invalid track point: nan, nan, 5.000000\n" : "") << c.attrs;
    }
    // An empty lat reads as latitude 0, so y must equal the float of the projection of longitude
    // 15 on the equator exactly, with no tolerance.
    const Parsed empty = parseText(gpx("<trk><trkseg>" + trkpt("lat=\"\" lon=\"15\"") + "</trkseg></trk>"));
    const Coords::GaussKr equator = Coords::WGS84(15, 0).toGaussKr();
    EXPECT_EQ(empty.track->begin()->y(), static_cast<float>(equator.y));
}

// Kept, such a point would stand for Gauss-Krueger (0, 0), hundreds of kilometres from any world.
TEST(GpsTrack, PointsTheProjectionRefusesAreSkippedWithAWarning) {
    // Latitudes 91 and -90.5 and longitude 1e300 fall outside what the projection accepts. Each
    // gets its own warning in document order, showing the numbers as written, and only the fourth
    // point stays.
    const Parsed p =
        parseText(gpx("<trk><trkseg>" + trkpt("lat=\"91\" lon=\"15\"") + trkpt("lat=\"-90.5\" lon=\"15\"") +
                      trkpt("lat=\"46\" lon=\"1e300\"") + trkpt("lat=\"46\" lon=\"15\"") + "</trkseg></trk>"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log,
              "Warning : Track point at latitude 91, longitude 15 lies outside the projection; skipped\n"
              "Warning : Track point at latitude -90.5, longitude 15 lies outside the projection; skipped\n"
              "Warning : Track point at latitude 46, longitude 1e300 lies outside the projection; skipped\n");
    ASSERT_EQ(p.track->getNumPoints(), 1u);
    EXPECT_NEAR(p.track->begin()->x(), at15_46.x, cm);
    EXPECT_NEAR(p.track->begin()->y(), at15_46.y, cm);
}

// a.gpx holds two segments and, after a waypoint, a second trk; b.gpx and c.gpx follow. The five
// latitudes must come out as 45, 46, 47, 44, 43, so the waypoint adds nothing and each file
// appends.
TEST(GpsTrack, DocumentOrderAcrossTracksAndFiles) {
    const auto point = [](int lat) { return trkpt("lat=\"" + std::to_string(lat) + "\" lon=\"15\""); };
    TempDir dir;
    writeFile(dir.file("a.gpx"),
              gpx("<trk><trkseg>" + point(45) + "</trkseg><trkseg>" + point(46) +
                  "</trkseg></trk><wpt lat=\"1\" lon=\"1\"/><trk><trkseg>" + point(47) + "</trkseg></trk>"));
    writeFile(dir.file("b.gpx"), gpx("<trk><omvispeed>2</omvispeed><trkseg>" + point(44) + "</trkseg></trk>"));
    writeFile(dir.file("c.gpx"), gpx("<trk><trkseg>" + point(43) + "</trkseg></trk>"));
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    ASSERT_TRUE(track->parseGpx(dir.file("a.gpx")));
    ASSERT_TRUE(track->parseGpx(std::string(dir.file("b.gpx"))));
    // b.gpx sets speed 2; c.gpx has no omvispeed and the speed goes back to NaN, so each parse
    // resets it rather than keeping the last value.
    EXPECT_EQ(track->getSpeed(), 2.0f);
    ASSERT_TRUE(track->parseGpx(dir.file("c.gpx")));
    EXPECT_TRUE(std::isnan(track->getSpeed()));

    const std::vector<osg::Vec3f> pts = pointsOf(*track);
    const int lats[] = {45, 46, 47, 44, 43};
    ASSERT_EQ(pts.size(), 5u);
    // Only y is compared, the coordinate the test uses to tell the latitudes apart.
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i].y(), Coords::WGS84(15, lats[i]).toGaussKr().y, cm);
}

// A root that is not gpx and a truncated file both make parseGpx return false, and the point added
// by hand beforehand must survive both.
TEST(GpsTrack, FilesThatAreNotGpxKeepPoints) {
    TempDir dir;
    writeFile(dir.file("other.xml"), "<kml><trk><trkseg><trkpt lat=\"46\" lon=\"15\"/></trkseg></trk></kml>");
    writeFile(dir.file("broken.gpx"), "<gpx><trk>");
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    track->addPoint(osg::Vec3f(1, 2, 3));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(track->parseGpx(dir.file("other.xml")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning : root node is not gpx\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(track->parseGpx(dir.file("broken.gpx")));
    const std::string err = testing::internal::GetCapturedStderr();
    // Searched rather than compared, because the parser can print its own line-numbered errors
    // before this summary line.
    EXPECT_NE(err.find("ERROR : error parsing " + dir.file("broken.gpx") + "\n"), std::string::npos) << err;
    EXPECT_EQ(track->getNumPoints(), 1u);
}

// A start track that cannot be read names the file in every line, and what the parser found at which line.
TEST(GpsTrack, ParseErrorsNameTheFile) {
    TempDir dir;
    writeFile(dir.file("cut.gpx"), gpx("<trk><trkseg>" + trkpt("lat=\"46\" lon=\"15\"") + "</trkseg>\n<trk>"));
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(track->parseGpx(dir.file("cut.gpx")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : Document '" + dir.file("cut.gpx") +
                  "', line 3: Opening and ending tag mismatch: trk line 3 and gpx\n"
                  "ERROR : error parsing " +
                  dir.file("cut.gpx") + "\n");
    // The complete first trkpt is not kept: a file that fails to parse adds no points.
    EXPECT_EQ(track->getNumPoints(), 0u);
}

// The track is read as a stream; an external entity is still neither fetched nor substituted.
TEST(GpsTrack, ExternalEntitiesStayOut) {
    // height.txt holds 1234, so an entity that was actually fetched and substituted would show as
    // that elevation; parsing must still succeed.
    TempDir dir;
    writeFile(dir.file("height.txt"), "1234");
    const Parsed p = parseText("<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY e SYSTEM \"" + dir.file("height.txt") +
                               "\">]>\n<gpx><trk><trkseg>" + trkpt("lat=\"46\" lon=\"15\"", "<ele>&e;</ele>") +
                               "</trkseg></trk></gpx>\n");
    ASSERT_TRUE(p.ok) << p.log;
    ASSERT_EQ(p.track->getNumPoints(), 1u);
    EXPECT_NE(p.track->begin()->z(), 1234.0f);
}

// The GUI toolkit may select a locale with a decimal comma; documents still use the point.
TEST(GpsTrack, NumbersReadWithDecimalPointInAnyLocale) {
    // Null when the system has no such locale, in which case the test is skipped.
    const locale_t comma = commaDecimalLocale();
    if (!comma) GTEST_SKIP() << "no decimal-comma locale on this system";
    // uselocale changes only this thread's locale and returns the previous one. That one is
    // restored before any check, so a failing ASSERT cannot leave the comma locale active for
    // later tests.
    const locale_t previous = uselocale(comma);
    const Parsed p = parseText(gpx("<trk><omvispeed>12.5</omvispeed><trkseg>" +
                                   trkpt("lat=\"46.0\" lon=\"15.0\"", "<ele>312.5</ele>") + "</trkseg></trk>"));
    uselocale(previous);
    EXPECT_EQ(p.track->getSpeed(), 12.5f);
    ASSERT_EQ(p.track->getNumPoints(), 1u);
    EXPECT_NEAR(p.track->begin()->x(), at15_46.x, cm);
    EXPECT_EQ(p.track->begin()->z(), 312.5f);
}

// A track that has never parsed has NaN speed; addPoint with a GaussKr stores x and y as given and
// z as NaN, and clear drops the point.
TEST(GpsTrack, PointsAddedByHand) {
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    EXPECT_TRUE(std::isnan(track->getSpeed()));
    EXPECT_STREQ(track->getTypeName(), "GpsTrack");
    track->addPoint(Coords::GaussKr(500000, 80000));
    ASSERT_EQ(track->getNumPoints(), 1u);
    EXPECT_EQ(track->begin()->x(), 500000.0f);
    EXPECT_EQ(track->begin()->y(), 80000.0f);
    EXPECT_TRUE(std::isnan(track->begin()->z()));
    track->clear();
    EXPECT_EQ(track->getNumPoints(), 0u);
}

// One large entity referenced many times would cost gigabytes to read: the file is refused at once.
TEST(GpsTrack, EntityBombIsRefused) {
    // 50000 references to a 50000-character entity would expand to 2.5 billion characters; the log
    // is searched because the message begins with the file name.
    std::string points;
    for (int i = 0; i < 50000; ++i) points += trkpt("lat=\"46\" lon=\"15\"", "<ele>&e;</ele>");
    const Parsed p = parseText("<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY e \"" + std::string(50000, '1') +
                               "\">]>\n<gpx><trk><trkseg>" + points + "</trkseg></trk></gpx>\n");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.track->getNumPoints(), 0u);
    EXPECT_NE(p.log.find("' refused: its entities expand to more than"), std::string::npos) << p.log.substr(0, 300);
}
