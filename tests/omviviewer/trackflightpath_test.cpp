#include "omviviewer/trackflightpath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// The flight as a plain animation path of all its control points.
osg::ref_ptr<osg::AnimationPath> mapFlight(const TrackFlightPath& path) {
    osg::ref_ptr<osg::AnimationPath> plain = new osg::AnimationPath;
    plain->setLoopMode(osg::AnimationPath::NO_LOOPING);
    osg::AnimationPath::TimeControlPointMap points = path.getControlPoints();
    plain->setTimeControlPointMap(points);
    return plain;
}

}  // namespace

// Between its control points the flight moves and turns as the scene library's animation path of the same points
// does, before its start and after its end too; random tracks of straight runs, zigzags, turns back and climbs in
// place, from a printed seed (OMVI_TEST_SEED replays another).
TEST(TrackFlightPath, FliesAsThePathOfItsControlPoints) {
    const char* seedText = std::getenv("OMVI_TEST_SEED");
    const unsigned seed =
        seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device()();
    std::printf("seed %u (OMVI_TEST_SEED replays it)\n", seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> step(-300, 300), unit(0, 1);
    for (int run = 0; run < 20; ++run) {
        const osg::Quat start(unit(random) * 6, osg::Vec3d(0, 0, 1));
        osg::ref_ptr<TrackFlightPath> path =
            new TrackFlightPath(start, start * osg::Vec3d(0, 0, -1), 1 + unit(random) * 50, 0.1 + unit(random));
        osg::Vec3 p(500000, 100000, 400);
        const int points = 2 + run * 5;
        for (int i = 0; i < points; ++i) {
            path->addPoint(p);
            const bool climbInPlace = unit(random) < 0.1;
            p += osg::Vec3(climbInPlace ? 0 : step(random), climbInPlace ? 0 : step(random), step(random) / 10);
        }
        const osg::ref_ptr<osg::AnimationPath> plain = mapFlight(*path);
        EXPECT_EQ(path->getLastTime(), plain->getLastTime()) << "seed " << seed << " run " << run;
        for (int i = 0; i <= 500; ++i) {
            const double t = (i / 500.0) * (plain->getLastTime() + 2) - 1;
            osg::AnimationPath::ControlPoint got, want;
            ASSERT_TRUE(path->getInterpolatedControlPoint(t, got));
            ASSERT_TRUE(plain->getInterpolatedControlPoint(t, want));
            EXPECT_LT((got.getPosition() - want.getPosition()).length(), 1e-6) << "seed " << seed << " t " << t;
            // The same rotation, whichever sign its quaternion has.
            const osg::Vec3d gotForward = got.getRotation() * osg::Vec3d(0, 0, -1);
            const osg::Vec3d wantForward = want.getRotation() * osg::Vec3d(0, 0, -1);
            EXPECT_LT((gotForward - wantForward).length(), 1e-6) << "seed " << seed << " t " << t;
        }
    }
}
