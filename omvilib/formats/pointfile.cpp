#include "omvilib/formats/pointfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "omvilib/base/xmlparser.h"

namespace {

// Read at once; a line longer than this is not a point and is skipped unread.
constexpr size_t chunkSize = 1 << 20;
// The buffer starts smaller and doubles for a longer line: a reader per small file stays cheap.
constexpr size_t firstChunkSize = 1 << 16;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// from_chars leaves the value unset when it does not fit; the C library tells overflow from underflow.
float outOfRange(const char* begin, const char* end) {
    const std::string text(begin, end);
    const double v = parseDoubleC(text.c_str(), nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    if (std::fabs(v) > std::numeric_limits<float>::max()) return v < 0 ? -inf : inf;
    return static_cast<float>(v);
}

// One number at p, which must be followed by a blank or the end of the line; p moves past it.
bool readNumber(const char*& p, const char* end, float& value) {
    const char* start = p;
    // from_chars takes no plus sign, the C library's "%f" does.
    if (*start == '+' && end - start > 1 && start[1] != '-') ++start;
    const auto [stop, ec] = std::from_chars(start, end, value);
    if (ec == std::errc::invalid_argument || (stop != end && !isBlank(*stop))) return false;
    if (ec == std::errc::result_out_of_range) value = outOfRange(start, stop);
    p = stop;
    return true;
}

}  // namespace

PointLine parsePointLine(const char* begin, const char* end, float& x, float& y, float& z) {
    float* const values[] = {&x, &y, &z};
    const char* p = begin;
    for (size_t i = 0; i < 3; ++i) {
        while (p != end && isBlank(*p)) ++p;
        if (p == end) return i == 0 ? PointLine::Blank : PointLine::Bad;
        if (!readNumber(p, end, *values[i])) return PointLine::Bad;
    }
    return PointLine::Point;
}

PointFileReader::PointFileReader(FILE* file) : file(file), buffer(firstChunkSize) {}

bool PointFileReader::refill() {
    if (atEnd) return false;
    if (pos > 0) {
        std::memmove(buffer.data(), buffer.data() + pos, end - pos);
        end -= pos;
        pos = 0;
    }
    const size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
    if (got == 0) {
        atEnd = true;
        failed = std::ferror(file) != 0;
    }
    end += got;
    return got > 0;
}

void PointFileReader::countBadLine() {
    ++badLines;
    if (firstBad.size() < reportedBadLines) firstBad.push_back(lineNumber);
}

bool PointFileReader::next(float& x, float& y, float& z) {
    for (;;) {
        const char* base = buffer.data();
        const char* feed = static_cast<const char*>(std::memchr(base + pos, '\n', end - pos));
        if (skippingLongLine) {
            skippingLongLine = feed == nullptr;
            if (feed) {
                pos = static_cast<size_t>(feed - base) + 1;
            } else {
                pos = end = 0;
                if (!refill()) return false;
            }
            continue;
        }
        size_t lineEnd = end;
        if (feed) {
            lineEnd = static_cast<size_t>(feed - base);
        } else if (!atEnd) {
            if (pos == 0 && end == buffer.size() && buffer.size() < chunkSize) {
                buffer.resize(std::min(2 * buffer.size(), chunkSize));
            } else if (pos == 0 && end == buffer.size()) {
                ++lineNumber;
                countBadLine();
                skippingLongLine = true;
                pos = end = 0;
            }
            refill();
            continue;
        } else if (pos == end) {
            return false;
        }
        // A last line without its line feed counts as a line.
        const size_t lineStart = pos;
        pos = feed ? lineEnd + 1 : lineEnd;
        ++lineNumber;
        switch (parsePointLine(base + lineStart, base + lineEnd, x, y, z)) {
            case PointLine::Point:
                return true;
            case PointLine::Bad:
                countBadLine();
                break;
            case PointLine::Blank:
                break;
        }
    }
}

std::string PointFileReader::badLinesReport(const std::string& fileName) const {
    if (badLines == 0) return "";
    const bool one = badLines == 1;
    std::string text = "Skipped " + std::to_string(badLines) + (one ? " line of " : " lines of ") + fileName +
                       (one ? " that is not a point" : " that are not points") + " \"x y height\" (line" +
                       (one ? " " : "s ");
    for (size_t i = 0; i < firstBad.size(); ++i) text += (i ? ", " : "") + std::to_string(firstBad[i]);
    if (badLines > static_cast<int64_t>(firstBad.size())) text += ", ...";
    return text + ").";
}
