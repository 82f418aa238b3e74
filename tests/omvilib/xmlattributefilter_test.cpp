#include "omvilib/xmlattributefilter.h"

#include <gtest/gtest.h>

#include <string>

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
        {std::string("\xff\xfe<\0r\0/\0>\0", 10), true},
        {std::string("\xfe\xff\0<\0r", 6), true},
        {std::string("<\0?\0x\0m\0l\0", 10), true},
        {"\x4c\x6f\xa7\x94", true},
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
