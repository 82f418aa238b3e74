/*
 * Checks two text helpers by running update traversals one at a time. DeferredText copies its
 * string at construction and shows it only in its first update, after which it removes its own
 * update callback. TextPanel is a billboard holding one DeferredText. After the text has laid out,
 * the panel adds a half-transparent backing rectangle and then drops its callback. The local
 * helpers run a single osgUtil::UpdateVisitor over a node or a drawable and read the shown string
 * back as UTF-8, so each test knows exactly how many traversals have run. The static rectangle
 * builder is checked on its own at the end.
 */
#include "omvilib/scene/osgutils.h"

#include <gtest/gtest.h>

#include <osgUtil/UpdateVisitor>
#include <string>

namespace {

// Runs one update traversal over a subgraph, so the update callbacks reached from the node,
// including those of its drawables, fire once.
void updateTraversal(osg::Node* node) {
    osgUtil::UpdateVisitor update;
    node->accept(update);
}

// Overload for a lone drawable, such as a DeferredText outside any geode, so that its own update
// callback runs.
void updateTraversal(osg::Drawable* drawable) {
    osgUtil::UpdateVisitor update;
    drawable->accept(update);
}

// Converts the osgText::String back to UTF-8 bytes, so tests can compare with plain literals,
// multi-byte characters included.
std::string shownText(const osgText::Text* text) { return text->getText().createUTF8EncodedString(); }

}  // namespace

// The constructor must copy the characters, because the caller's buffer is overwritten straight
// after construction and "abc" must still appear. Before the first update the text is empty and a
// callback is pending; afterwards the callback has removed itself.
TEST(DeferredText, StringArrivesInTheFirstUpdateTraversal) {
    std::string caller = "abc";
    osg::ref_ptr<DeferredText> text = new DeferredText(caller.c_str(), osgText::String::ENCODING_UTF8);
    caller.assign("xyz");  // the caller may change or free its string at once
    EXPECT_EQ(shownText(text.get()), "");
    ASSERT_NE(text->getUpdateCallback(), nullptr);
    updateTraversal(text.get());
    EXPECT_EQ(shownText(text.get()), "abc");
    EXPECT_EQ(text->getUpdateCallback(), nullptr);
}

// The escape pair forms one multi-byte character, so the 10-byte literal must count as 9
// characters. This shows the bytes are decoded as UTF-8, not taken one byte per character, and the
// round trip gives back the same bytes.
TEST(DeferredText, Utf8StringKeepsItsCharacters) {
    osg::ref_ptr<DeferredText> text = new DeferredText("Mal\xc3\xbd Grab", osgText::String::ENCODING_UTF8);
    updateTraversal(text.get());
    EXPECT_EQ(text->getText().size(), 9u);
    EXPECT_EQ(shownText(text.get()), "Mal\xc3\xbd Grab");
}

// A null string is accepted and installs no callback at all, so the text stays empty and nothing
// is left to run in later traversals.
TEST(DeferredText, NullStringGivesEmptyTextWithoutCallback) {
    osg::ref_ptr<DeferredText> text = new DeferredText(nullptr, osgText::String::ENCODING_UTF8);
    EXPECT_EQ(text->getUpdateCallback(), nullptr);
    EXPECT_EQ(shownText(text.get()), "");
}

