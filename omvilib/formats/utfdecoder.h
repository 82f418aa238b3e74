#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes UTF-16 or UTF-32 text, given in pieces that may end anywhere, to UTF-8. Where the text is not valid in its
// encoding (a lone surrogate, a code point past U+10FFFF, a unit cut off at its end) one byte 0xFF stands, which no
// UTF-8 reader accepts, and nothing after it is decoded. Any thread; one per text.
class UtfDecoder {
public:
    enum Encoding { UTF16LE, UTF16BE, UTF32LE, UTF32BE };

    explicit UtfDecoder(Encoding encoding);

    // Appends the UTF-8 of the text's next piece to out.
    void decode(const char* data, size_t size, std::string& out);
    // Ends the text: a unit or surrogate pair left incomplete is invalid.
    void finish(std::string& out);

private:
    void takeUnit(uint32_t unit, std::string& out);
    void fail(std::string& out);

    size_t unitSize;
    bool bigEndian;
    unsigned char unit[4] = {};
    size_t held = 0;  // bytes of the unit read so far
    uint32_t highSurrogate = 0;
    bool failed = false;
};
