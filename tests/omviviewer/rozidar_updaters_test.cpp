/*
 * Tests the timed sun and sky updaters. handleAt(world, frame, tick) leaves its object untouched
 * until period milliseconds of timer ticks have passed, then recomputes it for the configured
 * start time plus the frame's simulation time. The fixture sets the start time 600 s before
 * summerNight and the simulation time to 600.7 s, so an update lands on summerNight. Because the
 * sun and sky are built for summerNoon, any update shows as a large change. The world's
 * automatic-updates switch holds the updaters back.
 */
#include <gtest/gtest.h>

#include <osg/FrameStamp>
#include <osg/Timer>

#include "omvilib/base/omviconfig.h"
#include "omvilib/scene/sun.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/world.h"
#include "omviviewer/rozidar.h"
#include "omviviewer/skydome.h"
#include "support/sky_dome_model.h"
#include "support/tempdir.h"

namespace {

const osg::Vec3f ljubljana(462000, 101000, 0);
constexpr time_t summerNoon = 1782039600;   // sun 67 degrees high
constexpr time_t summerNight = 1782082800;  // 20 degrees below the horizon
constexpr int period = 20000;

// A tick of the scene library's timer ms milliseconds after `from`.
osg::Timer_t after(osg::Timer_t from, double ms) {
    // ms/1000 gives seconds, and dividing by the seconds per tick gives ticks; at 1e-6 s a tick,
    // 20001 ms is 20001000 ticks.
    return from + static_cast<osg::Timer_t>(ms / 1000 / osg::Timer::instance()->getSecondsPerTick());
}

class TimedUpdaters : public testing::Test {
protected:
    void SetUp() override {
        OmviConfig::getInstance()->setStartTime(summerNight - 600);
        frame->setSimulationTime(600.7);  // truncated to whole seconds
        world = new World("updaters", 1000, nullptr);
        sun = new Sun(summerNoon, ljubljana);
    }
    osg::ref_ptr<osg::FrameStamp> frame = new osg::FrameStamp;
    osg::ref_ptr<World> world;
    osg::ref_ptr<Sun> sun;
};

}  // namespace

// Nothing before the period has passed; then the sun moves to start time + simulation time and dims.
TEST_F(TimedUpdaters, SunFollowsSimulationTimeAfterThePeriod) {
    SunUpdater updater(sun.get(), period);
    const osg::Timer_t created = osg::Timer::instance()->tick();
    const double noonAltitude = sun->getAltitude();
    // Staying a second short of the period keeps this call early, even though created is read only
    // after the updater exists.
    updater.handleAt(world.get(), frame.get(), after(created, period - 1000));
    EXPECT_EQ(sun->getAltitude(), noonAltitude);
    updater.handleAt(world.get(), frame.get(), after(created, period + 1));
    EXPECT_LT(sun->getAltitude(), -15);
    EXPECT_EQ(sun->getLight()->getAmbient(), osg::Vec4(0.3f, 0.3f, 0.3f, 1));

    osg::ref_ptr<Sun> reference = new Sun(summerNight, ljubljana);
    // Exact double equality shows the update used summerNight itself: 600 s after summerNight -
    // 600.
    EXPECT_DOUBLE_EQ(sun->getAltitude(), reference->getAltitude());
}

// With automatic updates off nothing moves; switched on after the period, the next frame updates at once.
TEST_F(TimedUpdaters, PausedWhileAutomaticUpdatesAreOff) {
    SunUpdater updater(sun.get(), period);
    const osg::Timer_t created = osg::Timer::instance()->tick();
    const double noonAltitude = sun->getAltitude();
    world->setDoAutomaticUpdates(false);
    updater.handleAt(world.get(), frame.get(), after(created, 3 * period));
    EXPECT_EQ(sun->getAltitude(), noonAltitude);
    world->setDoAutomaticUpdates(true);
    // Only 10 ms after the paused call, yet the update comes at once rather than after another
    // period.
    updater.handleAt(world.get(), frame.get(), after(created, 3 * period + 10));
    EXPECT_LT(sun->getAltitude(), 0);
}

TEST_F(TimedUpdaters, SkyRecoloursAfterThePeriod) {
    TempDir dir;
    osg::ref_ptr<WorldStorage> storage = storageWithSkyDome(dir.path(), makeSkyDomeModel().get());
    osg::ref_ptr<SkyDome> sky = new SkyDome(ljubljana, 50000, storage.get(), nullptr, 2, summerNoon);
    SkyUpdater updater(sky.get(), period);
    const osg::Timer_t created = osg::Timer::instance()->tick();
    const double noonTheta = sky->getThetaSun();
    updater.handleAt(world.get(), frame.get(), after(created, period - 1000));
    EXPECT_EQ(sky->getThetaSun(), noonTheta);
    updater.handleAt(world.get(), frame.get(), after(created, period + 5));
    // The night sun gives a theta more than 1.0 above the noon one.
    EXPECT_GT(sky->getThetaSun(), noonTheta + 1.0);
}
