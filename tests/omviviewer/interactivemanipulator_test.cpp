/*
 * Checks how InteractiveManipulator turns keys, drags, the wheel and clicks into camera moves,
 * status texts, world settings, flights and pick actions. The fixture builds a small scene: flat
 * terrain at 300 m, a roof at 350 m whose group and geode each carry a recording pick action, a
 * sky sphere, and HUD squares. Events are built by the helpers and passed to handle(). Before a
 * click, the viewer's camera is synced to the manipulator so that picks use the current pose.
 * status() reads the HUD's status line and then advances its clock past the display time, so each
 * check sees only what the last event posted.
 */
#include "omviviewer/interactivemanipulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PolygonMode>
#include <osg/ShapeDrawable>
#include <string>
#include <vector>

#include "omvilib/world/pickaction.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/worldupdatecallback.h"
#include "omviviewer/hud.h"
#include "support/manipulator_world.h"

namespace {

using Event = osgGA::GUIEventAdapter;

// Pixel coordinates in the tests are in this window, with y up, so (400, 300) is its centre; the
// aspect ratio 800/600 also feeds the projection.
constexpr int winW = 800, winH = 600;
const osg::Vec3d start(2500, 2000, 400);  // 100 m above the flat test terrain

// Records the nodes it was picked on, in call order.
class RecordingPick : public PickAction {
public:
    // The vector is shared by every RecordingPick and not owned, so one list shows the order in
    // which the group and the geode were picked.
    explicit RecordingPick(std::vector<std::string>* calls) : calls(calls) {}
    // Point, button and flag are overwritten on each call, so a test sees only the latest pick.
    bool pick(osg::Node* picked, const osg::Vec3f& p, int b, bool dc) override {
        calls->push_back(picked->getName());
        point = p;
        button = b;
        doubleClick = dc;
        return true;
    }
    std::vector<std::string>* calls;
    osg::Vec3f point;
    int button = 0;
    bool doubleClick = false;
};

// A horizontal square from (x0, y0) to (x1, y1) at height z.
osg::ref_ptr<osg::Geode> square(float x0, float y0, float x1, float y1, float z, const char* name) {
    // Seen from above, the corners run counter-clockwise when x0 < x1 and y0 < y1, so the quad
    // faces up.
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({x0, y0, z});
    v->push_back({x1, y0, z});
    v->push_back({x1, y1, z});
    v->push_back({x0, y1, z});
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    geode->setName(name);
    return geode;
}

// The viewer's scene for picking: terrain flat at 300 m, a building roof at 350 m over (2400..2600, 1900..2100)
// with pick actions on its group and its geode, the sky around everything under the environment camera and a
// 100 x 100 pixel map drawable under the HUD camera.
class InteractiveTest : public testing::Test {
protected:
    void SetUp() override {
        // The HUD covers the whole window and reads the test world; its last two arguments are
        // null.
        hud = new HUD(new osg::Viewport(0, 0, winW, winH), w.world.get(), nullptr, nullptr);
        osg::ref_ptr<osg::Group> root = new osg::Group;
        osg::ref_ptr<osg::Geode> terrain = square(0, 0, 5000, 5000, 300, "terrain");
        terrain->addDescription(QuadSingle::terrainDescription);
        osg::ref_ptr<osg::Group> building = new osg::Group;
        building->setName("building");
        // Both the group and its roof geode get an action, so one hit on the roof runs two
        // actions; DoubleClickOnBuildingRunsItsActionsOnly expects "building" before "roof".
        building->setUserData(new RecordingPick(&calls));
        osg::ref_ptr<osg::Geode> roof = square(2400, 1900, 2600, 2100, 350, "roof");
        // Kept so tests can read the roof's last pick point, button and double-click flag.
        roofPick = new RecordingPick(&calls);
        roof->setUserData(roofPick.get());
        building->addChild(roof.get());
        root->addChild(terrain.get());
        root->addChild(building.get());
        w.viewer->setSceneData(root.get());
        w.viewer->setupSlaveCameras();
        osg::ref_ptr<osg::Geode> sky = new osg::Geode;
        // A sphere of 5,000 km radius around the origin encloses the terrain and every eye used
        // here; PicksThatMissDoNothing looks up at it and expects no action, flight or status.
        sky->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), 5e6f)));
        osg::ref_ptr<osg::Group> env = new osg::Group;
        env->addChild(sky.get());
        w.viewer->setEnvironment(env.get());
        // This square covers HUD pixels 100..200 in x and y; HudMapDoubleClicks clicks inside it
        // at (150, 160).
        w.viewer->getHUDCamera()->addChild(square(100, 100, 200, 200, 0, "map").get());
        // A vertical field of view of 30 degrees, half angle 15, which DoubleClickOnTerrainFlies
        // uses to derive the expected ground offset.
        w.viewer->getCamera()->setProjectionMatrixAsPerspective(30, double(winW) / winH, 1, 100000);
        w.viewer->resizeViewer(0, 0, winW, winH);
        // Built last, from the finished viewer, HUD and world; the tests expect home() to bring
        // the eye back to start looking north.
        m = new InteractiveManipulator(w.world.get(), w.viewer.get(), hud.get(), levelCamera(start));
    }

    // The view the viewer would take from the manipulator before the next event traversal.
    void syncView() {
        // The manipulator's inverse matrix is the view matrix; syncing the slaves makes the other
        // cameras follow.
        w.viewer->getCamera()->setViewMatrix(m->getInverseMatrix());
        w.viewer->syncSlaveCameras();
    }

    // The input range is the full window and y grows upwards, matching the pixel coordinates the
    // tests give.
    osg::ref_ptr<Event> event(Event::EventType type, int mods = 0) {
        osg::ref_ptr<Event> ea = new Event;
        ea->setEventType(type);
        ea->setModKeyMask(mods);
        ea->setInputRange(0, 0, winW, winH);
        ea->setMouseYOrientation(Event::Y_INCREASING_UPWARDS);
        return ea;
    }
    // Returns handle()'s result, true when the manipulator consumed the key.
    bool key(int k, int mods = 0) {
        osg::ref_ptr<Event> ea = event(Event::KEYDOWN, mods);
        ea->setKey(k);
        return m->handle(*ea, *w.viewer);
    }
    bool click(Event::EventType type, int button, float x, float y, int mods = 0) {
        // Picks go through the viewer's camera, which would otherwise still show the pose from
        // before setByMatrix or earlier events.
        syncView();
        osg::ref_ptr<Event> ea = event(type, mods);
        ea->setButton(button);
        ea->setX(x);
        ea->setY(y);
        return m->handle(*ea, *w.viewer);
    }
    void drag(int buttonMask, float x0, float y0, float x1, float y1) {
        // PUSH sets both the button and the mask, so the manipulator has a start point; the DRAG
        // then carries only the mask and the end point.
        osg::ref_ptr<Event> push = event(Event::PUSH);
        push->setButton(buttonMask);
        push->setButtonMask(buttonMask);
        push->setX(x0);
        push->setY(y0);
        m->handle(*push, *w.viewer);
        osg::ref_ptr<Event> ea = event(Event::DRAG);
        ea->setButtonMask(buttonMask);
        ea->setX(x1);
        ea->setY(y1);
        EXPECT_TRUE(m->handle(*ea, *w.viewer));
    }
    // The status posted since the last call ("" when none); it is expired afterwards.
    std::string status() {
        // Time 1 ms after the last expiry shows a status posted since then; the jump of 10,000 ms
        // outlasts the five-second display, so the next call starts empty.
        hud->updateStatusAt(nowMs += 1);
        const std::string text =
            hud->isStatusVisible() ? hud->getStatusText()->getText().createUTF8EncodedString() : "";
        hud->updateStatusAt(nowMs += 10000);
        return text;
    }

    ManipulatorWorld w;
    osg::ref_ptr<HUD> hud;
    osg::ref_ptr<InteractiveManipulator> m;
    osg::ref_ptr<RecordingPick> roofPick;
    std::vector<std::string> calls;
    // Starts at 1000 and only grows, so the HUD always sees increasing times.
    double nowMs = 1000;
};

