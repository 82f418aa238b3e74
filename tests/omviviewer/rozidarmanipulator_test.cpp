/*
 * Tests the camera manipulator over ManipulatorWorld's flat terrain, which lies at 300 m. It
 * covers the clearance kept above ground, the height lock, the fallbacks for unusable speeds, the
 * movement and look primitives, and flights. Flights come in three kinds: timed flyTo paths, speed
 * flyTo paths that turn and then fly, and GPS tracks. Flights advance through handleFrame with
 * times in seconds. A frame past the end finishes the flight, logs statistics to stderr and, for
 * timed flights, switches the world's automatic updates back on.
 */
#include "omviviewer/rozidarmanipulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "omvilib/base/gpstrack.h"
#include "omvilib/world/worldloader.h"
#include "omviviewer/trackflightpath.h"
#include "support/live_heap.h"
#include "support/manipulator_world.h"
#include "support/tempdir.h"

namespace {

// NaN marks a missing track coordinate, a track without a speed of its own, or an unusable
// configured speed.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const osg::Vec3d start(2500, 2000, 400);  // 100 m above the flat test terrain

// Exposes the height lock, which only the interactive camera sets.
class TestManipulator : public RozidarManipulator {
public:
    using RozidarManipulator::RozidarManipulator;
    void lockAt(float h) {
        setHeightLocked(true);
        setLockedHeight(h);
    }
};

void expectNear(const osg::Vec3d& got, const osg::Vec3d& want, double tol = 1e-3) {
    EXPECT_NEAR(got.x(), want.x(), tol);
    EXPECT_NEAR(got.y(), want.y(), tol);
    EXPECT_NEAR(got.z(), want.z(), tol);
}

// Gives pairs of time and control point in time order, indexable by the tests; getAnim() must not
// be null.
std::vector<std::pair<double, osg::AnimationPath::ControlPoint>> controlPoints(const RozidarManipulator& m) {
    // A track's flight works its turn points out when asked.
    if (const auto* track = dynamic_cast<const TrackFlightPath*>(m.getAnim())) {
        // Held in a local copy so both iterators below come from the same map.
        const osg::AnimationPath::TimeControlPointMap map = track->getControlPoints();
        return {map.begin(), map.end()};
    }
    const auto& map = m.getAnim()->getTimeControlPointMap();
    return {map.begin(), map.end()};
}

// The camera looks along its own -Z, so this is the viewing direction in world coordinates.
osg::Vec3d forwardOf(const osg::Quat& r) { return r * osg::Vec3d(0, 0, -1); }

// speed defaults to NaN, a track that sets no speed of its own.
osg::ref_ptr<GpsTrack> track(std::initializer_list<osg::Vec3f> points, float speed = kNaN) {
    osg::ref_ptr<GpsTrack> t = new GpsTrack;
    for (const auto& p : points) t->addPoint(p);
    t->setSpeed(speed);
    return t;
}

}  // namespace

// above is the height over the 300 m ground. Unlocked, the eye is held at least 50 m up: 10 gives
// 50, and 400 stays. Locked at h, it is held within 20 m of h: 130 becomes 120, 70 becomes 80, and
// 110 stays. With a lock of 20, a height of 10 stays, so the lock replaces the 50 m floor.
TEST(RozidarManipulator, ClearanceTable) {
    const struct {
        bool locked;
        float lockedHeight;
        double above;
        double want;
    } cases[] = {
        {false, -1, 10, 50}, {false, -1, 50, 50},   {false, -1, 400, 400}, {true, 100, 130, 120},
        {true, 100, 70, 80}, {true, 100, 110, 110}, {true, 20, 10, 10},
    };
    ManipulatorWorld w;
    for (const auto& c : cases) {
        // A new manipulator for each row keeps a lock from one row out of the next.
        osg::ref_ptr<TestManipulator> m = new TestManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
        if (c.locked) m->lockAt(c.lockedHeight);
        // setByMatrix moves the camera and applies the clearance rule.
        m->setByMatrix(levelCamera(osg::Vec3d(2500, 2000, 300 + c.above)));
        EXPECT_NEAR(m->getEye().z() - 300, c.want, 1e-3) << "locked=" << c.locked << " above=" << c.above;
    }
}

