/*
 * Tests the conversion of wxWidgets input into OpenSceneGraph GUI events. One group checks the
 * pure key helpers: how toolkit key codes map to scene keys, which keys wait for a character
 * event, and how the Windows canvas picks a code or a character. The other group feeds synthetic
 * wxMouseEvents to queueMouseEvent and then drains the osgGA::EventQueue. It checks the type,
 * position, button, scroll direction and modifier mask of each queued event, in order.
 */
#include "omviviewer/wxui.h"

#include <gtest/gtest.h>

namespace {

using GEA = osgGA::GUIEventAdapter;

// Drains the queue through takeEvents, so each test sees only the events its own calls added, in
// the order they were queued.
osgGA::EventQueue::Events queued(osgGA::EventQueue& queue) {
    osgGA::EventQueue::Events events;
    queue.takeEvents(events);
    return events;
}

// Builds a mouse event of the given type at window position (x, y) with no button or modifier
// flags set; a test sets those itself where needed.
wxMouseEvent mouseEvent(wxEventType type, int x, int y) {
    wxMouseEvent event(type);
    event.SetX(x);
    event.SetY(y);
    return event;
}

}  // namespace

// Keypad plus and minus become the plain characters '+' and '-'. Letters, Return and F1 come out
// as the same number they went in as.
TEST(WxKeys, ToolkitCodesBecomeSceneKeys) {
    const struct {
        int wx;
        int osg;
    } cases[] = {
        {WXK_DELETE, GEA::KEY_Delete},
        {WXK_SHIFT, GEA::KEY_Shift_L},
        {WXK_ALT, GEA::KEY_Alt_L},
        {WXK_CONTROL, GEA::KEY_Control_L},
        {WXK_END, GEA::KEY_End},
        {WXK_HOME, GEA::KEY_Home},
        {WXK_LEFT, GEA::KEY_Left},
        {WXK_UP, GEA::KEY_Up},
        {WXK_RIGHT, GEA::KEY_Right},
        {WXK_DOWN, GEA::KEY_Down},
        {WXK_INSERT, GEA::KEY_Insert},
        {WXK_PAGEUP, GEA::KEY_Page_Up},
        {WXK_PAGEDOWN, GEA::KEY_Page_Down},
        {WXK_NUMPAD_ADD, '+'},
        {WXK_NUMPAD_SUBTRACT, '-'},
        {'W', 'W'},
        {WXK_RETURN, WXK_RETURN},
        {WXK_F1, WXK_F1},
    };
    // The streamed wx code names the failing row, since the table entries have no label of their
    // own.
    for (const auto& c : cases) EXPECT_EQ(keyCodeWx2Osg(c.wx), c.osg) << "wx key " << c.wx;
}

// Printable keys take their character (with its case) from the character event; the others are named at once.
TEST(WxKeys, CharacterKeysWaitForTheirCharacter) {
    const struct {
        int code;
        int unicode;
        bool character;
    } cases[] = {
        {'P', 'P', true},
        {'1', '1', true},
        {' ', ' ', true},
        {'=', '=', true},
        {WXK_UP, WXK_NONE, false},
        {WXK_INSERT, WXK_NONE, false},
        {WXK_DELETE, WXK_DELETE, false},
        {WXK_RETURN, WXK_RETURN, false},
        {WXK_NUMPAD_ADD, WXK_NONE, false},
        {WXK_SHIFT, WXK_NONE, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isCharacterKey(c.code, c.unicode), c.character) << "key " << c.code;
}

// A negative wheel rotation (-120) must give SCROLL_DOWN and a positive one SCROLL_UP; both events
// are queued, so their order is checked too.
TEST(WxMouse, WheelTowardsTheUserScrollsDown) {
    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.m_wheelRotation = -120;
    queueMouseEvent(*queue, event);
    event.m_wheelRotation = 120;
    queueMouseEvent(*queue, event);
    const auto events = queued(*queue);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.front()->asGUIEventAdapter()->getScrollingMotion(), GEA::SCROLL_DOWN);
    EXPECT_EQ(events.back()->asGUIEventAdapter()->getScrollingMotion(), GEA::SCROLL_UP);
}