void expectNear(const osg::Vec3d& got, const osg::Vec3d& want, double tol = 1e-3) {
    EXPECT_NEAR(got.x(), want.x(), tol);
    EXPECT_NEAR(got.y(), want.y(), tol);
    EXPECT_NEAR(got.z(), want.z(), tol);
}

}  // namespace

TEST_F(InteractiveTest, MovementKeyTable) {
    // Each row starts from home, so moves don't add up. Unshifted keys move 10 m and shifted ones
    // 100 m; 'A' without a modifier moves 10 m, so the step follows the modifier and not the
    // letter's case.
    const int shift = Event::MODKEY_LEFT_SHIFT;
    const struct {
        int key;
        int mods;
        osg::Vec3d move;
    } cases[] = {
        {'d', 0, {10, 0, 0}},      {'D', shift, {100, 0, 0}},
        {'a', 0, {-10, 0, 0}},     {'A', 0, {-10, 0, 0}},
        {'w', 0, {0, 10, 0}},      {'s', Event::MODKEY_RIGHT_SHIFT, {0, -100, 0}},
        {'q', 0, {0, 0, 10}},      {Event::KEY_Page_Up, 0, {0, 0, 10}},
        {'E', 0, {0, 0, -10}},     {Event::KEY_Page_Down, 0, {0, 0, -10}},
        {'i', 0, {0, 10, 0}},  // the camera looks north
        {'k', 0, {0, -10, 0}},     {'j', 0, {-10, 0, 0}},
        {'L', shift, {100, 0, 0}},
    };
    // Forward must stay north after every move, so none of these keys turns the camera.
    for (const auto& c : cases) {
        m->home();
        EXPECT_TRUE(key(c.key, c.mods)) << "key " << c.key;
        expectNear(m->getEye(), start + c.move);
        expectNear(m->getForward(), osg::Vec3d(0, 1, 0));
    }
}