// A home position 10 m over the ground is raised to 350, and home() returns there after the camera
// has moved.
TEST(RozidarManipulator, ConstructionAppliesClearanceToHome) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m =
        new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(osg::Vec3d(2500, 2000, 310)));
    expectNear(m->getEye(), osg::Vec3d(2500, 2000, 350));
    expectNear(m->getForward(), osg::Vec3d(0, 1, 0));
    EXPECT_FALSE(m->isAnimating());
    EXPECT_FLOAT_EQ(m->getSpeed(), 0);
    m->translate(100, 0, 500);
    m->home();
    expectNear(m->getEye(), osg::Vec3d(2500, 2000, 350));
    // The inverse matrix must map the eye to the origin, so the matrices agree with the eye read
    // back.
    expectNear(osg::Vec3d(m->getEye()) * m->getInverseMatrix(), osg::Vec3d(0, 0, 0));
}

// Positive speeds are taken as configured; zero, negative and NaN fall back to 10 and 0.31415927.
// OmviConfig is one instance for the process, so these settings stay for tests run later. The last
// row leaves NaN, which also falls back.
TEST(RozidarManipulator, UnusableConfiguredSpeedsFallBack) {
    const struct {
        float move, rot, wantMove, wantRot;
    } cases[] = {{4, 0.5f, 4, 0.5f}, {0, -1, 10, 0.31415927f}, {kNaN, kNaN, 10, 0.31415927f}};
    ManipulatorWorld w;
    for (const auto& c : cases) {
        OmviConfig::getInstance()->setTranslationSpeed(c.move);
        OmviConfig::getInstance()->setRotationSpeed(c.rot);
        osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
        EXPECT_FLOAT_EQ(m->getSpeedMove(), c.wantMove);
        EXPECT_FLOAT_EQ(m->getSpeedRot(), c.wantRot);
    }
}

TEST(RozidarManipulator, MovementPrimitives) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    // Pitching down leaves the step horizontal: forward(100) moves 100 m north with no change in
    // height.
    m->pitch(-0.5f);  // looking down: forward still moves horizontally by the full distance
    m->forward(100);
    expectNear(m->getEye(), start + osg::Vec3d(0, 100, 0));
    m->backward(100);
    m->left(30);
    expectNear(m->getEye(), start + osg::Vec3d(-30, 0, 0));
    m->right(30);
    m->jumpTo(osg::Vec3(3000, 3000, 500));
    expectNear(m->getEye(), osg::Vec3d(3000, 3000, 500));
    m->beamTo(start);
    expectNear(m->getEye(), start);
    m->pitch(0.5f);
    // Negative yaw turns clockwise as seen from above.
    m->yaw(static_cast<float>(-M_PI / 2));  // clockwise: from north to east
    expectNear(m->getForward(), osg::Vec3d(1, 0, 0));
    // Roll only tilts up. Eye and forward stay, and up's z becomes cos 0.3, about 0.955.
    m->roll(0.3f);
    expectNear(m->getEye(), start);
    expectNear(m->getForward(), osg::Vec3d(1, 0, 0));
    EXPECT_NEAR(m->getUp().z(), std::cos(0.3), 1e-5);
}

// A bare translation keeps the identity rotation, which looks straight down. forward then has no
// horizontal part to follow, and 100 m over the ground needs no clearance change, so the eye
// stays.
TEST(RozidarManipulator, ForwardLookingStraightDownStaysButKeepsClearance) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m =
        new RozidarManipulator(w.world.get(), w.viewer.get(), osg::Matrixd::translate(start));  // looks down
    m->forward(100);
    expectNear(m->getEye(), start);
}

// The targets lie behind, 1000 m right and 500 m up, 100 m left and 90 m down, and straight ahead.
// Each time forward must point at the target with up above the horizon and a level strafe, so
// lookAt adds no roll.
TEST(RozidarManipulator, LookAtTurnsUprightTowardPoint) {
    const osg::Vec3d targets[] = {{2500, 1000, 400}, {3500, 2000, 900}, {2400, 2000, 310}, {2500, 2100, 400}};
    ManipulatorWorld w;
    for (const auto& p : targets) {
        osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
        m->lookAt(p);
        osg::Vec3d want = p - start;
        want.normalize();
        expectNear(m->getForward(), want, 1e-4);
        EXPECT_GT(m->getUp().z(), 0) << "x=" << p.x();
        EXPECT_NEAR(m->getStrafe().z(), 0, 1e-5);
    }
}

