/*
 * Copies an XML byte stream to an output string, cutting start-tag content once dropping() holds,
 * and flags encodings that cannot be read byte by byte. feed() passes each byte through a state
 * machine whose state lives in members, so a document may arrive in chunks split at any byte.
 * Text, end tags, comments, CDATA, processing instructions and declarations with their internal
 * subsets are copied unchanged; only start tags are filtered.
 */
#include "xmlattributefilter.h"

#include <cctype>
#include <cstring>

namespace {

constexpr size_t maxDeclarationLength = 256;
// A declaration may be preceded by a UTF-8 byte order mark.
constexpr size_t declarationStart = 5;

const char* const commentOpen = "!--";
const char* const cdataOpen = "![CDATA[";

bool isQuote(char c) { return c == '"' || c == '\''; }

// True only when text is shorter than of and matches its start, so a full match is not a prefix.
bool isProperPrefix(const std::string& text, const char* of) {
    return text.size() < strlen(of) && strncmp(text.c_str(), of, text.size()) == 0;
}

// Encodings in which every byte below 0x80 is the ASCII character, so that markup reads byte by byte.
bool isAsciiCompatible(std::string name) {
    // Names are uppercased and matched by prefix, so "latin1" matches LATIN and "windows-1252"
    // matches WINDOWS-125.
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    static const char* const prefixes[] = {"UTF-8",    "UTF8",      "US-ASCII",    "ASCII", "ISO-8859-",
                                           "ISO8859-", "ISO_8859-", "WINDOWS-125", "CP125", "LATIN"};
    for (const char* prefix : prefixes) {
        if (name.compare(0, strlen(prefix), prefix) == 0) return true;
    }
    return false;
}

}  // namespace

void XmlAttributeFilter::feed(const char* data, size_t size, std::string& out) {
    out.reserve(out.size() + size);
    for (size_t i = 0; i < size; ++i) {
        // The check sees the byte's index before position grows, so the first byte has index 0.
        checkFirstBytes(static_cast<unsigned char>(data[i]));
        ++position;
        step(data[i], out);
    }
}

void XmlAttributeFilter::checkFirstBytes(unsigned char c) {
    if (position >= 4) return;
    // UTF-16 and UTF-32 show a zero byte or a byte order mark this early, EBCDIC its own "<?".
    if (c == 0) unsupported = true;
    if (position == 0) lead = c;
    if (position == 1 && ((lead == 0xFE && c == 0xFF) || (lead == 0xFF && c == 0xFE) || (lead == 0x4C && c == 0x6F)))
        unsupported = true;
}

void XmlAttributeFilter::checkDeclaration() {
    const size_t at = declaration.find("encoding");
    // A PI that is not an xml declaration, or that names no quoted encoding, leaves the flag
    // alone.
    if (declaration.compare(0, 3, "xml") != 0 || at == std::string::npos) return;
    size_t p = declaration.find_first_not_of(" \t\r\n=", at + strlen("encoding"));
    if (p == std::string::npos || !isQuote(declaration[p])) return;
    const size_t end = declaration.find(declaration[p], p + 1);
    if (end == std::string::npos) return;
    // For example, encoding="UTF-16" matches no prefix and sets unsupported, while
    // encoding='utf-8' passes.
    if (!isAsciiCompatible(declaration.substr(p + 1, end - p - 1))) unsupported = true;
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
            // run counts closing characters just before this byte, so "-->" ends a comment after
            // two dashes; a comment returns to where it began, which may be the internal subset.
            if (c == '>' && run >= 2) state = state == COMMENT ? afterMarkup : TEXT;
            run = c == closing ? run + 1 : 0;
            break;
        }
        case PI:
            out += c;
            if (inDeclaration && declaration.size() < maxDeclarationLength) declaration += c;
            if (c == '>' && run > 0) {
                if (inDeclaration) checkDeclaration();
                inDeclaration = false;
                state = afterMarkup;
            }
            // run is 1 only when the previous byte was '?', so the instruction ends at "?>".
            run = c == '?';
            break;
        case DECL:
        case SUBSET:
            out += c;
            // Quoted literals are tracked so that '>', '[' or ']' inside them end neither the
            // declaration nor the subset.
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
        // Only a PI in text near the start counts as the declaration: without a byte order mark
        // the '?' of "<?xml" is byte 2, and after a three-byte mark it is byte 5.
        inDeclaration = inText && position <= declarationStart;
        declaration.clear();
    } else if (markup == commentOpen || (inText && markup == cdataOpen)) {
        state = markup == commentOpen ? COMMENT : CDATA;
        run = 0;
    } else if (isProperPrefix(markup, commentOpen) || isProperPrefix(markup, cdataOpen)) {
        // not known yet
    } else {
        // A start tag or a declaration: this byte is its first one and is handled as such.
        if (markup[0] == '!' || !inText) {
            state = inText ? DECL : SUBSET;
        } else {
            state = START_TAG;
            attributes = 0;
            slashHeld = false;
        }
        // The byte is not appended here, since the new state writes it itself.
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
        // The value's bytes are not copied in TAG_VALUE while dropping() holds; its closing quote
        // returns to START_TAG and counts one more attribute.
        dropped = true;
        slashHeld = false;
    } else if (c == '>') {
        // A '/' just before '>' is written back, so an empty element such as <a b="1"/> stays
        // empty after its content is cut.
        out += slashHeld ? "/>" : ">";
        state = TEXT;
    } else {
        slashHeld = c == '/';
    }
}
