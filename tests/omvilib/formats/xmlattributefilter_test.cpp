#include "omvilib/formats/xmlattributefilter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf_encodings.h"

namespace {

std::string attributes(unsigned from, unsigned to) {
    std::string text;
    for (unsigned i = from; i < to; ++i) text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return text;
}

// The filtered document, fed whole or one byte at a time (a chunk may end anywhere).
std::string filtered(const std::string& document, bool byteByByte, XmlAttributeFilter* seen = nullptr) {
    XmlAttributeFilter filter;
    std::string out;
    if (byteByByte) {
        for (char c : document) filter.feed(&c, 1, out);
    } else {
        filter.feed(document.data(), document.size(), out);
    }
    filter.finish(out);
    if (seen) *seen = filter;
    return out;
}

const unsigned bound = XmlAttributeFilter::maxAttributes;

}  // namespace

// Documents within the bound pass byte for byte, whatever markup holds quotes or angle brackets.
TEST(XmlAttributeFilter, DocumentsWithinTheBoundPassUnchanged) {
    const std::string full = "<a" + attributes(0, bound) + "/>";
    const char* const documents[] = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<objects k=\"a>b\" l='\"'><v>1,2</v></objects>",
        "<!-- don't \" <a x='1'> --><r/>",
        "<r><![CDATA[<a b=\"c\" ' > ]]></r>",
        "<!DOCTYPE r [<!ENTITY e \"it's > <\"><!-- \" ' --><?pi ' ?><!ATTLIST r k CDATA 'v'>]><r>&e;</r>",
        "<r>a > b ' \" </r>",
        "\xef\xbb\xbf<r/>",
    };
    for (const std::string document : documents) {
        for (bool byteByByte : {false, true}) {
            XmlAttributeFilter filter;
            EXPECT_EQ(filtered(document, byteByByte, &filter), document) << document;
            EXPECT_FALSE(filter.hasDropped()) << document;
            EXPECT_FALSE(filter.isUnsupportedEncoding()) << document;
        }
    }
    EXPECT_EQ(filtered(full, false), full);
}

// A tag keeps its first attributes and its end; text, other tags and quotes past the tag are untouched.
TEST(XmlAttributeFilter, AttributesPastTheBoundAreDropped) {
    const struct {
        std::string document;
        std::string want;
    } cases[] = {
        {"<a" + attributes(0, 80000) + "/><b k='1'/>", "<a" + attributes(0, bound) + "/><b k='1'/>"},
        {"<a" + attributes(0, bound + 1) + " >t</a>", "<a" + attributes(0, bound) + ">t</a>"},
        {"<a" + attributes(0, bound + 1) + " k=\"/>\" / >", "<a" + attributes(0, bound) + ">"},
        {"<a" + attributes(0, bound + 1) + "><c" + attributes(0, bound + 1) + "/></a>",
         "<a" + attributes(0, bound) + "><c" + attributes(0, bound) + "/></a>"},
    };
    for (const auto& c : cases) {
        for (bool byteByByte : {false, true}) {
            XmlAttributeFilter filter;
            EXPECT_EQ(filtered(c.document, byteByByte, &filter), c.want) << c.want.substr(c.want.size() - 20);
            EXPECT_TRUE(filter.hasDropped());
        }
    }
}

// Markup can be read byte by byte only in ASCII-compatible encodings; others are marked for the caller to refuse.
TEST(XmlAttributeFilter, EncodingsWhoseMarkupIsNotAsciiAreUnsupported) {
    const struct {
        std::string document;
        bool unsupported;
    } cases[] = {
        {"\x4c\x6f\xa7\x94", true},
        {std::string("\0\0<\0", 4), true},
        {"<?xml version='1.0' encoding='UTF-16'?><r/>", true},
        {"<?xml version='1.0' encoding=\"IBM037\"?><r/>", true},
        {"<?xml version='1.0' encoding='utf-8'?><r/>", false},
        {"<?xml version='1.0' encoding = 'windows-1250' ?><r/>", false},
        {"<?xml version='1.0'?><r/>", false},
        {"<r/><?xml-stylesheet encoding='UTF-16'?>", false},
    };
    for (const auto& c : cases) {
        XmlAttributeFilter filter;
        filtered(c.document, false, &filter);
        EXPECT_EQ(filter.isUnsupportedEncoding(), c.unsupported) << c.document;
    }
}