// A target at the eye gives no direction, and one straight below gives no horizontal direction to
// build strafe from. The matrix must stay finite in both cases, ending straight down.
TEST(RozidarManipulator, LookAtEyeOrStraightDownStaysFinite) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->lookAt(start);
    m->lookAt(start - osg::Vec3d(0, 0, 50));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(m->getMatrix()(r, c)));
    expectNear(m->getForward(), osg::Vec3d(0, 0, -1), 1e-4);
}

// North to south is a half turn of ±π about the vertical, so up stays put. From a vertical
// direction there is no horizontal heading, and the angle is 0.
TEST(HorizontalTurn, HalfTurnIsAboutTheVertical) {
    const HorizontalTurn t = horizontalTurn(osg::Vec3d(0, 1, 0), osg::Vec3d(0, -1, 0), osg::Quat());
    EXPECT_NEAR(std::fabs(t.angle), M_PI, 1e-9);
    expectNear(t.rotation * osg::Vec3d(0, 0, 1), osg::Vec3d(0, 0, 1), 1e-9);
    const HorizontalTurn none = horizontalTurn(osg::Vec3d(0, 0, 1), osg::Vec3d(1, 0, 0), osg::Quat());
    EXPECT_EQ(none.angle, 0);
}

// A 5 s timed flight 300 m east gives 31 control points, one every 1/6 s (5 × 6 + 1), all facing
// east. The path arcs 30 m above the straight line at mid-way, which is point 15 at 2.5 s.
// Automatic world updates are off during the flight. Once it ends they are back on and LoadDetails
// tasks are pushed.
TEST(RozidarManipulator, TimedFlightControlPointsAndUpdates) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    w.setTime(7);
    m->flyTo(osg::Vec3(2800, 2000, 400), 5.0);
    ASSERT_TRUE(m->isAnimating());
    EXPECT_FALSE(w.world->getDoAutomaticUpdates());
    const auto points = controlPoints(*m);
    ASSERT_EQ(points.size(), 31u);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].first, i / 6.0, 1e-9);
        expectNear(forwardOf(points[i].second.getRotation()), osg::Vec3d(1, 0, 0), 1e-5);
    }
    expectNear(points[0].second.getPosition(), start);
    expectNear(points[15].second.getPosition(), osg::Vec3d(2650, 2000, 430));
    expectNear(points[30].second.getPosition(), osg::Vec3d(2800, 2000, 400));

    m->handleFrame(7);  // the first frame only records the time
    // This is 2.5 s after the first frame, so the eye is at the top of the arc.
    m->handleFrame(9.5f);
    expectNear(m->getEye(), osg::Vec3d(2650, 2000, 430), 1e-2);
    // At 5 s, exactly the end, the flight still counts as animating; 12.1 lies past the end and
    // finishes it.
    m->handleFrame(12);
    EXPECT_TRUE(m->isAnimating());
    w.loader.dropPushed();  // the start's tasks would hold back the detail updates
    m->handleFrame(12.1f);
    EXPECT_FALSE(m->isAnimating());
    EXPECT_TRUE(w.world->getDoAutomaticUpdates());
    EXPECT_FALSE(w.loader.pushedOf<LoadDetails>().empty());
    expectNear(m->getEye(), osg::Vec3d(2800, 2000, 400), 1e-2);
}

// A speed flight started over a timed one keeps the timed flight's switch-off, and stop() restores
// the updates. The later speed flight switched nothing, so stop() leaves the updates off.
TEST(RozidarManipulator, FlightWithoutSwitchLeavesAutomaticUpdates) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->flyTo(osg::Vec3(2800, 2000, 400), 5.0);
    m->flyTo(osg::Vec3(2600, 2000, 400));  // replaces the timed flight without stopping it
    EXPECT_FALSE(w.world->getDoAutomaticUpdates());
    m->stop();
    EXPECT_TRUE(w.world->getDoAutomaticUpdates());

    w.world->setDoAutomaticUpdates(false);
    m->flyTo(osg::Vec3(2600, 2000, 400));
    m->stop();
    EXPECT_FALSE(w.world->getDoAutomaticUpdates());
}

