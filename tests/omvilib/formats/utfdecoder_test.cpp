#include "omvilib/formats/utfdecoder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf_encodings.h"

namespace {

// The decoded text, fed whole or one byte at a time.
std::string decoded(const std::string& bytes, UtfDecoder::Encoding encoding, bool byteByByte) {
    UtfDecoder decoder(encoding);
    std::string out;
    if (byteByByte) {
        for (char c : bytes) decoder.decode(&c, 1, out);
    } else {
        decoder.decode(bytes.data(), bytes.size(), out);
    }
    decoder.finish(out);
    return out;
}

}  // namespace

// Characters at the edges of each UTF-8 length, and beyond the basic plane, come out as they went in.
TEST(UtfDecoder, EveryEncodingGivesTheUtf8Text) {
    const std::string text = std::string("a\0~", 3) +
                             "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80"
                             "\xf0\x9d\x84\x9e\xf4\x8f\xbf\xbf";
    for (const UtfDecoder::Encoding encoding : wideEncodings) {
        for (const bool withMark : {false, true}) {
            for (const bool byteByByte : {false, true}) {
                EXPECT_EQ(decoded(encodeUtf(text, encoding, withMark), encoding, byteByByte),
                          withMark ? "\xef\xbb\xbf" + text : text)
                    << encodingName(encoding) << withMark << byteByByte;
            }
        }
    }
}

// What is not valid in the encoding ends the text with a byte that is not UTF-8.
TEST(UtfDecoder, InvalidTextEndsInAByteThatIsNotUtf8) {
    const struct {
        const char* what;
        UtfDecoder::Encoding encoding;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"low surrogate first", UtfDecoder::UTF16LE,
         std::string("a\0\x00\xdc"
                     "b\0",
                     6),
         "a\xff"},
        {"two high surrogates", UtfDecoder::UTF16BE, std::string("\xd8\x00\xd8\x00\0b", 6), "\xff"},
        {"high surrogate at the end", UtfDecoder::UTF16LE, std::string("a\0\x00\xd8", 4), "a\xff"},
        {"odd byte at the end", UtfDecoder::UTF16BE, std::string("\0a\0", 3), "a\xff"},
        {"surrogate in UTF-32", UtfDecoder::UTF32BE, std::string("\0\0\xd8\0\0\0\0a", 8), "\xff"},
        {"past U+10FFFF", UtfDecoder::UTF32LE, std::string("a\0\0\0\0\0\x11\0b\0\0\0", 12), "a\xff"},
        {"three bytes of a unit at the end", UtfDecoder::UTF32LE, std::string("a\0\0\0b\0\0", 7), "a\xff"},
    };
    for (const auto& c : cases) {
        for (const bool byteByByte : {false, true})
            EXPECT_EQ(decoded(c.bytes, c.encoding, byteByByte), c.want) << c.what;
    }
}
