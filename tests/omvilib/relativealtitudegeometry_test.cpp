/*
 * Tests how geometry and groups follow the terrain. RelativeAltitudeGeometry saves each vertex's z
 * and sets the vertex to the terrain height plus that z plus half a metre. It does this again when
 * a tile gains or loses a fine model, with no further call from the caller. RelativeAltitudeGroup
 * sits at the terrain height plus its offset. Neither keeps its World alive.
 */
#include "omvilib/relativealtitudegeometry.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/observer_ptr>

#include "omvilib/quad.h"
#include "omvilib/relativealtitudegroup.h"
#include "omvilib/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

const osg::Vec3f centre(2500, 2500, 400);

// saveOriginalState must come before recalculateHeights, because it records the z values that
// every later drape adds to the terrain.
osg::ref_ptr<RelativeAltitudeGeometry> draped(World* w, const std::vector<osg::Vec3>& points) {
    osg::ref_ptr<RelativeAltitudeGeometry> g = new RelativeAltitudeGeometry;
    g->setVertexArray(new osg::Vec3Array(points.begin(), points.end()));
    g->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, points.size()));  // the bound comes from primitives
    g->saveOriginalState(w);
    g->recalculateHeights();
    return g;
}

// Reads back the draped z of each vertex in order.
std::vector<float> heightsOf(RelativeAltitudeGeometry* g) {
    std::vector<float> z;
    for (const osg::Vec3& p : *static_cast<osg::Vec3Array*>(g->getVertexArray())) z.push_back(p.z());
    return z;
}

}  // namespace

// On the coarse terrain at 300, the saved heights 0, 2 and 5 become 300 + 0 + 0.5 = 300.5, then
// 302.5 and 305.5.
TEST(RelativeAltitudeGeometry, LiesHalfAMetreAboveTheTerrain) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    auto g = draped(w.get(), {{2100, 2100, 0}, {2200, 2100, 2}, {2300, 2100, 5}});
    EXPECT_EQ(g->getOriginalHeights(), (std::vector<float>{0, 2, 5}));
    EXPECT_EQ(heightsOf(g.get()), (std::vector<float>{300.5f, 302.5f, 305.5f}));
    // A point away from the tiles gets only the half-metre lift: 3 becomes 3.5.
    auto outside = draped(w.get(), {{-500, -500, 3}});
    EXPECT_EQ(heightsOf(outside.get()), std::vector<float>{3.5f});
}

// Up onto a fine model and back down onto the coarse one when the tile loses it.
TEST(RelativeAltitudeGeometry, FollowsANewFineModelInTheSameCall) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    auto g = draped(w.get(), {{2100, 2100, 0}, {2900, 2900, 1}});
    // The heights are read right after setFine with no recalculate call, so changing the model
    // must re-drape the geometry by itself: 320 + 0.5 and 320 + 1 + 0.5.
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 320).get());
    EXPECT_EQ(heightsOf(g.get()), (std::vector<float>{320.5f, 321.5f}));
    w->getQuad(QuadC(2, 2))->clearFine();
    EXPECT_EQ(heightsOf(g.get()), (std::vector<float>{300.5f, 301.5f}));
}

// The plan bound is (x − r, y − r, 2r, 2r): 1500 − 100 = 1400, 2500 − 100 = 2400, and a side of
// 200.
TEST(RelativeAltitudeGeometry, BoundIsTheSquareAroundItsSphere) {
    EXPECT_EQ(planBoundOf(osg::BoundingSphere(osg::Vec3(1500, 2500, 7), 100)), osg::Vec4(1400, 2400, 200, 200));
}

// A 2-D vertex array gives no z to save, so no original heights are kept.
TEST(RelativeAltitudeGeometry, WithoutVerticesItNeverFollows) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    osg::ref_ptr<RelativeAltitudeGeometry> g = new RelativeAltitudeGeometry;
    g->setVertexArray(new osg::Vec2Array(1));
    g->saveOriginalState(w.get());
    g->recalculateHeights();
    EXPECT_TRUE(g->getOriginalHeights().empty());
}

// The world's terrain is at 250 here, so a group with offset 10 stands at 260. After a fine model
// at 270 it stands at 280, while x and y stay 0.
TEST(RelativeAltitudeGroup, StandsOnTheTerrainAtItsReferencePoint) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre, 250);
    osg::ref_ptr<RelativeAltitudeGroup> group = new RelativeAltitudeGroup(osg::Vec2f(2500, 2500), 10, w.get());
    EXPECT_EQ(group->getPosition(), osg::Vec3d(0, 0, 260));
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 270).get());
    EXPECT_EQ(group->getPosition(), osg::Vec3d(0, 0, 280));
}

// The world holds both objects through addLocalNode, yet once its last outside reference goes it
// must be destroyed. A later recalculateHeights must then do nothing rather than reach the dead
// world.
TEST(RelativeAltitudeGeometry, KeepsNoWorldAlive) {
    RecordingLoader loader;
    osg::observer_ptr<World> watched;
    osg::ref_ptr<RelativeAltitudeGeometry> g;
    osg::ref_ptr<RelativeAltitudeGroup> group;
    {
        osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
        loader.purge();  // the queued tasks hold the world
        watched = w.get();
        g = draped(w.get(), {{2100, 2100, 0}});
        group = new RelativeAltitudeGroup(osg::Vec2f(2500, 2500), 10, w.get());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(g.get());
        w->addLocalNode(geode.get());
        w->addLocalNode(group.get());  // the world holds what refers to it
    }
    EXPECT_FALSE(watched.valid());
    g->recalculateHeights();  // the world is gone: nothing happens
}