TEST(RozidarManipulator, StopWithoutFlightDoesNothing) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->flyTo(osg::Vec3(2800, 2000, 400), 5.0);
    m->setAnim(nullptr);  // removed without a stop: the restore is still pending
    // With no flight running stop() does nothing, even though a restore is pending.
    m->stop();
    EXPECT_FALSE(w.world->getDoAutomaticUpdates());
}

// With the target at the start, durations of 5, 0, -1 and infinity must all give finite times and
// positions at the start.
TEST(RozidarManipulator, TimedFlightOfLengthZeroStaysFinite) {
    const double durations[] = {5, 0, -1, std::numeric_limits<double>::infinity()};
    ManipulatorWorld w;
    for (double d : durations) {
        osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
        m->flyTo(osg::Vec3(start), d);
        for (const auto& p : controlPoints(*m)) {
            EXPECT_TRUE(std::isfinite(p.first)) << "duration " << d;
            expectNear(p.second.getPosition(), start);
        }
    }
}

// The camera faces north, so a target to the east is a right turn, made on the spot in 5 s. Then
// 300 m at the default 10 m/s take 30 s, so the flight ends at 35 s. The logged Len is the
// horizontal 300 m, not the 316 m that includes the 100 m climb. Speed flights leave automatic
// updates on.
TEST(RozidarManipulator, SpeedFlightTurnsThenFlies) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    testing::internal::CaptureStderr();
    m->flyTo(osg::Vec3(2800, 2000, 500));  // 90 degrees to the right, 300 m
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "Info : Len: 300.000000, speed 10.000000, time 30.000000\n");
    EXPECT_TRUE(w.world->getDoAutomaticUpdates());
    const auto points = controlPoints(*m);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].first, 0, 1e-9);
    expectNear(forwardOf(points[0].second.getRotation()), osg::Vec3d(0, 1, 0), 1e-5);
    EXPECT_NEAR(points[1].first, 5, 1e-5);
    expectNear(points[1].second.getPosition(), start);
    expectNear(forwardOf(points[1].second.getRotation()), osg::Vec3d(1, 0, 0), 1e-5);
    EXPECT_NEAR(points[2].first, 35, 1e-5);
    expectNear(points[2].second.getPosition(), osg::Vec3d(2800, 2000, 500));
}

// A one-point track yields one control point. The next frame ends it with zeroed statistics and
// leaves the camera where it was, not at the point.
TEST(RozidarManipulator, GpsTrackOfOnePointEndsAtNextFrame) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->handleFrame(0);
    w.setTime(1);
    m->flyGpsTrack(*track({{3000, 3000, 900}}));
    ASSERT_EQ(controlPoints(*m).size(), 1u);
    testing::internal::CaptureStderr();
    m->handleFrame(2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Info : anim done; avg 0.00 pending tasks in 0 frames\n"
              "Info :           avg 0.000000 FPS, min 0.000000 FPS\n"
              "Info :           camera at 2500.0 2000.0 400.0\n");
    EXPECT_FALSE(m->isAnimating());
    expectNear(m->getEye(), start);
}

// Frames at 0.5 and 2 fall inside the 2 s flight. Their gaps of 0.5 s and 1.5 s give 2 frames in 2
// s, 1 FPS on average, and a minimum of 1 / 1.5 = 0.666667 FPS. The frame at 3 lies past the end
// and prints the report.
TEST(RozidarManipulator, FlightStatisticsAfterFrames) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->handleFrame(0);
    m->flyTo(osg::Vec3(2800, 2000, 400), 2.0);
    // These are the tasks queued by the time the flight starts. The expected pending-task average
    // over the two frames equals this count.
    const int tasks = static_cast<int>(w.loader.pushed.size());
    m->handleFrame(0.5f);
    m->handleFrame(2);
    testing::internal::CaptureStderr();
    m->handleFrame(3);
    char want[200];
    std::snprintf(want, sizeof want,
                  "Info : anim done; avg %.2f pending tasks in 2 frames\n"
                  "Info :           avg 1.000000 FPS, min 0.666667 FPS\n"
                  "Info :           camera at 2800.0 2000.0 400.0\n",
                  static_cast<double>(tasks));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    expectNear(m->getEye(), osg::Vec3d(2800, 2000, 400));
}

