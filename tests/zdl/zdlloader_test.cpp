/*
 * Tests of ZDLLoader. The fixture registers two recording plug-ins, one for elements named "a" and
 * one for "b", and both record into one shared list of event lines and one context counter. Each
 * test writes a document to a temporary file, loads it while capturing stderr, and then checks
 * three things: the start, text and end events the plug-ins saw, the names of the layer group's
 * children, and the log. Each event line starts with "name#n", where n numbers objects across the
 * whole document and not per plug-in; that is why "b#2" follows "a#1".
 */
#include "loaders/zdl/zdlloader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "omvilib/formats/xmlattributefilter.h"
#include "support/comma_locale.h"
#include "support/log_lines.h"
#include "support/recording_layers.h"
#include "support/recording_zdl_plugin.h"
#include "support/tempdir.h"
#include "support/utf_encodings.h"

namespace {

using Lines = std::vector<std::string>;

// gtest builds a fresh fixture for each TEST_F, so the registered plug-ins, the recorded lines and
// the counter never carry over from one test to the next.
struct ZDLFixture : ::testing::Test {
    TempDir dir;
    Lines lines;
    RecordingContextCounter counter;
    ZDLLoader loader;
    // All three context pointers are null, and loadLayer is always called with this context.
    LayerLoaderContext ctx{nullptr, nullptr, nullptr};
    // This pointer is not owned; the loader owns plug-in "a" once it is registered. Tests use it
    // to configure that plug-in or to inspect it afterwards.
    RecordingZDLPlugin* pluginA = nullptr;

    void SetUp() override {
        auto a = std::make_unique<RecordingZDLPlugin>("a", lines, counter);
        pluginA = a.get();
        // Registration has to succeed here, since later expectations assume both element names are
        // claimed; a failed ASSERT in SetUp ends the test before its body runs.
        ASSERT_TRUE(loader.registerPlugin(std::move(a)));
        ASSERT_TRUE(loader.registerPlugin(std::make_unique<RecordingZDLPlugin>("b", lines, counter)));
    }

    // Loads a document with the given bytes, keeping what the loader logged.
    osg::ref_ptr<Layer> load(const std::string& bytes, std::string* log = nullptr) {
        // Every load reuses the same file name, so each call overwrites the previous document. The
        // ERROR messages checked further down embed exactly this path.
        const std::string file = dir.file("l-500000-80000.xml");
        EXPECT_TRUE(writeFile(file, bytes));
        ::testing::internal::CaptureStderr();
        // What the loader writes to stderr while loading is what the tests compare as the log.
        osg::ref_ptr<Layer> layer = loader.loadLayer(file, &ctx);
        std::string err = ::testing::internal::GetCapturedStderr();
        // The capture is always ended, even when the caller passes no log pointer, so stderr is
        // never left redirected.
        if (log) *log = err;
        return layer;
    }
};

std::vector<std::string> childNames(const Layer* layer) {
    std::vector<std::string> names;
    // A layer without a node, as rejected or empty documents give, yields an empty list of names
    // instead of a null dereference.
    const osg::Group* group = layer->getNode() ? layer->getNode()->asGroup() : nullptr;
    for (unsigned i = 0; group && i < group->getNumChildren(); ++i) names.push_back(group->getChild(i)->getName());
    return names;
}

}  // namespace

TEST_F(ZDLFixture, ObjectsReachTheirPluginByDepth) {
    std::string log;
    osg::ref_ptr<Layer> layer = load(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<objects>root text<a id=\"7\" k=\"v\"><x>one</x>\n <y><z>deep</z></y></a>"
        "<unknown><a>hidden</a></unknown>"
        "<b><![CDATA[c<d]]></b>"
        "<a><x>two</x></a></objects>",
        &log);
    // Plug-in "a" receives every element below its object, including whitespace text such as "\n "
    // between children. Text directly under "objects" and an "a" nested inside the unregistered
    // "unknown" element reach no plug-in.
    const Lines want = {
        "a#1 start a id=7 k=v",
        "a#1 start x",
        "a#1 text one",
        "a#1 end x",
        "a#1 text \n ",
        "a#1 start y",
        "a#1 start z",
        "a#1 text deep",
        "a#1 end z",
        "a#1 end y",
        "a#1 end a",
        "b#2 start b",
        "b#2 text c<d",
        "b#2 end b",
        "a#3 start a",
        "a#3 start x",
        "a#3 text two",
        "a#3 end x",
        "a#3 end a",
    };
    EXPECT_EQ(lines, want);
    // One child per top-level object, in document order; the "unknown" element builds nothing.
    EXPECT_EQ(childNames(layer.get()), (Lines{"a#1", "b#2", "a#3"}));
    // Zero alive contexts means every per-object context was released by the time loading ended.
    EXPECT_EQ(counter.alive, 0);
    EXPECT_EQ(log, "");
}