TEST_F(InteractiveTest, RotationKeyTable) {
    // 0.0069813 rad is pi/450, about 0.4 degrees; with Shift, KEY_Down turns ten steps. Up and
    // Down pitch, Left and Right yaw, and 'o'/Home and 'U'/Insert roll the up vector east and
    // west.
    const float step = 0.0069813f;
    const struct {
        int key;
        int mods;
        osg::Vec3d forward;
        osg::Vec3d up;
    } cases[] = {
        {Event::KEY_Up, 0, {0, std::cos(step), std::sin(step)}, {0, -std::sin(step), std::cos(step)}},
        {Event::KEY_Down, Event::MODKEY_SHIFT, {0, std::cos(10 * step), -std::sin(10 * step)}, {0, 0, 1}},
        {Event::KEY_Left, 0, {-std::sin(step), std::cos(step), 0}, {0, 0, 1}},
        {Event::KEY_Right, 0, {std::sin(step), std::cos(step), 0}, {0, 0, 1}},
        {'o', 0, {0, 1, 0}, {std::sin(step), 0, std::cos(step)}},
        {Event::KEY_Home, 0, {0, 1, 0}, {std::sin(step), 0, std::cos(step)}},
        {'U', 0, {0, 1, 0}, {-std::sin(step), 0, std::cos(step)}},
        {Event::KEY_Insert, 0, {0, 1, 0}, {-std::sin(step), 0, std::cos(step)}},
    };
    for (const auto& c : cases) {
        m->home();
        EXPECT_TRUE(key(c.key, c.mods)) << "key " << c.key;
        expectNear(m->getEye(), start);
        expectNear(m->getForward(), c.forward, 1e-5);
        // For the shifted Down row the up vector is not compared.
        if (c.key != Event::KEY_Down) expectNear(m->getUp(), c.up, 1e-5);
    }
    // After a move east, 'h' brings the eye back to start.
    key('d');
    key('h');
    expectNear(m->getEye(), start);
}