// Points with a NaN x are dropped, while a NaN height is allowed. A point within 1 m of the kept
// point before it is skipped. Each kept point here ends at 350, so the 200 m point below the
// terrain is raised. Times run at the track's 20 m/s, so 1000 m takes 50 s.
TEST(RozidarManipulator, GpsTrackPointRules) {
    // Terrain at 300 m; the speed comes from the track.
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->flyGpsTrack(*track(
        {{2500, 2000, kNaN}, {kNaN, 2100, 500}, {2500, 2000.5f, kNaN}, {2500, 3000, 200}, {2500, 3000.5f, kNaN}}, 20));
    const auto points = controlPoints(*m);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].first, 0);
    expectNear(points[0].second.getPosition(), osg::Vec3d(2500, 2000, 350));
    EXPECT_NEAR(points[1].first, 1000.0 / 20, 1e-3);
    expectNear(points[1].second.getPosition(), osg::Vec3d(2500, 3000, 350));
    // The last point is used even within 1 m of the previous one.
    EXPECT_NEAR(points[2].first, 1000.5 / 20, 1e-3);
    expectNear(points[2].second.getPosition(), osg::Vec3d(2500, 3000.5, 350));
}

// The HUD shows how fast a flight moves the camera, and the forward speed again once it has ended.
TEST(RozidarManipulator, ShownSpeedFollowsTheFlight) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->handleFrame(0);
    m->flyGpsTrack(*track({{2500, 2000, 400}, {2500, 3000, 400}}, 20));  // straight north, 1000 m at 20 m/s
    m->handleFrame(10);
    m->handleFrame(11);
    EXPECT_NEAR(m->getShownSpeed(), 20, 1e-3);
    EXPECT_FLOAT_EQ(m->getSpeed(), 0);
    // Frame 60 lies past the 50 s that 1000 m at 20 m/s takes.
    m->handleFrame(60);
    EXPECT_FALSE(m->isAnimating());
    EXPECT_EQ(m->getShownSpeed(), 0);
}

// Speed 0 falls back to 10 m/s. The camera turns from north to east over the first 50 m and
// reaches the corner at 30 s. The final 30 m take 3 s, during which it turns north. The last check
// shows that no point banks: up's z stays above 0.99.
TEST(RozidarManipulator, GpsTrackTurnPoints) {
    // Right angle turns at the default speeds take 5 s: 50 m of travel at 10 m/s.
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->flyGpsTrack(*track({{2500, 2000, 400}, {2800, 2000, 400}, {2800, 2030, 400}}, 0));
    const auto points = controlPoints(*m);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_NEAR(points[1].first, 5, 1e-4);  // the turn is done inside the first segment
    expectNear(points[1].second.getPosition(), osg::Vec3d(2550, 2000, 400));
    expectNear(forwardOf(points[1].second.getRotation()), osg::Vec3d(1, 0, 0), 1e-5);
    EXPECT_NEAR(points[2].first, 30, 1e-4);
    EXPECT_NEAR(points[3].first, 33, 1e-4);  // 30 m with a 5 s turn: no intermediate point
    expectNear(forwardOf(points[3].second.getRotation()), osg::Vec3d(0, 1, 0), 1e-5);
    for (const auto& p : points) EXPECT_GT((p.second.getRotation() * osg::Vec3d(0, 1, 0)).z(), 0.99);
}

// Neither an empty track nor one whose points are all non-finite replaces the running flight.
TEST(RozidarManipulator, GpsTrackWithoutUsablePointsDoesNothing) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->flyTo(osg::Vec3(2600, 2000, 400));
    osg::AnimationPath* running = m->getAnim();
    m->flyGpsTrack(*track({}));
    m->flyGpsTrack(*track({{kNaN, 1, 2}, {std::numeric_limits<float>::infinity(), 1, 2}}));
    EXPECT_EQ(m->getAnim(), running);
}

// The second argument holds the flight at that height over the ground and ignores the track's 900:
// 300 + 120 = 420.
TEST(RozidarManipulator, FixedHeightTrack) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->flyGpsTrack(*track({{2500, 2000, 900}, {2500, 2500, 900}}), 120);
    const auto points = controlPoints(*m);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].second.getPosition().z(), 420, 1e-3);
    EXPECT_NEAR(points[1].second.getPosition().z(), 420, 1e-3);
    m->flyGpsTrack(*track({{2500, 2000, 900}, {2500, 2500, 900}}), 10);  // the 50 m floor still holds
    EXPECT_NEAR(controlPoints(*m)[1].second.getPosition().z(), 350, 1e-3);
}