// Checks the setup done in the constructor before any traversal. The panel turns about its point
// towards the viewer and holds the text as its only drawable. The text lies in the XZ plane,
// anchored at its top-left corner, in 15-unit black glyphs in object coordinates. Blending in the
// transparent bin is already on, so the backing added later can be half see-through.
TEST(TextPanel, TextIsSetUpFacingTheViewer) {
    osg::ref_ptr<TextPanel> panel = new TextPanel("Info", osgText::String::ENCODING_UTF8, 2.0f);
    DeferredText* text = panel->getText();
    EXPECT_EQ(panel->getMode(), osg::Billboard::POINT_ROT_WORLD);
    ASSERT_EQ(panel->getNumDrawables(), 1u);
    EXPECT_EQ(panel->getDrawable(0), text);
    EXPECT_EQ(text->getAxisAlignment(), osgText::Text::XZ_PLANE);
    EXPECT_EQ(text->getAlignment(), osgText::Text::LEFT_TOP);
    EXPECT_EQ(text->getCharacterSizeMode(), osgText::Text::OBJECT_COORDS);
    EXPECT_FLOAT_EQ(text->getCharacterHeight(), 15.0f);
    EXPECT_EQ(text->getColor(), osg::Vec4(0, 0, 0, 1));
    // Only the glyphs are drawn, with no bounding-box or alignment-marker flags set.
    EXPECT_EQ(text->getDrawMode(), static_cast<unsigned>(osgText::Text::TEXT));
    const osg::StateSet* state = panel->getStateSet();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(state->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
}

// The panel's step runs before the text's callback, so the backing comes in the second traversal.
TEST(TextPanel, BackingFramesTheTextInTheSecondTraversal) {
    static constexpr float border = 2.0f;
    osg::ref_ptr<TextPanel> panel = new TextPanel("Restaurant", osgText::String::ENCODING_UTF8, border);
    // First traversal: the text receives its string, but the panel has found nothing to frame yet.
    updateTraversal(panel.get());
    EXPECT_EQ(panel->getNumDrawables(), 1u);
    EXPECT_EQ(shownText(panel->getText()), "Restaurant");
    // Second traversal: the backing is added and the panel's callback removes itself. The third
    // traversal then checks that no second rectangle appears.
    updateTraversal(panel.get());
    ASSERT_EQ(panel->getNumDrawables(), 2u);
    EXPECT_EQ(panel->getUpdateCallback(), nullptr);
    updateTraversal(panel.get());
    EXPECT_EQ(panel->getNumDrawables(), 2u);

    // The expected rectangle is derived from the laid-out glyph box. Its width must be positive,
    // or the test would prove nothing.
    const osg::BoundingBox box = panel->getText()->layoutBound();
    ASSERT_GT(box.xMax() - box.xMin(), 0.0f);
    const osg::Geometry* rect = panel->getDrawable(1)->asGeometry();
    ASSERT_NE(rect, nullptr);
    const auto* v = static_cast<const osg::Vec3Array*>(rect->getVertexArray());
    // Worked example: glyphs 60 wide and 15 high with a border of 2 give a backing 64 by 19.
    const float width = box.xMax() - box.xMin() + 2 * border;
    const float height = box.zMax() - box.zMin() + 2 * border;
    // The backing lies one unit off the text's plane along +y and starts border units left of and
    // above the text's top-left anchor.
    const osg::Vec3 origin(-border, 1.0f, border);  // the text stands at the origin
    // Corners in the order the rectangle builder emits them: top-left, bottom-left, bottom-right,
    // top-right, with z growing upward.
    const osg::Vec3 want[] = {origin, origin + osg::Vec3(0, 0, -height), origin + osg::Vec3(width, 0, -height),
                              origin + osg::Vec3(width, 0, 0)};
    ASSERT_EQ(v->size(), 4u);
    for (int i = 0; i < 4; ++i) {
        for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR((*v)[i][axis], want[i][axis], 1e-4) << i << "," << axis;
    }
    // The backing's single colour has alpha 0.5.
    EXPECT_FLOAT_EQ(static_cast<const osg::Vec4Array*>(rect->getColorArray())->at(0).a(), 0.5f);
}

// An information panel of three lines shows all three on a backing that fits them: the text's culling bound,
// which reaches round every rotation, is several times larger.
TEST(TextPanel, ThreeLinesAllShowOnABackingThatFitsThem) {
    // With 15-unit lines, three lines must exceed 2.5 line heights of glyphs. A fitted backing
    // must stay under four lines plus borders, which a backing sized from the culling bound would
    // break.
    static constexpr float border = 2.0f, lineHeight = 15.0f;
    osg::ref_ptr<TextPanel> panel = new TextPanel(
        "Gostilna Pri mostu\nDoma\xc4\x8d"
        "a kuhinja\nOdprto 10:00-22:00",
        osgText::String::ENCODING_UTF8, border);
    // Two traversals: one delivers the string, the next adds the backing.
    for (int i = 0; i < 2; ++i) updateTraversal(panel.get());
    ASSERT_EQ(panel->getNumDrawables(), 2u);
    EXPECT_EQ(panel->getText()->getLineCount(), 3u);
    const osg::BoundingBox glyphs = panel->getText()->layoutBound();
    EXPECT_GT(glyphs.zMax() - glyphs.zMin(), 2.5f * lineHeight);
    const osg::BoundingBox backing = panel->getDrawable(1)->getBoundingBox();
    // The backing may be at most the glyph box plus one border on each side; the 1e-3 absorbs
    // float rounding.
    EXPECT_LE(backing.xMax() - backing.xMin(), glyphs.xMax() - glyphs.xMin() + 2 * border + 1e-3f);
    EXPECT_LE(backing.zMax() - backing.zMin(), glyphs.zMax() - glyphs.zMin() + 2 * border + 1e-3f);
    EXPECT_LT(backing.zMax() - backing.zMin(), 4 * lineHeight + 2 * border);
}

// Both an empty string and a null one leave nothing to frame. After three traversals the text is
// still the only drawable and the panel's callback is still installed.
TEST(TextPanel, EmptyTextNeverGetsABacking) {
    for (const char* str : {"", static_cast<const char*>(nullptr)}) {
        osg::ref_ptr<TextPanel> panel = new TextPanel(str, osgText::String::ENCODING_UTF8, 2.0f);
        for (int i = 0; i < 3; ++i) updateTraversal(panel.get());
        EXPECT_EQ(panel->getNumDrawables(), 1u);
        EXPECT_NE(panel->getUpdateCallback(), nullptr);
    }
}

TEST(TextPanel, XZRectRunsRightAndDownFromItsOrigin) {
    // With 10, 5 and 0.3 the rectangle runs +x and −z from its origin in the plane y = 0. It has
    // one normal facing −y and one white colour at alpha 0.3 for the whole quad, and is drawn as
    // one four-vertex QUADS set.
    osg::ref_ptr<osg::Geometry> rect = TextPanel::createXZRect(osg::Vec3(0, 0, 0), 10, 5, 0.3f);
    const auto* v = static_cast<const osg::Vec3Array*>(rect->getVertexArray());
    const osg::Vec3 want[] = {{0, 0, 0}, {0, 0, -5}, {10, 0, -5}, {10, 0, 0}};
    ASSERT_EQ(v->size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*v)[i], want[i]) << i;
    const auto* normals = static_cast<const osg::Vec3Array*>(rect->getNormalArray());
    ASSERT_EQ(normals->size(), 1u);
    EXPECT_EQ((*normals)[0], osg::Vec3(0, -1, 0));
    EXPECT_EQ(rect->getNormalArray()->getBinding(), osg::Array::BIND_OVERALL);
    const auto* colours = static_cast<const osg::Vec4Array*>(rect->getColorArray());
    ASSERT_EQ(colours->size(), 1u);
    EXPECT_EQ((*colours)[0], osg::Vec4(1, 1, 1, 0.3f));
    EXPECT_EQ(rect->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
    ASSERT_EQ(rect->getNumPrimitiveSets(), 1u);
    const auto* quads = dynamic_cast<const osg::DrawArrays*>(rect->getPrimitiveSet(0));
    ASSERT_NE(quads, nullptr);
    EXPECT_EQ(quads->getMode(), static_cast<GLenum>(osg::PrimitiveSet::QUADS));
    EXPECT_EQ(quads->getFirst(), 0);
    EXPECT_EQ(quads->getCount(), 4);
}
