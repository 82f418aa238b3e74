/*
 * Passes an XML document on while filtering it. feed holds the first four bytes in head until
 * detectEncoding picks a UtfDecoder or marks the document unsupported. After that, every piece
 * goes through pass, which decodes when needed, to filter, which counts bytes in position and runs
 * step on each. step is a state machine over text, tags, comments, CDATA, instructions and the
 * DOCTYPE with its subset; classifyMarkup settles what follows '<', and inStartTag drops
 * attributes past maxAttributes. finish must come last, to flush a head shorter than four bytes
 * and the decoder's end.
 */
#include "omvilib/formats/xmlattributefilter.h"

#include <cctype>
#include <cstring>
#include <optional>

namespace {

constexpr size_t maxDeclarationLength = 256;
// The bytes that tell a document's encoding: a byte order mark, or the first character '<' in its encoding.
constexpr size_t encodingMarkLength = 4;
// A declaration may be preceded by a UTF-8 byte order mark.
constexpr size_t declarationStart = 5;

const char* const commentOpen = "!--";
const char* const cdataOpen = "![CDATA[";
const char* const entityOpen = "!ENTITY";

bool isQuote(char c) { return c == '"' || c == '\''; }

bool isProperPrefix(const std::string& text, const char* of) {
    return text.size() < strlen(of) && strncmp(text.c_str(), of, text.size()) == 0;
}

// Encodings in which every byte below 0x80 is the ASCII character, so that markup reads byte by byte.
bool isAsciiCompatible(std::string name) {
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    static const char* const prefixes[] = {"UTF-8",    "UTF8",      "US-ASCII",    "ASCII", "ISO-8859-",
                                           "ISO8859-", "ISO_8859-", "WINDOWS-125", "CP125", "LATIN"};
    for (const char* prefix : prefixes) {
        if (name.compare(0, strlen(prefix), prefix) == 0) return true;
    }
    return false;
}

// The encoding that decodes the document from its first bytes; none for bytes passed on as they are.
std::optional<UtfDecoder::Encoding> wideEncoding(const std::string& first) {
    static const struct {
        const char* bytes;
        size_t length;
        UtfDecoder::Encoding encoding;
    } marks[] = {
        // UTF-32 first: its little-endian mark begins as UTF-16's does.
        {"\0\0\xfe\xff", 4, UtfDecoder::UTF32BE}, {"\xff\xfe\0\0", 4, UtfDecoder::UTF32LE},
        {"\0\0\0<", 4, UtfDecoder::UTF32BE},      {"<\0\0\0", 4, UtfDecoder::UTF32LE},
        {"\xfe\xff", 2, UtfDecoder::UTF16BE},     {"\xff\xfe", 2, UtfDecoder::UTF16LE},
        {"\0<", 2, UtfDecoder::UTF16BE},          {"<\0", 2, UtfDecoder::UTF16LE},
    };
    for (const auto& mark : marks) {
        // Lengths are explicit because the marks hold zero bytes; a head shorter than a mark never
        // equals it, so a two-byte document can still match a two-byte mark.
        if (first.compare(0, mark.length, mark.bytes, mark.length) == 0) return mark.encoding;
    }
    return std::nullopt;
}

}  // namespace

void XmlAttributeFilter::feed(const char* data, size_t size, std::string& out) {
    if (detected) return pass(data, size, out);
    head.append(data, size);
    // Until four bytes are in, nothing is passed on: a first piece of 2 bytes and a second of 3
    // give one detection on all 5.
    if (head.size() >= encodingMarkLength) detectEncoding(out);
}

void XmlAttributeFilter::finish(std::string& out) {
    if (!detected) detectEncoding(out);
    if (!decoder) return;
    std::string text;
    decoder->finish(text);
    filter(text.data(), text.size(), out);
}

void XmlAttributeFilter::detectEncoding(std::string& out) {
    detected = true;
    const std::string first = std::move(head);
    head.clear();
    if (const std::optional<UtfDecoder::Encoding> encoding = wideEncoding(first)) {
        decoder.emplace(*encoding);
    } else if (first.find('\0') < encodingMarkLength || first.compare(0, 4, "\x4c\x6f\xa7\x94") == 0) {
        // Another encoding with wide characters, or EBCDIC's "<?".
        unsupported = true;
    }
    // The held bytes, mark included, take the same path as later pieces; a document marked
    // unsupported is still passed on.
    pass(first.data(), first.size(), out);
}

void XmlAttributeFilter::pass(const char* data, size_t size, std::string& out) {
    if (!decoder) return filter(data, size, out);
    std::string text;
    decoder->decode(data, size, text);
    filter(text.data(), text.size(), out);
}

void XmlAttributeFilter::filter(const char* data, size_t size, std::string& out) {
    out.reserve(out.size() + size);
    for (size_t i = 0; i < size; ++i) {
        // position counts bytes after decoding, from 1, so a UTF-16 byte order mark counts as its
        // three UTF-8 bytes.
        ++position;
        step(data[i], out);
    }
}

