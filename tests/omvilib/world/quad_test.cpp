/*
 * Tests for Quad, one terrain tile of the world. A new tile draws no terrain of its own and
 * answers height queries from its coarse model. setFine installs a fine model in the terrain group
 * and clearFine removes it. Both notify the registered terrain change handlers with the tile's
 * rectangle, but only when the height resolution changes. The tile also keeps a layer group it can
 * detach, counts loader task entries by name, and measures terrain height with a vertical ray
 * through whichever model it holds. Every test builds a fresh tile, so no state carries over
 * between tests.
 */
#include "omvilib/world/quad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "omvilib/world/quadsingle.h"
#include "support/recordinglistener.h"
#include "support/terrainfixtures.h"

namespace {

// The origin of the fine models built here; the rectangle (5000, 7000, 1000, 1000) that listeners
// receive starts at this corner.
const Coords::GaussKr corner(5000, 7000);

osg::ref_ptr<Quad> makeQuad() { return makeTestQuad(); }

// hf and txt become the model's height and texture resolutions, as hasFine(80, 256, ...) confirms
// after fineModel(80, 256, 220); z is the flat height that getTerrainHeight then reports.
osg::ref_ptr<QuadSingle> fineModel(int hf, int txt, float z) { return flatFineModel(corner.x, corner.y, hf, txt, z); }

// hasLayer looks a layer up by the name set here; the wrapped group stays empty.
osg::ref_ptr<Layer> namedLayer(const std::string& name) {
    osg::ref_ptr<Layer> layer = new Layer(new osg::Group);
    layer->setName(name);
    return layer;
}

}  // namespace

// Its block draws a tile without a fine model; the tile's own coarse model serves the terrain queries.
TEST(Quad, NewTileShowsNoTerrainOfItsOwnAndAnswersFromItsCoarseModel) {
    // The tile has two children, and the second is the layer group, which setShowLayers attaches
    // and detaches.
    osg::ref_ptr<Quad> q = makeQuad();
    EXPECT_TRUE(q->getShowLayers());
    EXPECT_FALSE(q->hasFine());
    EXPECT_EQ(q->getTerrainGroup()->getNumChildren(), 0u);
    ASSERT_NE(q->getCoarse(), nullptr);
    // getCoarse hands back the same model on each call rather than building a new one.
    EXPECT_EQ(q->getCoarse(), q->getCoarse());
    ASSERT_EQ(q->getNumChildren(), 2u);
    EXPECT_EQ(q->getChild(1), q->getLayerGroup());
    // The height of 100 m comes from the coarse model that makeTestQuad supplies, because the
    // terrain group is still empty.
    EXPECT_FLOAT_EQ(q->getTerrainHeight(5500, 7500), 100);
}

TEST(Quad, SetFineTellsListenersWhenHeightResolutionChanges) {
    osg::ref_ptr<Quad> q = makeQuad();
    RecordingListener once, twice;
    q->addTerrainChangeHandler(&once);
    q->addTerrainChangeHandler(&twice);
    // A second registration of the same handler is kept, so it is called once per registration:
    // two calls for every change below.
    q->addTerrainChangeHandler(&twice);

    osg::ref_ptr<QuadSingle> first = fineModel(40, 128, 200);
    q->setFine(first.get());
    ASSERT_EQ(once.getCalls().size(), 1u);
    // The first fine model counts as a change of height resolution, coarse to 40, so each handler
    // hears about it right away.
    EXPECT_EQ(once.getCalls()[0], osg::Vec4(5000, 7000, 1000, 1000));
    EXPECT_EQ(twice.getCalls().size(), 2u);
    EXPECT_FLOAT_EQ(q->getTerrainHeight(5500, 7500), 200);

    q->setFine(fineModel(40, 256, 210).get());  // texture only: no terrain change
    EXPECT_EQ(once.getCalls().size(), 1u);
    // Going from height resolution 40 to 80 is a change, so the single listener's count rises to
    // 2.
    osg::ref_ptr<QuadSingle> finer = fineModel(80, 256, 220);
    q->setFine(finer.get());
    EXPECT_EQ(once.getCalls().size(), 2u);
    q->setFine(finer.get());  // the same model again
    EXPECT_EQ(once.getCalls().size(), 2u);
    // Each setFine replaces the previous model, so the terrain group never holds more than one
    // child.
    ASSERT_EQ(q->getTerrainGroup()->getNumChildren(), 1u);
    EXPECT_EQ(q->getTerrainGroup()->getChild(0), finer.get());
    EXPECT_TRUE(q->hasFine(80, 256, 7));
    // The texture resolution must match as well: the model at 80/256 does not satisfy a query for
    // 128.
    EXPECT_FALSE(q->hasFine(80, 128, 1));

    q->removeTerrainChangeHandler(&twice);
    q->setFine(fineModel(20, 64, 230).get());
    // Trace of the count: 2 from the first model, 2 from the change to 80, then only 1 from the
    // change to 20, because removing the handler took out one of its two registrations.
    EXPECT_EQ(twice.getCalls().size(), 2u + 2u + 1u);
}

