#include <gtest/gtest.h>

#include <thread>

#include "omvilib/world/quad.h"
#include "omvilib/world/relativealtitudegeometry.h"
#include "omvilib/world/relativealtitudegroup.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

// Two points draped over the world, listening to the tiles under them.
osg::ref_ptr<RelativeAltitudeGeometry> drapedPair(World* w, const osg::Vec3& a, const osg::Vec3& b) {
    osg::ref_ptr<RelativeAltitudeGeometry> g = new RelativeAltitudeGeometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(a);
    v->push_back(b);
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 2));
    g->saveOriginalState(w);
    g->recalculateHeights();
    return g;
}

}  // namespace

// A freed draped geometry must have left every tile it listened to, even after its bound moved.
TEST(RelativeAltitudeStress, FreedGeometryIsNeverCalled) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
    for (int round = 0; round < 20; ++round) {
        {
            // Its bound moves with the terrain once it is placed.
            osg::ref_ptr<RelativeAltitudeGeometry> g = drapedPair(w.get(), {1900, 1900, 0}, {2100, 2100, 500});
        }
        w->getQuad(QuadC(1, 1))->setFine(flatFineModel(1000, 1000, round % 2 ? 10 : 20, 32, 300 + round).get());
        w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, round % 2 ? 10 : 20, 32, 300 + round).get());
    }
}

// Geometry and groups built and freed on a worker while the main thread refines the tiles under them.
TEST(RelativeAltitudeStress, WorkerBuildsWhileMainRefines) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
    osg::ref_ptr<QuadSingle> models[] = {flatFineModel(2000, 2000, 10, 32, 310),
                                         flatFineModel(2000, 2000, 20, 64, 320)};
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) {
            drapedPair(w.get(), {2100, 2100, 0}, {2900, 2900, 1});
            osg::ref_ptr<RelativeAltitudeGroup> placed = new RelativeAltitudeGroup(
                osg::Vec2f(2500, 2500), 10, w.get(), RelativeAltitudeGroup::Children::AroundReference);
        }
    });
    for (int i = 0; i < 300; ++i) w->getQuad(QuadC(2, 2))->setFine(models[i % 2].get());
    worker.join();
}