TEST_F(InteractiveTest, StepKeys) {
    // Each '+' multiplies both steps by 1.5: the move step goes 10, 15, 22.5 and the speed step 1,
    // 1.5, 2.25; one '-' divides by 1.5, back to 15.
    key('+');
    key('+');
    key('d');
    expectNear(m->getEye(), start + osg::Vec3d(22.5, 0, 0));
    EXPECT_FLOAT_EQ(m->getSpeedStep(), 2.25f);
    key('-');
    EXPECT_FLOAT_EQ(m->getMoveStep(), 15);
    for (int i = 0; i < 400; ++i) key('-');  // never reaches 0
    EXPECT_GT(m->getMoveStep(), 0);
    // Staying under 1.5 times the cap shows growth stops at the first step past it.
    for (int i = 0; i < 800; ++i) key('+');  // stops growing once past the cap
    EXPECT_GE(m->getMoveStep(), InteractiveManipulator::maxMoveStep);
    EXPECT_LT(m->getMoveStep(), InteractiveManipulator::maxMoveStep * 1.5f);
    EXPECT_LT(m->getSpeedStep(), InteractiveManipulator::maxSpeedStep * 1.5f);
}

TEST_F(InteractiveTest, UnboundKeysGoToTheCamera) {
    // Unbound keys return false so the event passes on; an event already marked handled returns
    // true without moving the eye.
    EXPECT_FALSE(key('x'));
    EXPECT_FALSE(key(Event::KEY_F1));
    osg::ref_ptr<Event> ea = event(Event::KEYDOWN);
    ea->setKey('x');
    ea->setHandled(true);
    EXPECT_TRUE(m->handle(*ea, *w.viewer));
    expectNear(m->getEye(), start);
}

TEST_F(InteractiveTest, StatusTextsStayFiveSeconds) {
    // A status first shown at 1000 ms is still visible at 5999 and gone at 6001, five seconds
    // after it appeared.
    key('p');
    hud->updateStatusAt(1000);
    EXPECT_EQ(hud->getStatusText()->getText().createUTF8EncodedString(), "Setting wireframe display mode...");
    hud->updateStatusAt(5999);
    EXPECT_TRUE(hud->isStatusVisible());
    hud->updateStatusAt(6001);
    EXPECT_FALSE(hud->isStatusVisible());
}

TEST_F(InteractiveTest, DisplayKeys) {
    WorldUpdateCallback* cb = w.world->getUpdateCallback();
    osg::NodeVisitor nv(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_NONE);
    // Running the world's update callback applies the pending display mode to its state set; POINT
    // stands for "no mode set", which these keys never choose.
    auto polygonMode = [&] {
        (*cb)(w.world.get(), &nv);
        auto* pm = dynamic_cast<osg::PolygonMode*>(
            w.world->getOrCreateStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE));
        return pm ? pm->getMode(osg::PolygonMode::FRONT_AND_BACK) : osg::PolygonMode::POINT;
    };
    EXPECT_TRUE(key('p'));
    EXPECT_EQ(status(), "Setting wireframe display mode...");
    EXPECT_EQ(polygonMode(), osg::PolygonMode::LINE);
    EXPECT_TRUE(key('P'));
    EXPECT_EQ(status(), "Setting filled polygon display mode...");
    EXPECT_EQ(polygonMode(), osg::PolygonMode::FILL);
    EXPECT_TRUE(key('V'));
    EXPECT_EQ(status(), "Switching details visibility...");
}

TEST_F(InteractiveTest, AutomaticUpdatesKey) {
    // 'm' turns automatic updates off and 'M' turns them back on, each saying so in the status
    // line.
    key('m');
    EXPECT_EQ(status(), "Automatic updates set to false");
    EXPECT_FALSE(w.world->getDoAutomaticUpdates());
    key('M');
    EXPECT_EQ(status(), "Automatic updates set to true");
    EXPECT_TRUE(w.world->getDoAutomaticUpdates());
}

TEST_F(InteractiveTest, DetailLevelSetKeys) {
    const DetailLevelSet* sets = w.world->getDetailLevelSets();
    // '.' selects set 1 and ',' returns to set 0, each naming the set's description.
    key('.');
    EXPECT_EQ(status(), std::string("New detail level set: ") + sets[1].description);
    key(',');
    EXPECT_EQ(status(), std::string("New detail level set: ") + sets[0].description);
}