// A null model only prints the warning: the tile keeps no fine model and adds nothing to its
// terrain group.
TEST(Quad, NullFineModelIsRefused) {
    osg::ref_ptr<Quad> q = makeQuad();
    testing::internal::CaptureStderr();
    q->setFine(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning : Attempting to set an invalid fine model.\n");
    EXPECT_FALSE(q->hasFine());
    EXPECT_EQ(q->getTerrainGroup()->getNumChildren(), 0u);
}

// The terrain under whatever lies on the tile changes back to the coarse model.
TEST(Quad, ClearFineDropsLayersAndTellsTheListeners) {
    osg::ref_ptr<Quad> q = makeQuad();
    RecordingListener listener;
    q->addTerrainChangeHandler(&listener);
    q->addLayer(namedLayer("buildings").get());
    q->clearFine();  // no fine model: the layers stay
    EXPECT_TRUE(q->hasLayer("buildings"));

    q->setFine(fineModel(40, 128, 200).get());
    q->clearFine();
    EXPECT_FALSE(q->hasFine());
    // Once the fine model goes, clearFine empties the layer group as well.
    EXPECT_FALSE(q->hasLayers());
    EXPECT_EQ(q->getLayerGroup()->getNumChildren(), 0u);
    EXPECT_EQ(q->getTerrainGroup()->getNumChildren(), 0u);
    ASSERT_EQ(listener.getCalls().size(), 2u);  // the setFine and the clearFine, not the clearFine without one
    EXPECT_EQ(listener.getCalls()[1], osg::Vec4(5000, 7000, 1000, 1000));
    // The height returns to the coarse model's 100 m.
    EXPECT_FLOAT_EQ(q->getTerrainHeight(5500, 7500), 100);
}

// Showing the layers when they are already shown leaves the tile at two children; hiding them
// leaves only the terrain child.
TEST(Quad, ShowLayers) {
    osg::ref_ptr<Quad> q = makeQuad();
    q->setShowLayers(true);
    EXPECT_EQ(q->getNumChildren(), 2u);
    q->setShowLayers(false);
    EXPECT_EQ(q->getNumChildren(), 1u);
    EXPECT_FALSE(q->getShowLayers());
    q->setShowLayers(true);
    EXPECT_EQ(q->getNumChildren(), 2u);
}

// Entries are counted: after two adds, one remove still leaves the task present, and the second
// remove clears it.
TEST(Quad, LoaderTaskEntries) {
    osg::ref_ptr<Quad> q = makeQuad();
    EXPECT_TRUE(q->addLoaderTask("LoadLayers"));
    q->addLoaderTask("LoadLayers");
    q->removeLoaderTask("LoadLayers");
    EXPECT_TRUE(q->hasLoaderTask("LoadLayers"));
    q->removeLoaderTask("LoadDetails");  // absent: nothing happens
    q->removeLoaderTask("LoadLayers");
    EXPECT_FALSE(q->hasLoaderTask("LoadLayers"));
}

// Tiles answer -1 where the vertical ray from 10000 m to 0 m misses them.
TEST(Quad, TerrainHeightOnAboveAndBelowTheRay) {
    // 9999 lies inside the ray and is found. 10050 lies above its 10000 m start and −5 lies below
    // its 0 m end, so both give −1.
    const struct {
        float z;
        float want;
    } cases[] = {{300, 300}, {9999, 9999}, {10050, -1}, {-5, -1}};
    for (const auto& c : cases) {
        osg::ref_ptr<Quad> q = makeQuad();
        q->setFine(fineModel(20, 64, c.z).get());
        EXPECT_NEAR(q->getTerrainHeight(5500, 7500), c.want, 1e-3) << "z=" << c.z;
    }
}

// Layers are placed by this ray while tiles refine: it must meet every point of the coarse and of each fine model.
TEST(Quad, TerrainHeightMeetsEveryPointOfASlope) {
    // A plane of 200 m at the corner, rising 0.05 m per metre east and 0.02 m per metre north;
    // triangles sampled from a plane lie on it, so exact answers are expected.
    const auto slope = [](double x, double y) {
        return static_cast<float>(200 + 0.05 * (x - 5000) + 0.02 * (y - 7000));
    };
    // This tile is built from a 31 × 31 field of 100 m spacing from (4000, 6000), with no image;
    // the tile must answer from its slice of that field.
    osg::ref_ptr<Quad> coarse =
        new Quad(corner, 1000,
                 makeHeightField(31, 31, 4000, 6000, 100,
                                 [&](int c, int r) { return slope(4000 + c * 100.0, 6000 + r * 100.0); })
                     .get(),
                 nullptr);
    // Key 0 marks the coarse tile in the failure message.
    std::vector<std::pair<int, osg::ref_ptr<Quad>>> tiles = {{0, coarse}};
    for (int resol : {10, 40, 80}) {
        osg::ref_ptr<Quad> q = makeQuad();
        // For example, resolution 40 gives 25 m spacing on a 41 × 41 field starting at the corner.
        const float step = 1000.0f / resol;
        q->setFine(new QuadSingle(
            corner, 1000, resol, 0,
            makeHeightField(resol + 1, resol + 1, corner.x, corner.y, step,
                            [&](int c, int r) { return slope(corner.x + c * step, corner.y + r * step); })
                .get(),
            nullptr));
        tiles.emplace_back(resol, q);
    }
    for (const auto& [resol, q] : tiles) {
        int misses = 0;
        // The offsets of 0.7 and 1.1 and the strides of 7.7 and 7.3 keep the probes off the sample
        // lines. That gives 130 × 137 points per tile, most of them between samples.
        for (double x = corner.x + 0.7; x < corner.x + 1000; x += 7.7)
            for (double y = corner.y + 1.1; y < corner.y + 1000; y += 7.3) {
                const float h = q->getTerrainHeight(static_cast<float>(x), static_cast<float>(y));
                // Any error above 0.05 m means the ray met the wrong cell or missed the model.
                if (std::fabs(h - slope(x, y)) > 0.05f) ++misses;
            }
        EXPECT_EQ(misses, 0) << "resolution " << resol << " (0: the coarse model)";
    }
}
