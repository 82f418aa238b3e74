#include "omviviewer/rozidarmanipulator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "omvilib/gpstrack.h"
#include "support/flat_world.h"
#include "support/log_lines.h"

namespace {

constexpr float terrain = 200;

// A placement looking level towards north (+y) with the eye at p.
osg::Matrixd levelNorthAt(const osg::Vec3& p) {
    return osg::Matrixd::rotate(osg::PI_2, osg::Vec3(1, 0, 0)) * osg::Matrixd::translate(p);
}

class TestManipulator : public RozidarManipulator {
public:
    using RozidarManipulator::RozidarManipulator;
    void lockHeight(float height) {
        isHeightLocked = true;
        lockedHeight = height;
    }
};

struct Scene {
    Scene() : flat(terrain), viewer(new ObsViewer(50000)) {}
    osg::ref_ptr<TestManipulator> camera(const osg::Vec3& eye) {
        return new TestManipulator(flat.world.get(), viewer.get(), levelNorthAt(eye));
    }
    void setTime(double t) { viewer->getFrameStamp()->setSimulationTime(t); }

    FlatWorld flat;
    osg::ref_ptr<ObsViewer> viewer;
};

// The horizontal view direction of a control point's orientation.
osg::Vec3d viewDirection(const osg::Quat& q) { return q * osg::Vec3d(0, 0, -1); }

std::vector<std::pair<double, osg::AnimationPath::ControlPoint>> controlPoints(osg::AnimationPath* path) {
    return {path->getTimeControlPointMap().begin(), path->getTimeControlPointMap().end()};
}

}  // namespace

TEST(Clearance, UnlockedAndLockedBands) {
    Scene scene;
    const struct {
        float locked;  // -1: not locked
        float above;
        float want;
    } cases[] = {
        {-1, 10, 50}, {-1, 50, 50}, {-1, 300, 300}, {100, 130, 120}, {100, 70, 80}, {100, 110, 110}, {100, 10, 80},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, terrain + 1000));
        if (c.locked >= 0) m->lockHeight(c.locked);
        m->setByMatrix(levelNorthAt(osg::Vec3(500, 500, terrain + c.above)));
        EXPECT_NEAR(m->getEye().z() - terrain, c.want, 1e-3) << "locked " << c.locked << " above " << c.above;
    }
}

TEST(Clearance, HomeIsCorrectedAtConstructionAndSyncedToTheCameras) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, terrain + 10));
    EXPECT_NEAR(m->getEye().z(), terrain + 50, 1e-3);
    EXPECT_EQ(scene.viewer->getEnvironmentCamera()->getViewMatrix(), m->getInverseMatrix());
    m->translate(0, 0, 500);
    m->home();
    EXPECT_NEAR(m->getEye().z(), terrain + 50, 1e-3);
}

TEST(Primitives, MovesAndTurns) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    m->forward(10);
    EXPECT_NEAR((m->getEye() - osg::Vec3(500, 510, 500)).length(), 0, 1e-3);
    m->right(5);
    EXPECT_NEAR((m->getEye() - osg::Vec3(505, 510, 500)).length(), 0, 1e-3);
    m->yaw(-osg::PI_2);  // to the east
    EXPECT_NEAR((m->getForward() - osg::Vec3(1, 0, 0)).length(), 0, 1e-5);
    m->lookAt(osg::Vec3(505, 1510, 500 - 1000));  // north, 45 degrees down
    EXPECT_NEAR((m->getForward() - osg::Vec3(0, std::sqrt(0.5f), -std::sqrt(0.5f))).length(), 0, 1e-4);
    EXPECT_GT(m->getUp().z(), 0);
}