// UTF-16 and UTF-32 documents, told by a byte order mark or by their first character, are passed on in UTF-8 and
// filtered as their UTF-8 twins are, whatever encoding their declaration names, and in pieces split anywhere.
TEST(XmlAttributeFilter, Utf16AndUtf32DocumentsArePassedOnInUtf8) {
    const std::string documents[] = {
        "<?xml version='1.0' encoding='UTF-16'?><objects><n>\xc5\xa0kofja Loka \xe2\x80\x94 \xe6\x9d\xb1 "
        "\xf0\x9d\x84\x9e</n></objects>",
        "<a" + attributes(0, bound + 5) + "/><b k='1'/>",
        "<!DOCTYPE r [<!ENTITY e \"<a b='1'/>\">]><r>&e;</r>",
    };
    for (const std::string& document : documents) {
        XmlAttributeFilter twin;
        const std::string want = filtered(document, false, &twin);
        for (const UtfDecoder::Encoding encoding : wideEncodings) {
            for (const bool withMark : {true, false}) {
                for (const bool byteByByte : {false, true}) {
                    const std::string what = std::string(encodingName(encoding)) + (withMark ? " with mark " : " ") +
                                             (byteByByte ? "by bytes: " : ": ") + document.substr(0, 40);
                    XmlAttributeFilter filter;
                    const std::string out = filtered(encodeUtf(document, encoding, withMark), byteByByte, &filter);
                    EXPECT_EQ(out, withMark ? "\xef\xbb\xbf" + want : want) << what;
                    EXPECT_TRUE(filter.isDecoded()) << what;
                    EXPECT_FALSE(filter.isUnsupportedEncoding()) << what;
                    EXPECT_EQ(filter.hasDropped(), twin.hasDropped()) << what;
                    EXPECT_EQ(filter.declaresEntities(), twin.declaresEntities()) << what;
                }
            }
        }
    }
    XmlAttributeFilter plain;
    filtered(documents[1], true, &plain);
    EXPECT_FALSE(plain.isDecoded());
}

// Text that is not valid in its encoding reaches the parser as a byte that is not UTF-8, which it refuses.
TEST(XmlAttributeFilter, InvalidWideTextEndsInAByteThatIsNotUtf8) {
    const struct {
        const char* what;
        std::string document;
        std::string want;
    } cases[] = {
        {"lone low surrogate", std::string("\xff\xfe<\0r\0\x00\xdc/\0>\0", 12), "\xef\xbb\xbf<r\xff"},
        {"high surrogate before a letter", std::string("\xfe\xff\0<\xd8\x00\0r", 8), "\xef\xbb\xbf<\xff"},
        {"cut off in a unit", std::string("\xff\xfe<\0r", 5), "\xef\xbb\xbf<\xff"},
        {"cut off after a high surrogate", std::string("\xff\xfe<\0\x00\xd8", 6), "\xef\xbb\xbf<\xff"},
        {"beyond U+10FFFF", std::string("\xff\xfe\0\0<\0\0\0\0\0\x11\0", 12), "\xef\xbb\xbf<\xff"},
    };
    for (const auto& c : cases) {
        for (const bool byteByByte : {false, true}) EXPECT_EQ(filtered(c.document, byteByByte), c.want) << c.what;
    }
}

// Entity declarations of the internal subset are reported: a parser that keeps entities reads their text, tags
// and all, past the filter.
TEST(XmlAttributeFilter, EntityDeclarationsAreReported) {
    const struct {
        std::string document;
        bool declares;
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY e \"<a b='1'/>\">]><r>&e;</r>", true},
        {"<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>", true},
        {"<!DOCTYPE r [<!ELEMENT r ANY><!-- <!ENTITY --><!ATTLIST r a CDATA '<!ENTITY'><?p <!ENTITY ?>]><r/>", false},
        {"<r><![CDATA[<!DOCTYPE r [<!ENTITY e 'x'>]>]]><!-- <!ENTITY --></r>", false},
    };
    for (const auto& c : cases) {
        for (bool byteByByte : {false, true}) {
            XmlAttributeFilter filter;
            EXPECT_EQ(filtered(c.document, byteByByte, &filter), c.document);
            EXPECT_EQ(filter.declaresEntities(), c.declares) << c.document;
        }
    }
}