// The same event is queued twice with only the Shift flag changed, so the mask is shown to follow
// each event rather than stick after the first.
TEST(WxMouse, EventsCarryTheModifiers) {
    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.m_wheelRotation = 120;
    event.SetShiftDown(true);
    queueMouseEvent(*queue, event);
    event.SetShiftDown(false);
    queueMouseEvent(*queue, event);
    const auto events = queued(*queue);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events.front()->asGUIEventAdapter()->getModKeyMask() & GEA::MODKEY_SHIFT);
    EXPECT_FALSE(events.back()->asGUIEventAdapter()->getModKeyMask() & GEA::MODKEY_SHIFT);
}

// Of six input events only four reach the queue. Plain motion with no button held and entering the
// window queue nothing, which is why the size check against want catches any extra event.
TEST(WxMouse, ButtonsAndDrags) {
    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    queueMouseEvent(*queue, mouseEvent(wxEVT_MOTION, 5, 5));  // no button held: nothing
    queueMouseEvent(*queue, mouseEvent(wxEVT_ENTER_WINDOW, 5, 5));
    queueMouseEvent(*queue, mouseEvent(wxEVT_RIGHT_DOWN, 10, 20));
    wxMouseEvent drag = mouseEvent(wxEVT_MOTION, 12, 24);
    drag.SetRightDown(true);
    queueMouseEvent(*queue, drag);
    queueMouseEvent(*queue, mouseEvent(wxEVT_RIGHT_UP, 12, 24));
    queueMouseEvent(*queue, mouseEvent(wxEVT_MIDDLE_DCLICK, 30, 40));

    const auto events = queued(*queue);
    const struct {
        GEA::EventType type;
        float x, y;
        int button;
    } want[] = {
        {GEA::PUSH, 10, 20, GEA::RIGHT_MOUSE_BUTTON},
        {GEA::DRAG, 12, 24, 0},
        {GEA::RELEASE, 12, 24, GEA::RIGHT_MOUSE_BUTTON},
        {GEA::DOUBLECLICK, 30, 40, GEA::MIDDLE_MOUSE_BUTTON},
    };
    ASSERT_EQ(events.size(), std::size(want));
    auto it = events.begin();
    for (const auto& w : want) {
        const GEA* ea = (*it++)->asGUIEventAdapter();
        EXPECT_EQ(ea->getEventType(), w.type);
        EXPECT_EQ(ea->getX(), w.x);
        EXPECT_EQ(ea->getY(), w.y);
        // A zero button marks the drag row, whose button is not checked.
        if (w.button) {
            EXPECT_EQ(ea->getButton(), w.button);
        }
    }
}

// The Windows build names special keys and codes below 'A' by their code, every other key by its character.
TEST(WxKeys, WindowsCanvasKeyTakesCodeOrCharacter) {
    const struct {
        int code;
        int unicode;
        int want;
    } cases[] = {
        {WXK_LEFT, WXK_NONE, WXK_LEFT},
        {WXK_F1, WXK_NONE, WXK_F1},
        {300, WXK_NONE, 300},
        {396, WXK_NONE, 396},
        {397, 'x', 'x'},
        {WXK_RETURN, WXK_RETURN, WXK_RETURN},
        {'1', '1', '1'},
        {'@', 0, '@'},
        {'A', 'a', 'a'},
        {'P', 'P', 'P'},
        {WXK_DELETE, WXK_DELETE, WXK_DELETE},
    };
    // Keys 300 and 396 arrive without a character and keep their code, while 397 with character
    // 'x' is named 'x'. 'A' with character 'a' gives 'a', so the case comes from the character.
    for (const auto& c : cases) EXPECT_EQ(windowsCanvasKey(c.code, c.unicode), c.want) << "wx key " << c.code;
}