TEST(TimedFlight, ThirtyOneLiftedPointsAndUpdatesHeldBack) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    scene.setTime(1);
    m->handleFrame(1);
    m->flyTo(osg::Vec3(800, 500, 500), 5);  // 300 m east: a quarter turn right
    EXPECT_FALSE(scene.flat.world->getDoAutomaticUpdates());

    const auto points = controlPoints(m->getAnim());
    ASSERT_EQ(points.size(), 31u);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].first, i / 6.0, 1e-9);
        EXPECT_NEAR((viewDirection(points[i].second.getRotation()) - osg::Vec3d(1, 0, 0)).length(), 0, 1e-5);
    }
    EXPECT_NEAR((points[15].second.getPosition() - osg::Vec3d(650, 500, 530)).length(), 0, 1e-3);
    EXPECT_NEAR((points[30].second.getPosition() - osg::Vec3d(800, 500, 500)).length(), 0, 1e-3);

    for (double t = 1.5; t < 6.5; t += 0.5) m->handleFrame(static_cast<float>(t));
    EXPECT_TRUE(m->isAnimating());
    testing::internal::CaptureStderr();
    m->handleFrame(6.5f);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m->isAnimating());
    EXPECT_TRUE(scene.flat.world->getDoAutomaticUpdates());
    EXPECT_EQ(countLinesStartingWith(log, "Info : anim done; avg 0.00 pending tasks in 10 frames"), 1) << log;
    EXPECT_EQ(countLinesStartingWith(log, "Info :           avg "), 1) << log;
}

TEST(TimedFlight, StraightUpHasNoTurnAndStaysFinite) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    m->flyTo(osg::Vec3(500, 500, 900), 5);
    m->flyTo(m->getEye(), 5);  // length 0: no arc
    for (const auto& p : controlPoints(m->getAnim())) {
        EXPECT_TRUE(p.second.getPosition().valid());
        EXPECT_TRUE(p.second.getRotation().asVec4().valid());
    }
}

TEST(SpeedFlight, TurnsInPlaceThenFliesAtTheTranslationSpeed) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    testing::internal::CaptureStderr();
    m->flyTo(osg::Vec3(800, 500, 600));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "Info : Len: 300.000000, speed 10.000000, time 30.000000\n");
    EXPECT_TRUE(scene.flat.world->getDoAutomaticUpdates());

    const auto points = controlPoints(m->getAnim());
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].first, 0);
    EXPECT_NEAR(points[1].first, 5, 1e-5);  // a quarter turn at pi/10 rad/s
    EXPECT_NEAR(points[2].first, 35, 1e-5);
    EXPECT_NEAR((points[1].second.getPosition() - osg::Vec3d(500, 500, 500)).length(), 0, 1e-3);
    EXPECT_NEAR((points[2].second.getPosition() - osg::Vec3d(800, 500, 600)).length(), 0, 1e-3);
}

TEST(Turns, HalfTurnAboutTheVerticalKeepsTheCameraUpright) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    m->flyTo(osg::Vec3(500, 200, 500), 5);  // straight behind
    for (const auto& p : controlPoints(m->getAnim())) {
        const osg::Quat& q = p.second.getRotation();
        EXPECT_NEAR((viewDirection(q) - osg::Vec3d(0, -1, 0)).length(), 0, 1e-5);
        EXPECT_NEAR((q * osg::Vec3d(0, 1, 0) - osg::Vec3d(0, 0, 1)).length(), 0, 1e-5);  // camera up stays up
    }
    EXPECT_NEAR(groundTurnAngle(osg::Vec3d(0, 1, 0), osg::Vec3d(1, 0, 0)), -osg::PI_2, 1e-12);
    EXPECT_EQ(groundTurnAngle(osg::Vec3d(0, 0, 5), osg::Vec3d(1, 0, 0)), 0);
}