TEST_F(ZDLFixture, RootOfAnotherNameWarnsOnceAndStillYieldsObjects) {
    std::string log;
    osg::ref_ptr<Layer> layer = load("<layer><a/><b/></layer>", &log);
    // The warning appears once for the root, yet the root's children are still handed to their
    // plug-ins.
    EXPECT_EQ(log, "Warning : Not a layer file: top-level element is not 'objects'.\n");
    EXPECT_EQ(childNames(layer.get()), (Lines{"a#1", "b#2"}));
}

TEST_F(ZDLFixture, DocumentWithoutObjectsGivesAnEmptyGroup) {
    osg::ref_ptr<Layer> layer = load("<objects>\n</objects>\n");
    ASSERT_NE(layer->getNode(), nullptr);
    ASSERT_NE(layer->getNode()->asGroup(), nullptr);
    EXPECT_EQ(layer->getNode()->asGroup()->getNumChildren(), 0u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(ZDLFixture, EventHandlerResultsBecomeTheLayersHandlersInOrder) {
    std::vector<LayerEventCall> calls;
    // With these ids set, plug-in "a" hands back handlers with ids 1 and 2, and the calls they
    // make on entering the layer are collected in calls.
    pluginA->handlerIds = {1, 2};
    pluginA->handlerCalls = &calls;
    osg::ref_ptr<Layer> layer = load("<objects><a/><b/></objects>");
    LayerSet set;
    // Entering the layer calls its handlers in the order the plug-in returned them, and each call
    // reports the layer that holds it.
    layer->onEnter(&set);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handlerId, 1);
    EXPECT_EQ(calls[1].handlerId, 2);
    EXPECT_EQ(calls[0].layer, layer.get());
}

TEST_F(ZDLFixture, EmptyOrMissingFileGivesALayerWithoutNode) {
    ASSERT_TRUE(writeFile(dir.file("empty.xml"), ""));
    // An empty file and a missing file behave alike: a valid layer with no node, and nothing
    // written to stderr.
    for (const std::string& file : {dir.file("empty.xml"), dir.file("missing.xml")}) {
        ::testing::internal::CaptureStderr();
        osg::ref_ptr<Layer> layer = loader.loadLayer(file, &ctx);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << file;
        ASSERT_TRUE(layer.valid()) << file;
        EXPECT_EQ(layer->getNode(), nullptr) << file;
    }
}

// Whatever the parser rejects gives the empty layer and ERROR lines; the process goes on and
// everything built before the fault is released.
TEST_F(ZDLFixture, RejectedDocumentGivesTheEmptyLayer) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut off", "<objects><a><x>1</x></a><a><x>2"},
        {"mismatched tags", "<objects><a></b></objects>"},
        {"not XML", std::string("\x00\x01\x02garbage", 10)},
        {"undeclared entity", "<objects><a>&e;</a></objects>"},
        {"external entity",
         "<!DOCTYPE objects [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><objects><a>&e;</a></objects>"},
        {"entity expansion",
         "<!DOCTYPE objects [<!ENTITY e \"x\"><!ENTITY f \"&e;&e;&e;&e;\">]><objects><a>&f;</a></objects>"},
    };
    for (const auto& c : cases) {
        lines.clear();
        std::string log;
        osg::ref_ptr<Layer> layer = load(c.bytes, &log);
        ASSERT_TRUE(layer.valid()) << c.what;
        EXPECT_EQ(layer->getNode(), nullptr) << c.what;
        // Each rejection logs at least one ERROR line and no FATAL line, so the test process keeps
        // running.
        EXPECT_GE(countLinesStartingWith(log, "ERROR : "), 1) << c.what << "\n" << log;
        EXPECT_EQ(countLinesStartingWith(log, "FATAL"), 0) << c.what;
        EXPECT_EQ(counter.alive, 0) << c.what;
        // Nodes that plug-in "a" built before the fault must all have been freed; the plug-in
        // keeps only observing references to them.
        for (const auto& node : pluginA->nodesMade) EXPECT_FALSE(node.valid()) << c.what;
        // Nothing of a file named by the document reaches a plug-in.
        for (const auto& line : lines) EXPECT_EQ(line.find("root:"), std::string::npos) << c.what;
    }
}