TEST_F(InteractiveTest, HeightLock) {
    // The eye at 355 m over terrain at 300 m locks at 55 m. 'e' would give 45, clamped to 50.
    // Shift+'q' adds 100, giving 150, so the band is 450 m absolute, and a 200 m climb from 345 m
    // stops at 470, 20 m above it. Unlocking keeps the last locked height.
    m->jumpTo(osg::Vec3(2500, 2000, 355));
    key('y');
    EXPECT_EQ(status(), "Locking altitude...");
    EXPECT_TRUE(m->getIsHeightLocked());
    EXPECT_FLOAT_EQ(m->getLockedHeight(), 55);
    key('e');  // 45 m would be below the floor
    EXPECT_FLOAT_EQ(m->getLockedHeight(), 50);
    EXPECT_NEAR(m->getEye().z(), 345, 1e-3);  // 45 m is inside the band around 50 m
    key('q', Event::MODKEY_SHIFT);
    EXPECT_FLOAT_EQ(m->getLockedHeight(), 150);
    m->translate(0, 0, 200);  // the band holds the eye within 20 m
    EXPECT_NEAR(m->getEye().z(), 470, 1e-3);
    key('Y');
    EXPECT_EQ(status(), "Unlocking altitude...");
    EXPECT_FALSE(m->getIsHeightLocked());
    EXPECT_FLOAT_EQ(m->getLockedHeight(), 150);
}

TEST_F(InteractiveTest, Drags) {
    // 10 pixels turn 0.1 rad, 0.01 per pixel; dragging 10 pixels down (y 300 to 290) pitches up by
    // the same amount.
    drag(Event::LEFT_MOUSE_BUTTON, 300, 300, 290, 300);  // 10 pixels to the left
    expectNear(m->getForward(), osg::Vec3d(-std::sin(0.1), std::cos(0.1), 0), 1e-5);
    expectNear(m->getEye(), start);

    m->home();
    drag(Event::LEFT_MOUSE_BUTTON, 300, 300, 300, 290);
    expectNear(m->getForward(), osg::Vec3d(0, std::cos(0.1), std::sin(0.1)), 1e-5);

    // With the right button, 10 pixels up move 40 m south and 10 pixels left move 10 m east, so
    // vertical drags move 4 m per pixel and horizontal ones 1 m.
    const struct {
        float x0, y0, x1, y1;
        osg::Vec3d move;
    } moves[] = {{300, 300, 300, 310, {0, -40, 0}}, {300, 310, 300, 300, {0, 40, 0}}, {300, 300, 290, 300, {10, 0, 0}}};
    for (const auto& c : moves) {
        m->home();
        drag(Event::RIGHT_MOUSE_BUTTON, c.x0, c.y0, c.x1, c.y1);
        expectNear(m->getEye(), start + c.move);
    }

    m->home();
    // Both buttons at once neither move nor turn the camera.
    drag(Event::LEFT_MOUSE_BUTTON | Event::RIGHT_MOUSE_BUTTON, 300, 300, 200, 200);
    expectNear(m->getEye(), start);
    expectNear(m->getForward(), osg::Vec3d(0, 1, 0));
}

TEST_F(InteractiveTest, Wheel) {
    // Pitching first makes forward leave the horizontal, so the wheel is seen to move along
    // forward: 20 m, 200 m with Shift, and nothing for a sideways scroll.
    m->pitch(0.5f);
    const osg::Vec3d f = m->getForward();
    const struct {
        Event::ScrollingMotion motion;
        int mods;
        double along;
    } cases[] = {{Event::SCROLL_UP, 0, 20},
                 {Event::SCROLL_DOWN, 0, -20},
                 {Event::SCROLL_UP, Event::MODKEY_SHIFT, 200},
                 {Event::SCROLL_LEFT, 0, 0}};
    for (const auto& c : cases) {
        // jumpTo resets only the position, so f stays the forward direction for every row.
        m->jumpTo(start);
        osg::ref_ptr<Event> ea = event(Event::SCROLL, c.mods);
        ea->setScrollingMotion(c.motion);
        EXPECT_TRUE(m->handle(*ea, *w.viewer));
        expectNear(m->getEye(), start + f * c.along);
    }
}

