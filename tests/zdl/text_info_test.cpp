/*
 * Checks the scenes that layer documents build for place-name labels and info points. A label
 * becomes a transform a hundred metres above the terrain holding a text drawable that gets its
 * string only in the first update traversal, so tests call runUpdate before reading it. An info
 * point becomes a transform over a switch whose first child is the symbol and whose second is a
 * hidden text panel that left clicks flip. Further tests drop malformed objects, cut long texts
 * with one warning per document, and draw a server storage's labels in a font fetched once into
 * the cache.
 */
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/PositionAttitudeTransform>
#include <osg/ShapeDrawable>
#include <osg/Switch>

#include "loaders/zdl/layer-info.h"
#include "loaders/zdl/layer-text.h"
#include "omvilib/scene/osgutils.h"
#include "omvilib/storage/storage.h"
#include "support/fake_storage.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/served_font.h"
#include "support/tempdir.h"
#include "support/zdl_documents.h"

namespace {

// Writes one namedlocation element with both children always present, even when they are empty.
std::string label(const std::string& name, const std::string& location) {
    return "<namedlocation>\n <name>" + name + "</name>\n <location>" + location + "</location>\n</namedlocation>\n";
}

// Writes one infolocation element with a fixed url; the symbol child is added only when one is
// given.
std::string infoPoint(const std::string& name, const std::string& location, const std::string& info,
                      const std::string& symbol = "") {
    std::string s = "<infolocation>\n <name>" + name + "</name>\n <url>http://localhost/</url>\n <info>" + info +
                    "</info>\n <location>" + location + "</location>\n";
    if (!symbol.empty()) s += " <symbol>" + symbol + "</symbol>\n";
    return s + "</infolocation>\n";
}

// Returns the string as UTF-8, so it compares directly with the names given as std::string,
// including those beyond ASCII.
std::string textOf(const osgText::Text* text) { return text->getText().createUTF8EncodedString(); }

}  // namespace

TEST(TextPlugin, LabelStandsAHundredMetresAboveTheTerrain) {
    // With the terrain at 300, a label on the grid stands at 300 + 100 = 400; at -5000,-5000,
    // outside the grid, only the hundred metres remain.
    const struct {
        const char* what;
        const char* name;
        const char* location;
        osg::Vec3 position;
    } cases[] = {
        {"on the terrain", "Mali Graben", "2500.5,1200", {2500.5f, 1200, 400}},
        {"outside the tile grid", "Daleč", "-5000,-5000", {-5000, -5000, 100}},
        {"text beyond ASCII", "\xc5\xa0kofja Loka \xe2\x80\x94 \xe6\x9d\xb1", "10,10", {10, 10, 400}},
    };
    ZDLDocuments docs(300);
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(label(c.name, c.location), &log);
        ASSERT_EQ(layer->getNumChildren(), 1u) << c.what;
        EXPECT_EQ(log, "") << c.what;
        auto* place = dynamic_cast<osg::PositionAttitudeTransform*>(layer->getChild(0));
        ASSERT_NE(place, nullptr) << c.what;
        EXPECT_EQ(place->getPosition(), osg::Vec3d(c.position)) << c.what;
        ASSERT_EQ(place->getNumChildren(), 1u) << c.what;
        osg::Geode* geode = place->getChild(0)->asGeode();
        ASSERT_NE(geode, nullptr) << c.what;
        ASSERT_EQ(geode->getNumDrawables(), 1u) << c.what;
        auto* text = dynamic_cast<DeferredText*>(geode->getDrawable(0));
        ASSERT_NE(text, nullptr) << c.what;
        EXPECT_EQ(text->getPosition(), osg::Vec3()) << c.what;
        EXPECT_EQ(text->getAxisAlignment(), osgText::Text::SCREEN);
        EXPECT_EQ(text->getAlignment(), osgText::Text::CENTER_CENTER);
        EXPECT_EQ(text->getColor(), osg::Vec4(0, 0, 0, 1));
        EXPECT_FLOAT_EQ(text->getCharacterHeight(), 30);
        EXPECT_EQ(text->getCharacterSizeMode(),
                  osgText::Text::OBJECT_COORDS_WITH_MAXIMUM_SCREEN_SIZE_CAPPED_BY_FONT_HEIGHT);
        EXPECT_EQ(textOf(text), "") << "set only in the first update";
        runUpdate(layer.get());
        EXPECT_EQ(textOf(text), c.name) << c.what;
    }
}

