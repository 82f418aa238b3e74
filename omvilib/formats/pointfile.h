#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Point files of scanned terrain: text of one point per line, whose first three numbers are x, y and the height
// (Gauss-Krueger metres); anything after them on the line (intensity, colour, class) is ignored. A line that does
// not begin with three numbers is counted as bad and skipped; blank lines are neither points nor bad.

enum class PointLine { Point, Blank, Bad };

// Reads one line, given without its line feed. Numbers are read as in the "C" locale whatever the process
// locale is; a number beyond the float range reads as an infinity of its sign.
PointLine parsePointLine(const char* begin, const char* end, float& x, float& y, float& z);

// Reads the points of a stdio stream line by line, counting and remembering the bad lines.
class PointFileReader {
public:
    // The bad lines whose numbers are remembered for the report.
    static constexpr size_t reportedBadLines = 5;

    // The stream stays the caller's; it is read from where it stands.
    explicit PointFileReader(FILE* file);

    // The next point; false at the end of the stream or after a read error.
    bool next(float& x, float& y, float& z);
    // The stream failed (not merely ended).
    bool readError() const { return failed; }

    // Line numbers count from 1, as an editor shows them.
    int64_t badLineCount() const { return badLines; }
    const std::vector<int64_t>& firstBadLines() const { return firstBad; }
    // One line for the operator, e.g. "Skipped 2 lines of pts.xyz that are not points "x y height" (lines 3, 9).",
    // or "" when every line was a point or blank.
    std::string badLinesReport(const std::string& fileName) const;

private:
    bool refill();
    void countBadLine();

    FILE* file;
    std::vector<char> buffer;
    size_t pos = 0;
    size_t end = 0;
    bool atEnd = false;
    bool failed = false;
    bool skippingLongLine = false;
    int64_t lineNumber = 0;
    int64_t badLines = 0;
    std::vector<int64_t> firstBad;
};
