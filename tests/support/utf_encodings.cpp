/*
 * Re-encodes UTF-8 test text as UTF-16 or UTF-32 in either byte order, optionally led by a byte
 * order mark, and names each encoding. The text is first split into code points, then each point
 * is written as one or two units.
 */
#include "utf_encodings.h"

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t byteOrderMark = 0xFEFF;

std::vector<uint32_t> codePoints(const std::string& utf8) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone sets the sequence length and continuation bytes are taken unchecked,
        // so the input must be well-formed UTF-8.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        // For "é" (C3 A9): 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        points.push_back(c);
        i += length;
    }
    return points;
}

void appendUnit(uint32_t unit, size_t size, bool bigEndian, std::string& out) {
    for (size_t b = 0; b < size; ++b) {
        // Unit 0x1234 of size 2 comes out as 12 34 big-endian and 34 12 little-endian.
        const size_t shift = 8 * (bigEndian ? size - 1 - b : b);
        out += static_cast<char>((unit >> shift) & 0xFF);
    }
}

}  // namespace

std::string encodeUtf(const std::string& utf8, UtfDecoder::Encoding encoding, bool withMark) {
    const bool wide = encoding == UtfDecoder::UTF32LE || encoding == UtfDecoder::UTF32BE;
    const bool bigEndian = encoding == UtfDecoder::UTF16BE || encoding == UtfDecoder::UTF32BE;
    std::vector<uint32_t> points = codePoints(utf8);
    // The mark passes through the same encoding as the text, so UTF-16LE output starts FF FE.
    if (withMark) points.insert(points.begin(), byteOrderMark);
    std::string out;
    for (const uint32_t c : points) {
        if (wide) {
            appendUnit(c, 4, bigEndian, out);
        } else if (c >= 0x10000) {
            // A surrogate pair: U+1F600 becomes D83D DE00.
            appendUnit(0xD800 + ((c - 0x10000) >> 10), 2, bigEndian, out);
            appendUnit(0xDC00 + ((c - 0x10000) & 0x3FF), 2, bigEndian, out);
        } else {
            appendUnit(c, 2, bigEndian, out);
        }
    }
    return out;
}

const char* encodingName(UtfDecoder::Encoding encoding) {
    switch (encoding) {
        case UtfDecoder::UTF16LE:
            return "UTF-16LE";
        case UtfDecoder::UTF16BE:
            return "UTF-16BE";
        case UtfDecoder::UTF32LE:
            return "UTF-32LE";
        case UtfDecoder::UTF32BE:
            return "UTF-32BE";
    }
    return "";
}
