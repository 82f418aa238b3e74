#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "omvilib/formats/utfdecoder.h"

// Passes the bytes of an XML document on to a parser, dropping the attributes of a start tag past a bound: the
// parser checks duplicate attributes pairwise, so one tag with tens of thousands of them would hold it for
// seconds. Markup is recognised byte by byte, which holds for ASCII-compatible encodings: a document in UTF-16 or
// UTF-32 (told by its byte order mark or its first character, '<') is decoded and passed on in UTF-8, and a document
// in any other encoding is marked unsupported. Any thread; one filter per document.
class XmlAttributeFilter {
public:
    static constexpr unsigned maxAttributes = 256;

    // Appends the filtered bytes of the document's next piece to out.
    void feed(const char* data, size_t size, std::string& out);
    // Appends what the end of the document gives: the bytes held while its encoding was not known yet, and the
    // mark of text cut off in its encoding.
    void finish(std::string& out);

    // Whether some tag had attributes past the bound.
    bool hasDropped() const { return dropped; }
    // Whether the document's first bytes or its declaration name an encoding whose markup is not plain ASCII.
    bool isUnsupportedEncoding() const { return unsupported; }
    // Whether the document is passed on decoded to UTF-8: its parser must then ignore the encoding that its
    // declaration names (XML_PARSE_IGNORE_ENC).
    bool isDecoded() const { return decoder.has_value(); }
    // Whether the document declares entities: a parser that keeps them reads their text, which may hold tags with
    // any number of attributes, where they are referred to, past this filter.
    bool declaresEntities() const { return entities; }

private:
    enum State {
        TEXT,
        MARKUP,
        START_TAG,
        TAG_VALUE,
        END_TAG,
        COMMENT,
        CDATA,
        PI,
        DECL,
        DECL_VALUE,
        SUBSET,
        SUBSET_VALUE
    };

    // Tells the document's encoding from its first bytes, held in head, and passes them on.
    void detectEncoding(std::string& out);
    // Decodes a piece of a UTF-16 or UTF-32 document, then filters it.
    void pass(const char* data, size_t size, std::string& out);
    void filter(const char* data, size_t size, std::string& out);
    // Handles one byte in the current state; appends what passes to out.
    void step(char c, std::string& out);
    // Decides what the markup after '<' is once enough of it is known.
    void classifyMarkup(char c, std::string& out);
    void inStartTag(char c, std::string& out);
    void checkDeclaration();
    bool dropping() const { return attributes >= maxAttributes; }

    State state = TEXT;
    State afterMarkup = TEXT;  // where comments and instructions return to: text or the internal subset
    std::string markup;        // the bytes after '<' while its kind is not known yet
    std::string declaration;   // the document's leading processing instruction, for its encoding
    char quote = 0;
    unsigned attributes = 0;
    unsigned run = 0;        // dashes, brackets or question marks just seen, for the ends of markup
    bool slashHeld = false;  // a '/' of a tag whose attributes are being dropped, kept for its '>'
    bool inDeclaration = false;
    std::string head;  // the first bytes while the encoding is not known
    bool detected = false;
    std::optional<UtfDecoder> decoder;
    bool dropped = false;
    bool unsupported = false;
    bool entities = false;
    size_t position = 0;
};
