/*
 * Tests XmlParser on small files in a temporary directory. It covers lookups of children,
 * attributes and text after a parse, and the refusals made before or during parsing: not a regular
 * file, past a size bound, or entity references that expand too far. It also checks the ERROR
 * lines each case writes to stderr, and parseDoubleC. A parser without a document answers lookups
 * with -1, null or an empty string, and after a failed parse getChild finds nothing.
 */
#include "omvilib/base/xmlparser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tempdir.h"

namespace {

// Five item elements: two directly under root, two in group (one without a name), and one inside
// deeper.
const char* const document = R"(<?xml version="1.0"?>
<root>
  <item name="first" kind="a"/>
  <group>
    <item name="nested"/>
    <item/>
    <deeper><item name="deepest"/></deeper>
  </group>
  <item name="last"/>
</root>
)";

class XmlParserTest : public testing::Test {
protected:
    // An ASSERT failing in SetUp stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(writeFile(dir.file("doc.xml"), document));
        ASSERT_TRUE(parser.parse(dir.file("doc.xml")));
    }
    TempDir dir;
    XmlParser parser;
};

}  // namespace

TEST_F(XmlParserTest, AttributesOfAllElementsInDocumentOrder) {
    std::vector<std::string> names = {"stale"};
    // Searches every depth in document order; the unnamed item is left out, giving 4 of 5, and the
    // list is cleared first, so "stale" goes.
    EXPECT_EQ(parser.getListNodeAttrVals("item", "name", names), 4);
    EXPECT_EQ(names, (std::vector<std::string>{"first", "nested", "deepest", "last"}));
    // No such element gives 0 and an empty list, unlike the -1 returned without a document.
    EXPECT_EQ(parser.getListNodeAttrVals("none", "name", names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(XmlParserTest, ChildLookups) {
    // The first item directly under the root has kind a.
    EXPECT_EQ(parser.getNodeAttrValue("item", "kind"), "a");
    EXPECT_EQ(parser.getNodeAttrValue("item", "missing"), "");
    EXPECT_EQ(parser.getNodeAttrValue("nothing", "kind"), "");
    const xmlNodePtr group = parser.getChild("group");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(XmlParser::getAttr(parser.getChild(group, "item"), "name"), "nested");
    // The group has no child group; a node is not its own child.
    EXPECT_EQ(parser.getChild(group, "group"), nullptr);
    // Without a parent node, getChild looks only among the root's direct children, so deeper,
    // inside group, is not found.
    EXPECT_EQ(parser.getChild("deeper"), nullptr);
}

TEST(XmlParser, WithoutDocument) {
    XmlParser parser;
    std::vector<std::string> list = {"stale"};
    // -1 tells a missing document apart from 0 matches.
    EXPECT_EQ(parser.getListNodeAttrVals("item", "name", list), -1);
    EXPECT_EQ(parser.getChild("item"), nullptr);
    EXPECT_EQ(parser.getNodeAttrValue("item", "name"), "");
}

TEST(XmlParser, UnparsableFileLogsError) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("bad.xml"), "<root><open></root>"));
    XmlParser parser;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.parse(dir.file("bad.xml")));
    // A missing file fails too; the message is searched for, since the parser may print more lines
    // around it.
    EXPECT_FALSE(parser.parse(dir.file("missing.xml")));
    const std::string err = testing::internal::GetCapturedStderr();
    // The message ends in a space and a blank line.
    EXPECT_NE(err.find("ERROR : Document not parsed successfully. \n\n"), std::string::npos) << err;
    EXPECT_EQ(parser.getChild("open"), nullptr);
}

// An external entity is neither fetched nor substituted.
TEST(XmlParser, ExternalEntitiesStayOut) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("secret.txt"), "secret"));
    ASSERT_TRUE(writeFile(dir.file("doc.xml"), "<!DOCTYPE root [<!ENTITY e SYSTEM \"" + dir.file("secret.txt") +
                                                   "\">]><root><item>&e;</item></root>"));
    XmlParser parser;
    ASSERT_TRUE(parser.parse(dir.file("doc.xml")));
    // The text of secret.txt must not appear in the item's text.
    EXPECT_EQ(XmlParser::getText(parser.getChild("item")).find("secret"), std::string::npos);
}