TEST_F(InteractiveTest, HudMapDoubleClicks) {
    // A left double click on the map jumps at once to the point at the same height, a middle one
    // does nothing, and a right one starts a 5-second flight ending above it; the tolerance allows
    // 0.05 m.
    const Coords::GaussKr target = hud->map2world(150, 160);
    const double tol = 0.01 * std::fabs(hud->map2world(151, 160).x - target.x) + 0.05;  // a hundredth of a pixel
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::LEFT_MOUSE_BUTTON, 150, 160));
    expectNear(m->getEye(), osg::Vec3d(target.x, target.y, start.z()), tol);
    EXPECT_FALSE(m->isAnimating());

    m->home();
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::MIDDLE_MOUSE_BUTTON, 150, 160));
    expectNear(m->getEye(), start);
    EXPECT_FALSE(m->isAnimating());

    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::RIGHT_MOUSE_BUTTON, 150, 160));
    ASSERT_TRUE(m->isAnimating());
    EXPECT_DOUBLE_EQ(m->getAnim()->getLastTime(), 5);
    osg::Matrixd end;
    m->getAnim()->getMatrix(5, end);
    expectNear(end.getTrans(), osg::Vec3d(target.x, target.y, start.z()), tol);
    // Clicks on HUD drawables reach no pick action.
    EXPECT_TRUE(calls.empty());
}

TEST_F(InteractiveTest, HudSingleClickIsConsumed) {
    m->setByMatrix(osg::Matrixd::translate(start));  // looking down on the building
    syncView();
    // The map drawable covers the middle of the window here.
    w.viewer->getHUDCamera()->addChild(square(300, 200, 500, 400, 0, "panel").get());
    // A single push on a HUD panel is consumed without picking the scene below it.
    EXPECT_TRUE(click(Event::PUSH, Event::LEFT_MOUSE_BUTTON, 400, 300));
    EXPECT_TRUE(calls.empty());
}

TEST_F(InteractiveTest, DoubleClickOnBuildingRunsItsActionsOnly) {
    m->setByMatrix(osg::Matrixd::translate(start));
    // The centre pixel, looking straight down, hits the roof's centre at (2500, 2000, 350).
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::LEFT_MOUSE_BUTTON, 400, 300));
    EXPECT_EQ(calls, (std::vector<std::string>{"building", "roof"}));
    expectNear(roofPick->point, osg::Vec3d(2500, 2000, 350), 0.05);
    EXPECT_EQ(roofPick->button, Event::LEFT_MOUSE_BUTTON);
    EXPECT_TRUE(roofPick->doubleClick);
    EXPECT_FALSE(m->isAnimating());

    calls.clear();
    // A single push picks too, passing its button and doubleClick false.
    EXPECT_TRUE(click(Event::PUSH, Event::RIGHT_MOUSE_BUTTON, 400, 300));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(roofPick->doubleClick);
    EXPECT_EQ(roofPick->button, Event::RIGHT_MOUSE_BUTTON);
}

