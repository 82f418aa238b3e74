/*
 * Checks the compass heading read from an eye matrix, and when the periodic update handler makes
 * the world's loader take new work. The handler is driven by a fake millisecond clock over a flat
 * test world.
 */
#include "omviviewer/omviui.h"

#include <gtest/gtest.h>

#include <osg/FrameStamp>
#include <osg/io_utils>
#include <vector>

#include "support/flat_world.h"

namespace {

// A camera placement looking along a direction, for the compass.
osg::Matrixd lookingAlong(const osg::Vec3d& direction) {
    // lookAt gives a view matrix, and its inverse is the eye placement the compass reads. A
    // near-vertical direction takes +y as up, because an up vector along the view leaves lookAt
    // without a sideways axis.
    return osg::Matrixd::inverse(osg::Matrixd::lookAt(
        osg::Vec3d(0, 0, 0), direction, std::fabs(direction.z()) > 0.9 ? osg::Vec3d(0, 1, 0) : osg::Vec3d(0, 0, 1)));
}

struct FakeClock {
    double ms = 0;
    // The lambda reads ms through this pointer, so the FakeClock must outlive any handler given
    // the clock.
    MillisecondClock clock() {
        return [this] { return ms; };
    }
};

}  // namespace

TEST(Compass, HeadingClockwiseFromNorth) {
    const struct {
        osg::Vec3d direction;
        double heading;
    } cases[] = {
        {{0, 1, 0}, 0},          {{1, 0, 0}, osg::PI_2},  {{0, -1, 0}, osg::PI}, {{-1, 0, 0}, 3 * osg::PI_2},
        {{1, 1, -1}, osg::PI_4}, {{0, 0, -1}, osg::PI_2},  // straight down: no ground direction
    };
    for (const auto& c : cases)
        EXPECT_NEAR(headingFromEyeMatrix(lookingAlong(c.direction)), c.heading, 1e-9) << c.direction;
}

TEST(PeriodicUpdateHandler, FiresOnlyAfterAFrameGap) {
    FlatWorld flat(200);
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    FakeClock clock;
    PeriodicUpdateHandler handler(2500, clock.clock());
    const int pushedAtStart = flat.loader.pushed;
    ASSERT_GT(pushedAtStart, 0);  // the tiles around the start point want their fine models

    // Frames 33.3 ms apart never leave a 2500 ms gap since the previous call, so steady frames
    // push nothing.
    for (int frame = 1; frame <= 300; ++frame) {  // ten seconds at 30 frames per second
        clock.ms = frame * 33.3;
        handler.handle(flat.world.get(), stamp.get());
    }
    EXPECT_EQ(flat.loader.pushed, pushedAtStart);

    const struct {
        double gapMs;
        bool automatic;
        int tasks;
        bool fires;
    } cases[] = {{3000, true, 0, true}, {2499, true, 0, false}, {3000, false, 0, false}, {3000, true, 1, false}};
    // Gaps are counted from the previous call: 3000 ms fires and 2499 does not, while automatic
    // updates turned off or one pending loader task each hold it back.
    for (const auto& c : cases) {
        flat.world->setDoAutomaticUpdates(c.automatic);
        flat.loader.taskCount = c.tasks;
        const int before = flat.loader.pushed;
        clock.ms += c.gapMs;
        handler.handle(flat.world.get(), stamp.get());
        EXPECT_EQ(flat.loader.pushed > before, c.fires) << "gap " << c.gapMs;
    }
    // Restores the automatic updates that a case above turned off.
    flat.world->setDoAutomaticUpdates(true);
}