TEST(TextPlugin, IncompleteOrMalformedObjectsBuildNothing) {
    // A location needs two comma-separated numbers, so "10;10" counts as one. Unreadable or
    // missing parts drop the object silently, while a location that reads as infinite or NaN adds
    // one warning.
    const struct {
        const char* what;
        std::string objects;
        int warnings;
    } cases[] = {
        {"no name", label("", "10,10"), 0},
        {"no location", "<namedlocation><name>A</name></namedlocation>", 0},
        {"one number", label("A", "10"), 0},
        {"unreadable location", label("A", "x,y"), 0},
        {"infinite location", label("A", "1e39,5"), 1},
        {"info without name", infoPoint("", "10,10", "i"), 0},
        {"info with one number", infoPoint("I", "10;10", "i"), 0},
        {"info at NaN", infoPoint("I", "nan,10", "i"), 1},
    };
    ZDLDocuments docs;
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(c.objects, &log);
        ASSERT_TRUE(layer.valid()) << c.what;
        EXPECT_EQ(layer->getNumChildren(), 0u) << c.what;
        EXPECT_EQ(countLinesStartingWith(log, "Warning : "), c.warnings) << c.what << log;
    }
}

TEST(InfoPlugin, SymbolWithAHiddenPanel) {
    FakeStorage storage;
    storage.addModel("info.osg");
    ZDLDocuments docs(300, &storage);
    // Three points: one whose symbol is in the storage, one with no symbol, and one whose symbol
    // the storage lacks, which must fall back like the second.
    osg::ref_ptr<osg::Group> layer =
        docs.load(infoPoint("Gostilna", "1200,1300", "one;;two;;three", "info.osg") +
                  infoPoint("Bar", "-100,-100", "a;;;b") + infoPoint("Kiosk", "100,100", "x", "missing.osg"));
    ASSERT_EQ(layer->getNumChildren(), 3u);
    // Each ";;" in the info text becomes a line break, read left to right: "a;;;b" pairs its first
    // two semicolons and keeps the third, giving "a", a newline, then ";b".
    const struct {
        const char* name;
        osg::Vec3d position;
        bool model;
        const char* panel;
    } want[] = {
        {"Gostilna", {1200, 1300, 400}, true, "one\ntwo\nthree"},
        {"Bar", {-100, -100, 100}, false, "a\n;b"},
        {"Kiosk", {100, 100, 400}, false, "x"},
    };
    // The panel texts are filled by the update traversal, so it runs before they are read.
    runUpdate(layer.get());
    for (unsigned i = 0; i < 3; ++i) {
        auto* rv = dynamic_cast<osg::PositionAttitudeTransform*>(layer->getChild(i));
        ASSERT_NE(rv, nullptr) << i;
        EXPECT_EQ(rv->getName(), want[i].name);
        EXPECT_EQ(rv->getPosition(), want[i].position) << i;
        ASSERT_EQ(rv->getNumChildren(), 1u);
        osg::Switch* sw = rv->getChild(0)->asSwitch();
        ASSERT_NE(sw, nullptr);
        ASSERT_EQ(sw->getNumChildren(), 2u);
        // The symbol is shown from the start, while the panel stays hidden until picked.
        EXPECT_TRUE(sw->getValue(0));
        EXPECT_FALSE(sw->getValue(1));
        EXPECT_NE(dynamic_cast<InfoLocPickAction*>(sw->getUserData()), nullptr);
        osg::Node* symbol = sw->getChild(0);
        if (want[i].model) {
            EXPECT_EQ(symbol->getName(), "info.osg");
        } else {
            ASSERT_NE(symbol->asGeode(), nullptr) << i;
            // Without a usable symbol model, the point is drawn as a sphere of radius 10 in this
            // reddish colour.
            auto* sphere = dynamic_cast<osg::ShapeDrawable*>(symbol->asGeode()->getDrawable(0));
            ASSERT_NE(sphere, nullptr) << i;
            EXPECT_EQ(sphere->getColor(), osg::Vec4(1, 0.25f, 0.25f, 1));
            EXPECT_FLOAT_EQ(static_cast<const osg::Sphere*>(sphere->getShape())->getRadius(), 10);
        }
        auto* place = dynamic_cast<osg::PositionAttitudeTransform*>(sw->getChild(1));
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->getPosition(), osg::Vec3d(-10, 0, -10));
        auto* panel = dynamic_cast<TextPanel*>(place->getChild(0));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(textOf(panel->getText()), want[i].panel) << i;
    }
    // A point without a symbol never asks the storage for a model (the panels ask it for their font).
    std::vector<std::string> modelCalls;
    // The missing symbol is still asked for once before the fallback sphere is used.
    for (const std::string& call : storage.calls()) {
        if (call.compare(0, 6, "model:") == 0) modelCalls.push_back(call);
    }
    EXPECT_EQ(modelCalls, (std::vector<std::string>{"model:info.osg", "model:missing.osg"}));
}

