/*
 * Turns UTF-16 or UTF-32 bytes into UTF-8 as they arrive. decode gathers bytes in unit until a
 * whole code unit is there, assembles it in the encoding's byte order and hands it to takeUnit,
 * which pairs surrogates and appends through appendUtf8. The first invalid unit goes to fail,
 * whose flag stops every later decode. A text is fed through decode in order and ended with one
 * finish.
 */
#include "omvilib/formats/utfdecoder.h"

namespace {

constexpr uint32_t highSurrogateFirst = 0xD800;
constexpr uint32_t lowSurrogateFirst = 0xDC00;
constexpr uint32_t surrogateEnd = 0xE000;
constexpr uint32_t lastCodePoint = 0x10FFFF;
constexpr uint32_t supplementaryFirst = 0x10000;
constexpr int surrogateBits = 10;

void appendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Example: U+00E9 is below 0x800 and becomes 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

UtfDecoder::UtfDecoder(Encoding encoding)
    : unitSize(encoding == UTF16LE || encoding == UTF16BE ? 2 : 4),
      bigEndian(encoding == UTF16BE || encoding == UTF32BE) {}

void UtfDecoder::decode(const char* data, size_t size, std::string& out) {
    out.reserve(out.size() + size);
    for (size_t i = 0; i < size && !failed; ++i) {
        // held survives between calls, so a unit split across two pieces is completed by the next
        // one.
        unit[held++] = static_cast<unsigned char>(data[i]);
        if (held < unitSize) continue;
        held = 0;
        uint32_t value = 0;
        for (size_t b = 0; b < unitSize; ++b)
            value |= uint32_t(unit[bigEndian ? b : unitSize - 1 - b]) << (8 * (unitSize - 1 - b));
        takeUnit(value, out);
    }
}

void UtfDecoder::finish(std::string& out) {
    if (!failed && (held > 0 || highSurrogate != 0)) fail(out);
}

void UtfDecoder::takeUnit(uint32_t value, std::string& out) {
    const bool high = value >= highSurrogateFirst && value < lowSurrogateFirst;
    const bool low = value >= lowSurrogateFirst && value < surrogateEnd;
    if (unitSize == 4) {
        if (high || low || value > lastCodePoint) return fail(out);
        return appendUtf8(value, out);
    }
    if (highSurrogate != 0) {
        if (!low) return fail(out);
        appendUtf8(
            supplementaryFirst + ((highSurrogate - highSurrogateFirst) << surrogateBits) + (value - lowSurrogateFirst),
            out);
        highSurrogate = 0;
    } else if (high) {
        highSurrogate = value;
    } else if (low) {
        fail(out);
    } else {
        appendUtf8(value, out);
    }
}

void UtfDecoder::fail(std::string& out) {
    out += '\xff';
    failed = true;
}