// A transfer cut off anywhere gives either the whole document's objects or none of them.
TEST_F(ZDLFixture, EveryCutOfADocumentGivesAllOrNothing) {
    const std::string document = "<objects><a id=\"1\"><x>1.5,2</x></a><b><y/></b><a>&amp;</a></objects>\n";
    const Lines whole = {"a#1", "b#2", "a#3"};
    // The loop cuts the document at every length from 0 up to its full size, so every possible
    // prefix is loaded.
    for (size_t cut = 0; cut <= document.size(); ++cut) {
        // The counter is reset so that the alive check below looks only at contexts from this cut.
        counter = RecordingContextCounter();
        osg::ref_ptr<Layer> layer = load(document.substr(0, cut));
        ASSERT_TRUE(layer.valid()) << cut;
        if (layer->getNode()) {
            EXPECT_EQ(childNames(layer.get()), whole) << cut;
        }
        // Only the last two lengths build nodes. The document ends in "\n", so cutting just that
        // newline still leaves complete XML. With a document of size N, cut N-1 and cut N give all
        // objects, and cut N-2 gives none.
        EXPECT_EQ(layer->getNode() != nullptr, cut + 1 >= document.size()) << cut;
        EXPECT_EQ(counter.alive, 0) << cut;
    }
}

TEST_F(ZDLFixture, PluginOfAnElementCanBeRegisteredOnce) {
    auto second = std::make_unique<RecordingZDLPlugin>("a", lines, counter);
    // A second plug-in for an element name that is already claimed is refused, and the first
    // plug-in stays in place.
    EXPECT_FALSE(loader.registerPlugin(std::move(second)));
    // Unregistering hands ownership of the very object SetUp registered back to the caller. A
    // second unregister of the same name returns null.
    std::unique_ptr<ZDLLoaderPlugin> taken = loader.unregisterPlugin("a");
    EXPECT_EQ(taken.get(), pluginA);
    EXPECT_EQ(loader.unregisterPlugin("a"), nullptr);
    osg::ref_ptr<Layer> layer = load("<objects><a/><b/></objects>");
    // With "a" gone, "<a/>" builds nothing and the object numbering skips it, so "b" becomes
    // object 1.
    EXPECT_EQ(childNames(layer.get()), (Lines{"b#1"}));
}

TEST(ZDLLoader, AcceptsOnlyItsMimeType) {
    ZDLLoader loader;
    EXPECT_TRUE(loader.canHandleMimeType("application/vnd.sefo-gis.zdl+xml"));
    // The MIME type is matched case-sensitively: changing the case of one segment is enough to
    // refuse it.
    EXPECT_FALSE(loader.canHandleMimeType("application/vnd.sefo-gis.ZDL+xml"));
}