TEST(GpsTrackFlight, OnePointTrackEndsAtOnceWithoutMoving) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    track->addPoint(osg::Vec3f(500, 500, 500));
    m->handleFrame(0);
    m->flyGpsTrack(*track);
    ASSERT_EQ(controlPoints(m->getAnim()).size(), 1u);
    testing::internal::CaptureStderr();
    m->handleFrame(0.04f);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m->isAnimating());
    EXPECT_EQ(log,
              "Info : anim done; avg 0.00 pending tasks in 0 frames\n"
              "Info :           avg 0.000000 FPS, min 0.000000 FPS\n");
    EXPECT_NEAR((m->getEye() - osg::Vec3(500, 500, 500)).length(), 0, 1e-3);
}

TEST(GpsTrackFlight, RaisesSkipsAndTimesThePoints) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    track->setSpeed(20);
    track->addPoint(osg::Vec3f(500, 500, NAN));     // no altitude: 50 m above the terrain
    track->addPoint(osg::Vec3f(500.5f, 500, NAN));  // closer than 1 m: skipped
    track->addPoint(osg::Vec3f(NAN, 700, 400));     // not a point at all: skipped
    track->addPoint(osg::Vec3f(500, 900, 230));     // below the clearance: raised to 250
    track->addPoint(osg::Vec3f(500, 900.5f, 600));  // the last point counts even when close
    m->flyGpsTrack(*track);

    const auto points = controlPoints(m->getAnim());
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].first, 0);
    EXPECT_NEAR((points[0].second.getPosition() - osg::Vec3d(500, 500, 250)).length(), 0, 1e-3);
    // Straight ahead: no turn, so no intermediate point; 400 m at 20 m/s.
    EXPECT_NEAR(points[1].first, 20, 1e-4);
    EXPECT_NEAR((points[1].second.getPosition() - osg::Vec3d(500, 900, 250)).length(), 0, 1e-3);
    EXPECT_NEAR(points[2].first, 20.025, 1e-4);
    EXPECT_NEAR(points[2].second.getPosition().z(), 600, 1e-3);
}

TEST(GpsTrackFlight, TurnsGetTheirOwnPointOnlyWhenTheSegmentIsLongEnough) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    osg::ref_ptr<GpsTrack> track = new GpsTrack;  // no speed: the translation speed, 10 m/s
    track->addPoint(osg::Vec3f(500, 500, 300));
    track->addPoint(osg::Vec3f(1000, 500, 300));  // quarter turn (5 s) within 50 s of travel
    track->addPoint(osg::Vec3f(1000, 520, 300));  // quarter turn (5 s) over 2 s of travel
    m->flyGpsTrack(*track);

    const auto points = controlPoints(m->getAnim());
    ASSERT_EQ(points.size(), 4u);
    EXPECT_NEAR(points[1].first, 5, 1e-4);
    EXPECT_NEAR((points[1].second.getPosition() - osg::Vec3d(550, 500, 300)).length(), 0, 1e-3);
    EXPECT_NEAR(points[2].first, 50, 1e-4);
    EXPECT_NEAR(points[3].first, 52, 1e-4);
    EXPECT_NEAR((viewDirection(points[3].second.getRotation()) - osg::Vec3d(0, 1, 0)).length(), 0, 1e-5);
}

TEST(GpsTrackFlight, NonPositiveSpeedsFallBack) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    track->addPoint(osg::Vec3f(500, 500, 300));
    track->addPoint(osg::Vec3f(500, 600, 300));
    for (float speed : {0.0f, -3.0f, INFINITY}) {
        track->setSpeed(speed);
        m->flyGpsTrack(*track);
        const auto points = controlPoints(m->getAnim());
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(points[1].first, 10, 1e-4) << speed;
    }
}

TEST(FreeCamera, StopWithoutFlightAndClearanceEveryFrame) {
    Scene scene;
    osg::ref_ptr<TestManipulator> m = scene.camera(osg::Vec3(500, 500, 500));
    m->stop();
    EXPECT_TRUE(scene.flat.world->getDoAutomaticUpdates());
    m->handleFrame(0);
    m->handleFrame(1);
    EXPECT_NEAR((m->getEye() - osg::Vec3(500, 500, 500)).length(), 0, 1e-3);
}