// A FRAME event with no flight moves nothing and returns false; an event already marked handled
// makes handle return true.
TEST(RozidarManipulator, FrameStepWithoutFlight) {
    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    osg::ref_ptr<osgGA::GUIEventAdapter> frame = new osgGA::GUIEventAdapter;
    frame->setEventType(osgGA::GUIEventAdapter::FRAME);
    EXPECT_FALSE(m->handle(*frame, *w.viewer));
    w.setTime(3);
    EXPECT_FALSE(m->handle(*frame, *w.viewer));
    expectNear(m->getEye(), start);
    frame->setHandled(true);
    EXPECT_TRUE(m->handle(*frame, *w.viewer));
}

// Locking at 30 puts the eye at 330, below the 50 m floor an unlocked camera keeps.
TEST(RozidarManipulator, MoveToLockedHeight) {
    ManipulatorWorld w;
    osg::ref_ptr<TestManipulator> m = new TestManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    m->moveToLockedHeight();  // never locked
    expectNear(m->getEye(), start);
    m->lockAt(30);
    m->moveToLockedHeight();
    EXPECT_NEAR(m->getEye().z(), 330, 1e-3);
}

// A start track of many points, as a GPS device writes it, costs the viewer a few tens of bytes a point once read and
// while it is flown; the camera still ends at its last point.
TEST(RozidarManipulator, LongGpxTrackKeepsAFewTensOfBytesAPoint) {
    constexpr int count = 200000;
    constexpr double bytesPerPointBound = 64;
    TempDir dir;
    std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><omvispeed>50</omvispeed><trkseg>\n";
    char point[200];
    // Latitude grows by 1e-5 degrees a point while longitude alternates between two values, so
    // each leg changes direction; height and time cycle with i.
    for (int i = 0; i < count; ++i) {
        // A zigzag of 1 to 2 m steps: every leg turns.
        std::snprintf(point, sizeof point,
                      "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%d.5</ele><time>2024-05-01T10:%02d:%02dZ</time></trkpt>\n",
                      46 + i * 1e-5, 15 + (i % 2) * 1e-5, 300 + i % 50, i / 60 % 60, i % 60);
        gpx += point;
    }
    const std::string closing = "</trkseg></trk></gpx>\n";
    // The projection sets itself up at its first point, once for the process.
    ASSERT_TRUE(writeFile(dir.file("first.gpx"), gpx.substr(0, gpx.find("</trkpt>") + 9) + closing));
    ASSERT_TRUE(osg::ref_ptr<GpsTrack>(new GpsTrack)->parseGpx(dir.file("first.gpx")));
    ASSERT_TRUE(writeFile(dir.file("long.gpx"), gpx + closing));
    gpx.clear();
    // Releases the text, about 100 bytes a point, so it is not held while the long file is read.
    gpx.shrink_to_fit();

    ManipulatorWorld w;
    osg::ref_ptr<RozidarManipulator> m = new RozidarManipulator(w.world.get(), w.viewer.get(), levelCamera(start));
    // Taken after the projection's one-off setup, so only the parsed track and the flight are
    // counted.
    const size_t before = liveHeapBytes();
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    ASSERT_TRUE(track->parseGpx(dir.file("long.gpx")));
    ASSERT_EQ(track->getNumPoints(), static_cast<size_t>(count));
    m->flyGpsTrack(*track);
    // Counts everything still live from the track and the flight, averaged over all 200000 points.
    const double perPoint = static_cast<double>(liveHeapBytes() - before) / count;
    EXPECT_LT(perPoint, bytesPerPointBound);
    std::printf("track and flight: %.1f bytes a point\n", perPoint);

    ASSERT_TRUE(m->isAnimating());
    const double end = m->getAnim()->getLastTime();
    for (double t = 0; t <= end + 1; t += end / 100) m->handleFrame(t);
    EXPECT_FALSE(m->isAnimating());
    // The last parsed point, where the flight must end; only x and y are compared.
    const osg::Vec3f last = *(track->end() - 1);
    EXPECT_NEAR(m->getEye().x(), last.x(), 1e-2);
    EXPECT_NEAR(m->getEye().y(), last.y(), 1e-2);
}