TEST_F(InteractiveTest, DoubleClickOnTerrainFlies) {
    // Looking straight down, a quarter of the half width right of the centre: 8.93 m east at 100 m below.
    const osg::Vec3d eye(3500, 2000, 400);
    // tan(15 deg) = 0.268, times 100 m and 800/600 gives a half width of 35.7 m on the ground;
    // pixel 500 is 100 of the 400 half-width pixels right of centre, so 35.7 / 4 = 8.93 m.
    const double east = 100 * std::tan(osg::DegreesToRadians(15.0)) * winW / winH / 4;
    m->setByMatrix(osg::Matrixd::translate(eye));
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::LEFT_MOUSE_BUTTON, 500, 300));
    ASSERT_TRUE(m->isAnimating());
    EXPECT_TRUE(calls.empty());
    // This flight has 31 points over 5 s and switches automatic updates off until it ends or is
    // stopped.
    EXPECT_EQ(m->getAnim()->getTimeControlPointMap().size(), 31u);
    EXPECT_DOUBLE_EQ(m->getAnim()->getLastTime(), 5);
    EXPECT_FALSE(w.world->getDoAutomaticUpdates());
    osg::Matrixd end;
    m->getAnim()->getMatrix(5, end);
    expectNear(end.getTrans(), eye + osg::Vec3d(east, 0, 0), 0.01);  // same height above the terrain

    // A double click during a flight only stops it.
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::MIDDLE_MOUSE_BUTTON, 400, 300));
    EXPECT_FALSE(m->isAnimating());
    EXPECT_TRUE(w.world->getDoAutomaticUpdates());
    // Stopping a flight posts no status.
    EXPECT_EQ(status(), "");

    // With Shift at the flight speeds: the camera looks north and down, the point lies to the north-east.
    m->setByMatrix(levelCamera(eye));
    // With Shift the flight has only three points; the last keeps the eye's height of 400 m while
    // moving east.
    m->pitch(-0.6f);
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::LEFT_MOUSE_BUTTON, 600, 300, Event::MODKEY_LEFT_SHIFT));
    ASSERT_TRUE(m->isAnimating());
    const auto& points = m->getAnim()->getTimeControlPointMap();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_GT(points.begin()->second.getPosition().z(), 0);
    EXPECT_NEAR(points.rbegin()->second.getPosition().z(), 400, 0.01);
    EXPECT_GT(points.rbegin()->second.getPosition().x(), eye.x());
    EXPECT_TRUE(w.world->getDoAutomaticUpdates());
}

TEST_F(InteractiveTest, MiddleDoubleClickShowsLocation) {
    // A middle double click reports the hit point, here the terrain under the eye at 300 m, and
    // starts no flight.
    m->setByMatrix(osg::Matrixd::translate(osg::Vec3d(3500, 2000, 400)));
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::MIDDLE_MOUSE_BUTTON, 400, 300));
    EXPECT_FALSE(m->isAnimating());
    const std::string text = status();
    double x, y, z;
    ASSERT_EQ(std::sscanf(text.c_str(), "Clicked on location (%lf,%lf,%lf)", &x, &y, &z), 3) << text;
    expectNear(osg::Vec3d(x, y, z), osg::Vec3d(3500, 2000, 300), 0.05);

    // A right double click on the terrain neither flies nor posts a status.
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::RIGHT_MOUSE_BUTTON, 400, 300));
    EXPECT_FALSE(m->isAnimating());
    EXPECT_EQ(status(), "");
}

TEST_F(InteractiveTest, PicksThatMissDoNothing) {
    // A half turn about x makes the camera look up, so the ray meets only the sky.
    m->setByMatrix(osg::Matrixd::rotate(M_PI, osg::X_AXIS) * osg::Matrixd::translate(start));  // looks up at the sky
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::LEFT_MOUSE_BUTTON, 400, 300));
    EXPECT_TRUE(click(Event::DOUBLECLICK, Event::MIDDLE_MOUSE_BUTTON, 400, 300));
    EXPECT_FALSE(m->isAnimating());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(status(), "");
}

TEST_F(InteractiveTest, OtherEventsGoToTheCamera) {
    // Release, move and resize return false, so they pass on to the camera; after the resize the
    // viewport is still 640 pixels wide.
    osg::ref_ptr<Event> release = event(Event::RELEASE);
    EXPECT_FALSE(m->handle(*release, *w.viewer));
    osg::ref_ptr<Event> move = event(Event::MOVE);
    EXPECT_FALSE(m->handle(*move, *w.viewer));
    osg::ref_ptr<Event> resize = event(Event::RESIZE);
    resize->setWindowRectangle(0, 0, 640, 480);
    EXPECT_FALSE(m->handle(*resize, *w.viewer));
    EXPECT_EQ(w.viewer->getCamera()->getViewport()->width(), 640);
}