TEST(ParseDoubleC, ReadsLikeStrtodInTheCLocale) {
    const struct {
        const char* text;
        double value;
        size_t used;
    } cases[] = {{"12.5", 12.5, 4}, {"  -3.25e1x", -32.5, 9}, {"", 0, 0}, {"abc", 0, 0}, {"1,5", 1, 1}};
    // Leading spaces are skipped and reading stops at the x after 9 characters. Empty or
    // non-numeric text gives 0 with end at the start, and "1,5" reads only 1, since the comma is
    // no decimal mark here.
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parseDoubleC(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
}

// Entity references stay references in the tree and every read expands them again: a document whose references stand
// for more than a bounded amount of text is refused, whether in one text, spread over many, in attributes or nested.
TEST(XmlParser, EntityExpansionIsBounded) {
    // 50000 references to a 50000-character entity would expand to 2.5 billion characters, far
    // past the bound of 1048576 named in ours.
    const std::string big(50000, 'x');
    const auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    };
    // Each level repeats the one before ten times, so f stands for 100000 copies of "lol", 300000
    // characters. Three references make 900000, under the bound, so this case expects the parser's
    // own failure message.
    const std::string laughs =
        "<!ENTITY a \"lol\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">";
    const std::string ours = "' refused: its entities expand to more than 1048576 characters.";
    const struct {
        const char* name;
        std::string document;
        std::string error;
    } bombs[] = {
        {"one text", "<!DOCTYPE gpx [<!ENTITY e \"" + big + "\">]><gpx><ele>" + repeat("&e;", 50000) + "</ele></gpx>",
         ours},
        {"many texts", "<!DOCTYPE gpx [<!ENTITY e \"" + big + "\">]><gpx>" + repeat("<ele>&e;</ele>", 50000) + "</gpx>",
         ours},
        {"attributes",
         "<!DOCTYPE gpx [<!ENTITY e \"" + big + "\">]><gpx>" + repeat("<trkpt lat=\"&e;\"/>", 50000) + "</gpx>", ours},
        // The parser itself stops exponential nesting.
        {"nested", "<!DOCTYPE gpx [" + laughs + "]><gpx><ele>&f;&f;&f;</ele></gpx>",
         "ERROR : Document not parsed successfully."},
    };
    for (const auto& b : bombs) {
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("bomb.xml"), b.document));
        XmlParser parser;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parser.parse(dir.file("bomb.xml"))) << b.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // The bound's message follows the document's path.
        const std::string error = b.error == ours ? "ERROR : Document '" + dir.file("bomb.xml") + ours : b.error;
        EXPECT_NE(err.find(error), std::string::npos) << b.name << ": " << err.substr(0, 300);
        // A refused document leaves no tree to search.
        EXPECT_EQ(parser.getChild("ele"), nullptr) << b.name;
    }

    // Modest use of entities is read as before.
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("ok.xml"),
                          "<!DOCTYPE r [<!ENTITY n \"Ljubljana\">]>"
                          "<r><ele>&n; &amp; &n;</ele><item name=\"&n;\"/></r>"));
    XmlParser parser;
    ASSERT_TRUE(parser.parse(dir.file("ok.xml")));
    // &amp; becomes & and each &n; becomes its text, in element text and attributes alike.
    EXPECT_EQ(XmlParser::getText(parser.getChild("ele")), "Ljubljana & Ljubljana");
    EXPECT_EQ(parser.getNodeAttrValue("item", "name"), "Ljubljana");
}

// A FIFO would block the parser until a writer comes, a directory is no document, and a file past the caller's
// bound is not parsed: each is refused at once with an ERROR naming it; a file of exactly the bound is parsed.
TEST(XmlParser, RefusesWhatIsNoRegularFileOrTooLargeBeforeParsing) {
    TempDir dir;
    const std::string small = "<root><item name=\"a\"/></root>";
    ASSERT_TRUE(writeFile(dir.file("doc.xml"), small));
    // The FIFO has no writer; reading from it would wait for one.
    ASSERT_EQ(mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder.xml").c_str(), 0700), 0);
    // small is 29 bytes, so a bound of 28 is refused with "larger than 28 bytes" and a bound of 29
    // parses.
    const int64_t size = static_cast<int64_t>(small.size());
    const struct {
        const char* name;
        int64_t maxBytes;
        std::string error;  // after the path; empty when it is parsed
    } cases[] = {
        {"fifo.xml", XmlParser::anySize, "' refused: it is not a regular file.\n"},
        {"folder.xml", XmlParser::anySize, "' refused: it is not a regular file.\n"},
        {"doc.xml", size - 1, "' refused: it is larger than " + std::to_string(size - 1) + " bytes.\n"},
        {"doc.xml", size, ""},
    };
    for (const auto& c : cases) {
        XmlParser parser;
        testing::internal::CaptureStderr();
        const bool parsed = parser.parse(dir.file(c.name), c.maxBytes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(parsed, c.error.empty()) << c.name;
        EXPECT_EQ(err, c.error.empty() ? "" : "ERROR : Document '" + dir.file(c.name) + c.error) << c.name;
        // A refused file leaves nothing to look up.
        EXPECT_EQ(parser.getChild("item") != nullptr, c.error.empty()) << c.name;
    }
}

// The parser's complaints name the document and the line, in the log's own form.
TEST(XmlParser, ParserErrorsNameTheDocument) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("bad.xml"), "<root>\n<open></root>"));
    XmlParser parser;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.parse(dir.file("bad.xml")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : Document '" + dir.file("bad.xml") +
                  "', line 2: Opening and ending tag mismatch: open line 2 and root\n"
                  "ERROR : Document '" +
                  dir.file("bad.xml") +
                  "', line 2: Premature end of data in tag root line 1\n"
                  "ERROR : Document not parsed successfully. \n\n");
}