// The fields' numbers use '.' whatever locale the thread runs in; a blank before a comma ends the reading.
TEST(ZDLScan, ReadsNumbersInTheCLocale) {
    const struct {
        const char* text;
        int count;
        float x, y;
    } cases[] = {{"1.5,2.25", 2, 1.5f, 2.25f}, {" 1.5, 2.25", 2, 1.5f, 2.25f}, {"1.5 ,2.25", 1, 1.5f, 0}};
    // The locale is switched for this thread only, through uselocale, and restored at the end of
    // the test.
    locale_t comma = commaDecimalLocale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma can be built here";
    locale_t previous = uselocale(comma);
    for (const auto& c : cases) {
        float x = 0, y = 0;
        // The return value is the number of fields read. Leading blanks are skipped, but in "1.5
        // ,2.25" the blank does not match the literal comma, so reading stops after x and y keeps
        // 0.
        EXPECT_EQ(zdlScan(c.text, "%f,%f", &x, &y), c.count) << c.text;
        EXPECT_FLOAT_EQ(x, c.x) << c.text;
        EXPECT_FLOAT_EQ(y, c.y) << c.text;
    }
    double gx = 0, gy = 0;
    // The double-precision fields are read under the same comma locale, with values large enough
    // that any loss of precision in reading would show.
    EXPECT_EQ(zdlScan("5432100.25,5112200.5", "%lf,%lf", &gx, &gy), 2);
    EXPECT_DOUBLE_EQ(gx, 5432100.25);
    EXPECT_DOUBLE_EQ(gy, 5112200.5);
    uselocale(previous);
}

// A plug-in that names its children sees only those, directly below its object; anything else inside the object
// is skipped with its subtree and one warning for the whole document.
TEST_F(ZDLFixture, ElementsAPluginDoesNotExpectAreSkipped) {
    // Plug-in "a" declares "x" as its only child element, so anything else inside an "a" object is
    // dropped together with its subtree.
    pluginA->childElements = {"x"};
    std::string log;
    osg::ref_ptr<Layer> layer = load(
        "<objects><a><x>1</x><a><x>nested</x></a><y>2</y><x><x>deep</x>3</x></a><a><z/><x>4</x></a></objects>", &log);
    const Lines want = {
        "a#1 start a", "a#1 start x", "a#1 text 1",  "a#1 end x",  "a#1 start x", "a#1 text 3", "a#1 end x",
        "a#1 end a",   "a#2 start a", "a#2 start x", "a#2 text 4", "a#2 end x",   "a#2 end a",
    };
    EXPECT_EQ(lines, want);
    EXPECT_EQ(childNames(layer.get()), (Lines{"a#1", "a#2"}));
    // Three elements are skipped in this document (a nested "a", a "y", and an "x" nested inside
    // "x"), yet the log holds a single warning line for the whole document.
    EXPECT_EQ(log, "Warning : Layer element 'a' skipped inside 'a': not expected there.\n");
}

// Tags with more attributes than the bound keep the first ones; the document keeps its other elements.
TEST_F(ZDLFixture, AttributesPastTheBoundAreDropped) {
    std::string tag = "<a";
    // 80000 attributes on one tag is far beyond XmlAttributeFilter::maxAttributes, so most of them
    // must be dropped.
    for (int i = 0; i < 80000; ++i) tag += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    std::string log;
    osg::ref_ptr<Layer> layer = load("<objects>" + tag + "/><b k=\"v\"/></objects>", &log);
    // Four lines are expected: the start and end of "a", then the start and end of "b".
    ASSERT_EQ(lines.size(), 4u);
    // Each kept attribute contributes one '=' to the start line, so the number of '=' signs equals
    // the number of attributes passed on.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '='), static_cast<long>(XmlAttributeFilter::maxAttributes));
    // Seeing k255 in the start line shows that attributes are kept in document order, from the
    // first one onward.
    EXPECT_NE(lines[0].find(" k255=255"), std::string::npos);
    EXPECT_EQ(lines[2], "b#2 start b k=v");
    EXPECT_EQ(childNames(layer.get()), (Lines{"a#1", "b#2"}));
    EXPECT_EQ(countLinesStartingWith(log, "Warning : "), 1) << log;
}