TEST(InfoPlugin, LeftClicksFlipThePanel) {
    ZDLDocuments docs;
    osg::ref_ptr<osg::Group> layer = docs.load(infoPoint("P", "10,10", "text"));
    ASSERT_EQ(layer->getNumChildren(), 1u);
    // The point's transform holds the switch as its first child, and the switch carries the pick
    // action as user data.
    osg::Switch* sw = layer->getChild(0)->asGroup()->getChild(0)->asSwitch();
    PickAction* action = PickAction::fromUserData(sw->getUserData());
    ASSERT_NE(action, nullptr);
    // In order: button 4 is ignored; a left click shows the panel; a double click of button 2 is
    // ignored and leaves it shown; a left double click hides it; the next two left clicks show it
    // and hide it again. So every left click, single or double, toggles the panel and reports that
    // it acted, other buttons report nothing, and the symbol never hides.
    const struct {
        int button;
        bool doubleClick;
        bool acts;
        bool shown;
    } clicks[] = {
        {4, false, false, false}, {1, false, true, true}, {2, true, false, true},
        {1, true, true, false},   {1, false, true, true}, {1, false, true, false},
    };
    for (const auto& c : clicks) {
        EXPECT_EQ(action->pick(sw, osg::Vec3f(), c.button, c.doubleClick), c.acts) << c.button;
        EXPECT_EQ(sw->getValue(1), c.shown) << c.button;
        EXPECT_TRUE(sw->getValue(0));
    }
}

// A label's text arrives in pieces of any number and is laid out every frame: it is cut to the bound, before a
// character whose bytes would not all fit, with one warning for the document.
TEST(TextPlugin, LongTextsAreCut) {
    // A name exactly zdlMaxTextLength bytes long is the longest that is shown whole.
    const std::string longest(zdlMaxTextLength, 'a');
    const std::string twoByte = "\xc5\xa0";  // one character of two bytes
    // With the bound of 4096 named in the log line, 4095 'c' plus a two-byte character would need
    // 4097 bytes, so the character is dropped and 4095 bytes remain. 3000 'd' and a CDATA section
    // of 3000 'e' arrive as separate pieces but are counted together, keeping 1096 'e'.
    const struct {
        const char* what;
        std::string name;
        std::string shown;
        bool warns;
    } cases[] = {
        {"at the bound", longest, longest, false},
        {"one megabyte", std::string(1 << 20, 'b'), std::string(zdlMaxTextLength, 'b'), true},
        {"a character across the bound", std::string(zdlMaxTextLength - 1, 'c') + twoByte,
         std::string(zdlMaxTextLength - 1, 'c'), true},
        {"character data in many pieces", std::string(3000, 'd') + "<![CDATA[" + std::string(3000, 'e') + "]]>",
         std::string(3000, 'd') + std::string(zdlMaxTextLength - 3000, 'e'), true},
    };
    ZDLDocuments docs(300);
    for (const auto& c : cases) {
        std::string log;
        // Two labels with the same long name check that the warning appears once for the document,
        // not once per label.
        osg::ref_ptr<osg::Group> layer = docs.load(label(c.name, "10,10") + label(c.name, "20,20"), &log);
        ASSERT_EQ(layer->getNumChildren(), 2u) << c.what;
        for (unsigned i = 0; i < 2; ++i) {
            osg::Geode* geode = layer->getChild(i)->asGroup()->getChild(0)->asGeode();
            auto* text = dynamic_cast<DeferredText*>(geode->getDrawable(0));
            runUpdate(layer.get());
            EXPECT_EQ(textOf(text), c.shown) << c.what;
        }
        EXPECT_EQ(log, c.warns ? "Warning : Layer document text cut to its first 4096 bytes.\n" : "") << c.what;
    }
}

// With a server's storage the labels are drawn in the storage's font, fetched from the server into the cache like
// every other file, as a local storage's labels are drawn in its own.
TEST(TextPlugin, LabelsOfAServersStorageUseItsFont) {
    TempDir temp;
    // TEMP points at a temporary directory for the test's lifetime, so the storage's cache files
    // land there.
    ScopedEnv cacheUnder("TEMP", temp.path());
    LoopbackHttpServer server(servingTheFont());
    osg::ref_ptr<WorldStorage> storage =
        WorldStorage::createFromURL("w", "http://127.0.0.1:" + std::to_string(server.port()));
    // A storage created from a URL must be a cache storage, and its cached file name for the font
    // is the one the labels should use.
    auto* cache = dynamic_cast<CacheStorage*>(storage.get());
    ASSERT_NE(cache, nullptr);
    ZDLDocuments docs(300, storage.get());
    osg::ref_ptr<osg::Group> layer = docs.load(label("Mali Graben", "2500,1200") + label("Dale\xc4\x8d", "10,10"));
    ASSERT_EQ(layer->getNumChildren(), 2u);
    const std::string cached = cache->buildCFNameData("times.ttf");
    EXPECT_EQ(textFontFiles(layer.get()), (std::vector<std::string>{cached, cached}));
    EXPECT_EQ(docs.bag.getFont(ResourceBag::FONT_TIMES, storage.get())->getFileName(), cached);
    // Two labels and the bag lookup still make a single request to the server, so the font is
    // fetched once and then read from the cache.
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(LoopbackHttpServer::requestPath(requests[0]), "//fonts/times.ttf");
}
