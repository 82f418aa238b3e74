#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <osgUtil/UpdateVisitor>
#include <thread>
#include <vector>

#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/drapemanager.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/relativealtitudegroup.h"
#include "omvilib/world/world.h"
#include "support/draped_pieces.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

// Draped nodes and terrain-standing groups are built and dropped on a loader's thread while the main thread swaps
// the tiles' models, enlists nodes, lays their pieces in and drops nodes, some of them on the loader's thread: the
// cuts run on the draping's workers all the while.
TEST(DrapeStress, CutsRunWhileTilesChangeAndNodesGo) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
    osg::ref_ptr<QuadSingle> models[] = {flatFineModel(2000, 2000, 10, 32, 310),
                                         flatFineModel(2000, 2000, 20, 64, 320)};
    std::mutex handing;
    std::vector<osg::ref_ptr<DrapedLayer>> built, dropHere;
    std::atomic<bool> done{false};
    std::thread builder([&] {
        for (int i = 0; i < 200; ++i) {
            const double d = i;
            DrapedFixture fixture;
            fixture.polygons = {{{1900, 1900}, {2100 + d, 1900}, {2100, 2100 + d}}};
            fixture.lines = {{{1500, 2500}, {3500, 2600 + d}}};
            osg::ref_ptr<DrapedLayer> layer = makeDrapedLayer(w.get(), fixture);
            osg::ref_ptr<RelativeAltitudeGroup> standing = new RelativeAltitudeGroup(
                osg::Vec2f(2500, 2500), 10, w.get(), RelativeAltitudeGroup::Children::AroundReference);
            std::vector<osg::ref_ptr<DrapedLayer>> going;
            {
                std::lock_guard<std::mutex> lock(handing);
                if (i % 4 != 0) built.push_back(layer);
                going.swap(dropHere);
            }
            // Nodes the main thread enlisted go here.
            going.clear();
        }
        done = true;
    });
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osgUtil::UpdateVisitor update;
    DrapeManager* draping = w->getDrapeManager();
    for (int frame = 0; frame < 300 || !done; ++frame) {
        if (frame % 3 == 2)
            w->getQuad(QuadC(2, 2))->clearFine();
        else
            w->getQuad(QuadC(2, 2))->setFine(models[frame % 2].get());
        {
            std::lock_guard<std::mutex> lock(handing);
            for (auto& layer : built) root->addChild(layer.get());
            built.clear();
            // Every other frame a node goes on this thread, and one on the loader's.
            if (root->getNumChildren() > 4) {
                dropHere.push_back(static_cast<DrapedLayer*>(root->getChild(0)));
                root->removeChild(0u, frame % 2 ? 2u : 1u);
            }
        }
        root->accept(update);
        draping->update(w->getDetailRefPoint());
    }
    builder.join();
    settleDraping(w.get(), root.get());
    for (unsigned i = 0; i < root->getNumChildren(); ++i) expectDrapedOnTerrain(w.get(), root->getChild(i), 0, "kept");
    root->removeChildren(0, root->getNumChildren());
    dropHere.clear();
    settleDraping(w.get());
    EXPECT_EQ(draping->getUsedBytes(), 0u);
}