// A document builds at most its bound of objects, whatever their kinds; past it one ERROR names the document.
TEST_F(ZDLFixture, ObjectsPastTheBoundAreNotBuilt) {
    const size_t bound = ZDLLoaderContext::maxObjects;
    for (size_t count : {bound, bound + 1, bound + 500}) {
        std::string objects;
        for (size_t i = 0; i < count; ++i) objects += i % 2 ? "<b><x>1</x></b>" : "<a><x>1</x></a>";
        std::string log;
        lines.clear();
        osg::ref_ptr<Layer> layer = load("<objects>" + objects + "</objects>", &log);
        // The three counts cover the bound exactly, one object past it, and many past it. With
        // even indices producing "a" and odd ones "b", both kinds count toward the same bound.
        EXPECT_EQ(childNames(layer.get()).size(), std::min(count, bound)) << count;
        const std::string error = "ERROR : Layer document " + dir.file("l-500000-80000.xml") + " holds more than " +
                                  std::to_string(bound) + " objects; the rest are not built.\n";
        // At or below the bound the log stays empty; above it the log holds exactly one ERROR
        // line, however far the bound is exceeded.
        EXPECT_EQ(log, count > bound ? error : "") << count;
    }
}

// A document in UTF-16 or UTF-32, with a byte order mark or without, gives its plug-ins the events of its UTF-8 twin
// and logs what the twin logs; so does one cut off in the middle of its text, which gives the empty layer.
TEST_F(ZDLFixture, Utf16AndUtf32DocumentsLoadLikeTheirUtf8Twins) {
    std::string tag = "<a";
    // The three extra attributes make the UTF-8 twin log the dropped-attribute warning as well, so
    // the log comparison also covers that warning.
    for (unsigned i = 0; i < XmlAttributeFilter::maxAttributes + 3; ++i) tag += " k" + std::to_string(i) + "='v'";
    const auto document = [&tag](const std::string& encoding) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding +
               "\"?>\n<objects><a><x>\xc5\xa0kofja Loka \xe2\x80\x94 " +
               "\xe6\x9d\xb1 \xf0\x9d\x84\x9e</x></a><b><![CDATA[c<d]]></b>" + tag + "/></objects>";
    };
    std::string twinLog;
    osg::ref_ptr<Layer> twin = load(document("UTF-8"), &twinLog);
    const Lines twinLines = lines;
    ASSERT_EQ(childNames(twin.get()), (Lines{"a#1", "b#2", "a#3"}));
    // The declared encoding is set to UTF-16 or UTF-32 to match the byte width, while the byte
    // order comes from the encoding itself and from the mark when one is written.
    for (const UtfDecoder::Encoding encoding : wideEncodings) {
        const std::string name =
            encoding == UtfDecoder::UTF16LE || encoding == UtfDecoder::UTF16BE ? "UTF-16" : "UTF-32";
        for (const bool withMark : {true, false}) {
            const std::string what = std::string(encodingName(encoding)) + (withMark ? " with mark" : "");
            const std::string bytes = encodeUtf(document(name), encoding, withMark);
            lines.clear();
            counter.made = 0;
            std::string log;
            osg::ref_ptr<Layer> layer = load(bytes, &log);
            EXPECT_EQ(lines, twinLines) << what;
            EXPECT_EQ(log, twinLog) << what;
            EXPECT_EQ(childNames(layer.get()), childNames(twin.get())) << what;
            // Cut within a character of its text: the parser refuses the invalid end.
            osg::ref_ptr<Layer> cut = load(bytes.substr(0, bytes.find(encodeUtf("\xe2\x80\x94", encoding, false)) + 1));
            EXPECT_EQ(cut->getNode(), nullptr) << what;
        }
    }
}

// Of the many documents a flight loads, the parser's complaints name the one at fault and the line.
TEST_F(ZDLFixture, ParserErrorsNameTheDocument) {
    // Each case has a fault on its second line. The expected message is the document's path
    // followed by "line N:" and the parser's own text.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"extra content", "<objects><a/></objects>\n<objects/>", "line 2: Extra content at the end of the document"},
        {"undeclared entity", "<objects>\n<a>&e;</a></objects>", "line 2: Entity 'e' not defined"},
    };
    for (const auto& c : cases) {
        std::string log;
        load(c.bytes, &log);
        // The log must hold exactly this single ERROR line and nothing more.
        EXPECT_EQ(log, "ERROR : Layer document " + dir.file("l-500000-80000.xml") + ", " + c.error + "\n") << c.what;
    }
}
