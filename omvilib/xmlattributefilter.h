#pragma once

#include <cstddef>
#include <string>

// Passes the bytes of an XML document on to a parser, dropping the attributes of a start tag past a bound: the
// parser checks duplicate attributes pairwise, so one tag with tens of thousands of them would hold it for
// seconds. Markup is recognised byte by byte, which holds for ASCII-compatible encodings only; a document in any
// other encoding is marked unsupported. Any thread; one filter per document.
class XmlAttributeFilter {
public:
    static constexpr unsigned maxAttributes = 256;

    // Appends the filtered bytes of the document's next piece to out.
    void feed(const char* data, size_t size, std::string& out);

    // Whether some tag had attributes past the bound.
    bool hasDropped() const { return dropped; }
    // Whether the document's first bytes or its declaration name an encoding whose markup is not plain ASCII.
    bool isUnsupportedEncoding() const { return unsupported; }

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

    // Handles one byte in the current state; appends what passes to out.
    void step(char c, std::string& out);
    // Decides what the markup after '<' is once enough of it is known.
    void classifyMarkup(char c, std::string& out);
    void inStartTag(char c, std::string& out);
    void checkFirstBytes(unsigned char c);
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
    unsigned char lead = 0;  // the document's first byte
    bool dropped = false;
    bool unsupported = false;
    size_t position = 0;
};
