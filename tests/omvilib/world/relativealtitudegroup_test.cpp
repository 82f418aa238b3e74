/*
 * Checks that a RelativeAltitudeGroup stands its offset above the terrain at its reference point.
 * It follows a new model of the tile beneath it, and it holds only a weak reference to its world.
 */
#include "omvilib/world/relativealtitudegroup.h"

#include <gtest/gtest.h>

#include <osg/observer_ptr>

#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

const osg::Vec3f centre(2500, 2500, 400);

}  // namespace

TEST(RelativeAltitudeGroup, StandsOnTheTerrainAtItsReferencePoint) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre, 250);
    osg::ref_ptr<RelativeAltitudeGroup> group = new RelativeAltitudeGroup(osg::Vec2f(2500, 2500), 10, w.get());
    // The group sits 10 above the coarse terrain of 250 at its point, so its height is 260.
    EXPECT_EQ(group->getPosition(), osg::Vec3d(0, 0, 260));
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 270).get());
    // No recalculation is called: the flat model of height 270 alone lifts the group to 270 + 10.
    EXPECT_EQ(group->getPosition(), osg::Vec3d(0, 0, 280));
}

TEST(RelativeAltitudeGroup, KeepsNoWorldAlive) {
    RecordingLoader loader;
    osg::observer_ptr<World> watched;
    osg::ref_ptr<RelativeAltitudeGroup> group;
    {
        osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
        loader.purge();  // the queued tasks hold the world
        watched = w.get();
        group = new RelativeAltitudeGroup(osg::Vec2f(2500, 2500), 10, w.get());
        // The world now holds the group while the group refers back to it. The world must still be
        // freed when w goes out of scope.
        w->addLocalNode(group.get());  // the world holds what refers to it
    }
    EXPECT_FALSE(watched.valid());
    group->recalculateAltitude();  // the world is gone: nothing happens
    // The group keeps the last position it computed.
    EXPECT_EQ(group->getPosition(), osg::Vec3d(0, 0, 310));
}
