/*
 * Checks the text point reader: parsePointLine classifies the bytes between two pointers as a
 * point, a blank or a bad line and takes its first three numbers, and PointFileReader pulls points
 * from a FILE one at a time while counting bad lines, keeping the first ones' numbers and wording
 * a report. readAll drives a reader over an in-memory FILE to its end and gathers everything it
 * exposes, so the reader tests compare whole results.
 */
#include "omvilib/formats/pointfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/comma_locale.h"

namespace {

// Expected for values beyond float range, such as 1e39, and for the word inf.
constexpr float inf = std::numeric_limits<float>::infinity();

struct Point {
    float x, y, z;
};

struct ReadResult {
    std::vector<Point> points;
    std::vector<int64_t> firstBad;
    int64_t badCount = 0;
    std::string report;
    bool readError = false;
};

// Reads until next returns false, then collects the bad-line state; the report is worded for a
// file named pts.xyz.
ReadResult readAll(const std::string& bytes) {
    ReadResult r;
    // fmemopen reads the string's own buffer, so bytes must outlive f; fclose is the deleter that
    // closes it.
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r"), fclose);
    // fmemopen may refuse a zero-length buffer, so an empty input reads /dev/null instead, which
    // is at end of file at once.
    if (bytes.empty()) f.reset(fopen("/dev/null", "r"));
    PointFileReader reader(f.get());
    Point p;
    while (reader.next(p.x, p.y, p.z)) r.points.push_back(p);
    r.firstBad = reader.firstBadLines();
    r.badCount = reader.badLineCount();
    r.report = reader.badLinesReport("pts.xyz");
    r.readError = reader.readError();
    return r;
}

// Columns after the third are ignored, values beyond float range become infinite and 1e-60
// underflows to 0, while commas, hex, trailing letters, doubled or lone signs and a leading '#'
// all make a line bad.
TEST(PointLine, FirstThreeNumbersOfALine) {
    const struct {
        const char* line;
        PointLine want;
        float x, y, z;
    } cases[] = {
        {"1 2 3", PointLine::Point, 1, 2, 3},
        {"  460000.5\t100000.25   301.75  ", PointLine::Point, 460000.5f, 100000.25f, 301.75f},
        {"1 2 3 17", PointLine::Point, 1, 2, 3},                 // intensity
        {"1 2 3 128 64 255 ground", PointLine::Point, 1, 2, 3},  // colour and class
        {"+1 -2 3e2\r", PointLine::Point, 1, -2, 300},
        {"1 2 1e39", PointLine::Point, 1, 2, inf},
        {"1 2 -1e400", PointLine::Point, 1, 2, -inf},
        {"1 2 1e-60", PointLine::Point, 1, 2, 0},
        {"1 2 inf", PointLine::Point, 1, 2, inf},
        {"", PointLine::Blank, 0, 0, 0},
        {" \t\r", PointLine::Blank, 0, 0, 0},
        {"1 2", PointLine::Bad, 0, 0, 0},
        {"x y z", PointLine::Bad, 0, 0, 0},
        {"1,2,3", PointLine::Bad, 0, 0, 0},
        {"1 2 3abc", PointLine::Bad, 0, 0, 0},
        {"1 2 0x10", PointLine::Bad, 0, 0, 0},
        {"1 2 +-3", PointLine::Bad, 0, 0, 0},
        {"1 2 +", PointLine::Bad, 0, 0, 0},
        {"# comment 1 2 3", PointLine::Bad, 0, 0, 0},
    };
    for (const auto& c : cases) {
        float x = 0, y = 0, z = 0;
        EXPECT_EQ(parsePointLine(c.line, c.line + strlen(c.line), x, y, z), c.want) << c.line;
        // Coordinates are only compared for lines that must parse as points.
        if (c.want == PointLine::Point) {
            EXPECT_EQ(x, c.x) << c.line;
            EXPECT_EQ(y, c.y) << c.line;
            EXPECT_EQ(z, c.z) << c.line;
        }
    }
}

// NaN is accepted as a number, so the line counts as a point, not as bad.
TEST(PointLine, NanIsReadAsANumber) {
    float x = 0, y = 0, z = 0;
    const char line[] = "1 nan 3";
    ASSERT_EQ(parsePointLine(line, line + strlen(line), x, y, z), PointLine::Point);
    EXPECT_TRUE(std::isnan(y));
}

// The line ends where the caller says, whatever follows in memory.
TEST(PointLine, StopsAtTheGivenEnd) {
    const char bytes[] = "1 2 34 5";
    float x = 0, y = 0, z = 0;
    // bytes + 5 ends after "1 2 3", so the 4 next in memory must not join z; bytes + 3 leaves "1
    // 2", two numbers, which is bad.
    ASSERT_EQ(parsePointLine(bytes, bytes + 5, x, y, z), PointLine::Point);
    EXPECT_EQ(z, 3.0f);
    EXPECT_EQ(parsePointLine(bytes, bytes + 3, x, y, z), PointLine::Bad);
}

// Parsing must not follow the thread's locale: with a decimal-comma locale set by uselocale, "1.5"
// must still read as 1.5.
TEST(PointLine, DecimalPointWhateverTheLocale) {
    const locale_t comma = commaDecimalLocale();
    // Skipped where no decimal-comma locale is installed.
    if (comma == static_cast<locale_t>(0)) GTEST_SKIP() << "no locale with a decimal comma";
    const locale_t previous = uselocale(comma);
    float x = 0, y = 0, z = 0;
    const char line[] = "1.5 2.25 1e39";
    const PointLine got = parsePointLine(line, line + strlen(line), x, y, z);
    // The old locale is restored before any ASSERT can return early and leave the comma locale
    // active for later tests.
    uselocale(previous);
    ASSERT_EQ(got, PointLine::Point);
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ(y, 2.25f);
    EXPECT_EQ(z, inf);
}

// Bad line numbers start at 1 and count blank lines too; a header line is just a bad line, and a
// last line needs no line feed.
TEST(PointFileReader, OnePointPerLine) {
    const struct {
        const char* name;
        std::string bytes;
        size_t points;
        std::vector<int64_t> bad;
    } cases[] = {
        {"plain", "1 2 3\n4 5 6\n", 2, {}},
        {"four columns are not read across lines", "1 2 3 9\n4 5 6 9\n7 8 9 9\n", 3, {}},
        {"bad lines mid-file", "1 2 3\n4 5\nx y z\n7 8 9\n", 2, {2, 3}},
        {"blank lines and CRLF", "\r\n1 2 3\r\n\r\n  \n4 5 6\r\n", 2, {}},
        {"last line without a line feed", "1 2 3\n4 5 6", 2, {}},
        {"cut-off last line", "1 2 3\n4 5", 1, {2}},
        {"header line", "x y z\n1 2 3\n", 1, {1}},
        {"empty", "", 0, {}},
    };
    for (const auto& c : cases) {
        const ReadResult r = readAll(c.bytes);
        EXPECT_EQ(r.points.size(), c.points) << c.name;
        EXPECT_EQ(r.firstBad, c.bad) << c.name;
        EXPECT_FALSE(r.readError) << c.name;
    }
    // The fourth column must not spill into the next point: the second point is exactly 4, 5, 6.
    const ReadResult r = readAll("1 2 3 9\n4 5 6 9\n");
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_EQ(r.points[1].x, 4.0f);
    EXPECT_EQ(r.points[1].y, 5.0f);
    EXPECT_EQ(r.points[1].z, 6.0f);
}

// The report switches between singular and plural wording and lists at most five line numbers,
// then "...".
TEST(PointFileReader, ReportNamesTheFirstFewBadLines) {
    const struct {
        std::string bytes;
        std::string report;
    } cases[] = {
        {"1 2 3\n", ""},
        {"1 2 3\nbad\n", "Skipped 1 line of pts.xyz that is not a point \"x y height\" (line 2)."},
        {"a\n1 2 3\nb\n", "Skipped 2 lines of pts.xyz that are not points \"x y height\" (lines 1, 3)."},
        {"a\nb\nc\nd\ne\nf\ng\n1 2 3\n",
         "Skipped 7 lines of pts.xyz that are not points \"x y height\" (lines 1, 2, 3, 4, 5, ...)."},
    };
    for (const auto& c : cases) {
        const ReadResult r = readAll(c.bytes);
        EXPECT_EQ(r.report, c.report);
    }
    // The count keeps all seven bad lines even though the report names only five.
    EXPECT_EQ(readAll("a\nb\nc\nd\ne\nf\ng\n").badCount, 7);
}

// Lines that straddle the reader's chunks are read whole; one longer than a chunk is a bad line.
TEST(PointFileReader, LinesAcrossChunks) {
    // Over 3 MiB of short lines, so lines fall across the reader's chunk boundaries, followed by a
    // 2 MiB line of digits and a last line without a line feed.
    std::string many;
    int lines = 0;
    while (many.size() < (3u << 20)) {
        many += std::to_string(100000 + lines) + ".125 " + std::to_string(lines) + " 7.5\n";
        ++lines;
    }
    // 2u << 20 is 2,097,152 digits on one line: it must count as bad, and the "1 2 3" after it
    // must still be read.
    many += std::string(2u << 20, '9') + "\n" + "1 2 3";
    const ReadResult r = readAll(many);
    ASSERT_EQ(r.points.size(), size_t(lines) + 1);
    for (int i = 0; i < lines; ++i) {
        // x is at most a few hundred thousand plus 0.125, which a float holds exactly, so exact
        // comparison is fair.
        ASSERT_EQ(r.points[i].x, 100000 + i + 0.125f) << i;
        ASSERT_EQ(r.points[i].y, float(i)) << i;
        ASSERT_EQ(r.points[i].z, 7.5f) << i;
    }
    EXPECT_EQ(r.points.back().z, 3.0f);
    // lines + 1 because line numbers start at 1 and the long line follows the lines generated
    // ones.
    EXPECT_EQ(r.firstBad, std::vector<int64_t>{lines + 1});
}

}  // namespace