void XmlAttributeFilter::checkDeclaration() {
    const size_t at = declaration.find("encoding");
    // Only an instruction whose target begins with "xml" and holds "encoding", followed past
    // blanks and '=' by a value closed with its own quote, is checked; anything else marks
    // nothing.
    if (declaration.compare(0, 3, "xml") != 0 || at == std::string::npos) return;
    size_t p = declaration.find_first_not_of(" \t\r\n=", at + strlen("encoding"));
    if (p == std::string::npos || !isQuote(declaration[p])) return;
    const size_t end = declaration.find(declaration[p], p + 1);
    if (end == std::string::npos) return;
    // A decoded document's declaration names the encoding it came in, which the parser is told to ignore.
    if (!decoder && !isAsciiCompatible(declaration.substr(p + 1, end - p - 1))) unsupported = true;
}

void XmlAttributeFilter::step(char c, std::string& out) {
    switch (state) {
        case TEXT:
            out += c;
            if (c == '<') {
                state = MARKUP;
                afterMarkup = TEXT;
                markup.clear();
            }
            break;
        case MARKUP:
            classifyMarkup(c, out);
            break;
        case START_TAG:
            inStartTag(c, out);
            break;
        case TAG_VALUE:
            // Values of dropped attributes are not passed on; their closing quote still counts one
            // more attribute.
            if (!dropping()) out += c;
            if (c == quote) {
                state = START_TAG;
                ++attributes;
            }
            break;
        case END_TAG:
            out += c;
            if (c == '>') state = TEXT;
            break;
        case COMMENT:
        case CDATA: {
            out += c;
            const char closing = state == COMMENT ? '-' : ']';
            // run counts the closing bytes just before, so "-->" has run 2 at '>' while "->" has
            // 1; run is updated after the test, so the '>' itself resets it.
            if (c == '>' && run >= 2) state = state == COMMENT ? afterMarkup : TEXT;
            run = c == closing ? run + 1 : 0;
            break;
        }
        case PI:
            out += c;
            // The '?' after '<' was passed on before PI began, so declaration starts at the
            // target, as in "xml version=...", and keeps at most 256 bytes.
            if (inDeclaration && declaration.size() < maxDeclarationLength) declaration += c;
            if (c == '>' && run > 0) {
                if (inDeclaration) checkDeclaration();
                inDeclaration = false;
                state = afterMarkup;
            }
            run = c == '?';
            break;
        case DECL:
        case SUBSET:
            out += c;
            if (isQuote(c)) {
                quote = c;
                state = state == DECL ? DECL_VALUE : SUBSET_VALUE;
            } else if (state == DECL && c == '[') {
                state = SUBSET;
            } else if (state == DECL && c == '>') {
                state = TEXT;
            } else if (state == SUBSET && c == ']') {
                state = DECL;
            } else if (state == SUBSET && c == '<') {
                state = MARKUP;
                afterMarkup = SUBSET;
                markup.clear();
            }
            break;
        case DECL_VALUE:
        case SUBSET_VALUE:
            out += c;
            if (c == quote) state = state == DECL_VALUE ? DECL : SUBSET;
            break;
    }
}

void XmlAttributeFilter::classifyMarkup(char c, std::string& out) {
    markup += c;
    const bool inText = afterMarkup == TEXT;
    if (inText && markup == "/") {
        state = END_TAG;
    } else if (markup == "?") {
        state = PI;
        run = 0;
        // Only an instruction at the document's start is the declaration: "<?xml" puts '?' at
        // position 2, and behind a three-byte UTF-8 byte order mark at 5.
        inDeclaration = inText && position <= declarationStart;
        declaration.clear();
    } else if (markup == commentOpen || (inText && markup == cdataOpen)) {
        state = markup == commentOpen ? COMMENT : CDATA;
        run = 0;
    } else if (isProperPrefix(markup, commentOpen) || isProperPrefix(markup, cdataOpen) ||
               (!inText && isProperPrefix(markup, entityOpen))) {
        // not known yet
    } else if (!inText && markup == entityOpen) {
        entities = true;
        state = SUBSET;
    } else {
        // A start tag or a declaration: this byte is its first one and is handled as such.
        if (markup[0] == '!' || !inText) {
            state = inText ? DECL : SUBSET;
        } else {
            state = START_TAG;
            attributes = 0;
            slashHeld = false;
        }
        // The bytes of markup before c were passed on already; c is handled once, in its new
        // state, so a start tag's first name byte reaches inStartTag.
        step(c, out);
        return;
    }
    out += c;
}

void XmlAttributeFilter::inStartTag(char c, std::string& out) {
    if (!dropping()) {
        out += c;
        if (isQuote(c)) {
            quote = c;
            state = TAG_VALUE;
        } else if (c == '>') {
            state = TEXT;
        }
        return;
    }
    // Past the bound: everything up to the tag's end is dropped, the end itself kept.
    if (isQuote(c)) {
        quote = c;
        state = TAG_VALUE;
        dropped = true;
        slashHeld = false;
    } else if (c == '>') {
        // Past the bound, the rest of the tag is dropped, names, blanks and values alike, so the
        // 256th value's closing quote is followed directly by ">", or by "/>" when '/' was the
        // last byte before '>'.
        out += slashHeld ? "/>" : ">";
        state = TEXT;
    } else {
        slashHeld = c == '/';
    }
}
