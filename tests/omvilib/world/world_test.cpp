/*
 * Tests a World laid out over a small test grid by makeTestWorld, with a RecordingLoader that
 * keeps every pushed task unrun so each test can count, inspect, run or drop them. Tests cover the
 * grid built from the coarse height model and the models setup refuses, the tasks queued by the
 * first and later detail passes, and which moves of the reference point are acted on. They also
 * cover layer enter and leave events, the update frame, switching detail level sets, terrain
 * change listeners and teardown. Most tests drop the setup's tasks first, so later counts see only
 * what the step under test queued.
 */
#include "omvilib/world/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <osg/Geometry>
#include <osg/Image>

#include "omvilib/world/quad.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/worldloader.h"
#include "support/log_lines.h"
#include "support/recordinglayerhandler.h"
#include "support/recordinglistener.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

// Comparisons with NaN are always false, so it serves as a missing eye height, a broken sample,
// spacing or origin, and a point that no range check catches.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The middle of the 5 x 5 grid of 1000 m tiles, 100 m above its 300 m terrain; the corner tiles'
// nearest corners lie 1500 * sqrt(2), about 2121 m, away.
const osg::Vec3f centre(2500, 2500, 400);

// Gives all 25 tiles a flat fine model at 300 m with the given height and texture resolutions; the
// listener test counts the terrain change calls these cause.
void setAllFine(World* w, int hf, int txt) {
    for (int u = 0; u < 5; ++u)
        for (int v = 0; v < 5; ++v) {
            Quad* q = w->getQuad(QuadC(u, v));
            q->setFine(flatFineModel(q->getBase().x, q->getBase().y, hf, txt, 300).get());
        }
}

// Lets a test see the enter and leave events one tile's layers receive as the reference point
// moves.
RecordingLayerHandler* watchLayers(Quad* q) {
    osg::ref_ptr<Layer> layer = new Layer;
    layer->setName("watch");
    osg::ref_ptr<RecordingLayerHandler> handler = new RecordingLayerHandler;
    layer->addEventHandlers(handler.get());
    q->addLayer(layer.get());
    // A layer added to the tile the camera is in is told so at once; the tests watch the moves that follow.
    handler->events.clear();
    return handler.get();
}

}  // namespace

// The upper-right bound is one past the last tile: (5, 2) has no tile although u = 5 is the bound.
// Heights outside the grid or at a NaN point read 0.
TEST(World, LaysOutNonEmptyTiles) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    EXPECT_EQ(w->getLLQuadC(), QuadC(0, 0));
    EXPECT_EQ(w->getURQuadC(), QuadC(5, 5));
    EXPECT_NE(w->getQuad(QuadC(4, 4)), nullptr);
    EXPECT_EQ(w->getQuad(QuadC(5, 2)), nullptr);  // beyond the coarse samples
    EXPECT_EQ(w->getQuad(QuadC(-1, 0)), nullptr);
    // One block holds the 25 tiles; the world holds it and the local group.
    EXPECT_EQ(w->getNumChildren(), 2u);
    EXPECT_EQ(w->getQuad(QuadC(0, 0))->getBlock(), w->getQuad(QuadC(4, 4))->getBlock());
    // 25 tiles at four cells each, all in the single block's far geometry.
    EXPECT_EQ(cellsDrawn(w->getQuad(QuadC(0, 0))->getBlock()->getFarGeometry()), 25u * 4);
    EXPECT_DOUBLE_EQ(w->getTerrainHeight(2500, 2500), 300);
    EXPECT_DOUBLE_EQ(w->getTerrainHeight(-10, 2500), 0);
    EXPECT_DOUBLE_EQ(w->getTerrainHeight(kNaN, 2500), 0);
    EXPECT_EQ(w->getDetailRefPoint(), centre);
}

// Column 20, row 5 holds the NaN. That column is the edge between u = 1 and u = 2 (20 samples per
// 1000 m tile), and row 5 lies inside v = 0, so only those two tiles go; (1, 1) starts at row 20
// and stays.
TEST(World, NanSampleOnSharedEdgeEmptiesBothTiles) {
    RecordingLoader loader;
    osg::ref_ptr<World> w =
        makeTestWorld(&loader, centre, 300, [](int c, int r) { return c == 20 && r == 5 ? kNaN : 300.0f; });
    EXPECT_EQ(w->getQuad(QuadC(1, 0)), nullptr);
    EXPECT_EQ(w->getQuad(QuadC(2, 0)), nullptr);
    EXPECT_NE(w->getQuad(QuadC(1, 1)), nullptr);
}

// Each case must fail setup with an ERROR line, leave the world with one child and no block, and
// queue nothing. Later moves and height queries still work on the empty world and read 0.
TEST(World, UnusableCoarseModelLaysOutNothing) {
    const struct {
        const char* what;
        osg::ref_ptr<osg::HeightField> hf;
    } cases[] = {
        {"none", nullptr},
        {"zero spacing", makeHeightField(51, 51, 0, 0, 0, [](int, int) { return 1.0f; })},
        {"NaN spacing", makeHeightField(51, 51, 0, 0, kNaN, [](int, int) { return 1.0f; })},
        {"negative spacing", makeHeightField(51, 51, 0, 0, -100, [](int, int) { return 1.0f; })},
        {"one column", makeHeightField(1, 51, 0, 0, 100, [](int, int) { return 1.0f; })},
        {"NaN origin", makeHeightField(51, 51, kNaN, 0, 100, [](int, int) { return 1.0f; })},
        {"huge spacing", makeHeightField(51, 51, 0, 0, 1e30f, [](int, int) { return 1.0f; })},
    };
    for (const auto& c : cases) {
        RecordingLoader loader;
        osg::ref_ptr<World> w = new World("w", 1000, &loader);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(w->setup(centre, nullptr, c.hf.get(), nullptr)) << c.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("ERROR : World:"), std::string::npos) << c.what << log;
        EXPECT_EQ(w->getNumChildren(), 1u) << c.what;
        EXPECT_TRUE(loader.pushed.empty()) << c.what;
        w->setDetailRefPoint(osg::Vec3f(9000, 9000, 100));
        EXPECT_DOUBLE_EQ(w->getTerrainHeight(100, 100), 0) << c.what;
    }
}

// Coarse models finer or larger than a viewer draws are refused before any tile is made, with one ERROR saying
// why; a world of 128 x 128 tiles at 100 m, and one of exactly as many tiles of data as the bound, are laid out.
TEST(World, OversizedCoarseModelIsRefused) {
    // At sea level: only the sizes count.
    const auto field = [](unsigned cols, unsigned rows, float interval, float origin = 0) {
        // Heights are left as allocate leaves them; the origin is used for both x and y.
        osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
        hf->allocate(cols, rows);
        hf->setXInterval(interval);
        hf->setYInterval(interval);
        hf->setOrigin(osg::Vec3(origin, origin, 0));
        return hf;
    };
    // 8192 x 4097 = 33558528 texels, 8192 over the 33554432 bound. No pixel data is given, since
    // only the size is read.
    osg::ref_ptr<osg::Image> wideTexture = new osg::Image;
    wideTexture->setImage(1 << 13, (1 << 12) + 1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr,
                          osg::Image::NO_DELETE);
    // Worked bounds: 601 samples at 1000 m span 600 km, so 600 x 600 = 360000 tiles, just allowed.
    // 602 samples, or 601 shifted 500 m, touch 601 tiles per side. 4001 samples at 0.25 m give
    // 4000 cells per tile side against 100. 201 at 10 m give exactly 100. 2 x 16777217 samples
    // exceed 2^25.
    const struct {
        const char* what;
        osg::ref_ptr<osg::HeightField> hf;
        osg::ref_ptr<osg::Image> texture;
        const char* error;  // null: laid out
    } cases[] = {
        {"one tile at 0.25 m", field(4001, 4001, 0.25f), nullptr,
         "ERROR : World: coarse height model of 4001 x 4001 samples at 0.25 m refused: a viewer draws at most 100 "
         "cells per tile side and 33554432 samples in all.\n"},
        {"1000 x 1000 tiles", field(1001, 1001, 1000), nullptr,
         "ERROR : World: coarse height model of 1000 x 1000 tiles refused: a viewer draws at most 360000.\n"},
        // Tiles that the model only touches at their edge hold none of its data.
        {"600 x 600 tiles at 1000 m", field(601, 601, 1000), nullptr, nullptr},
        {"601 x 601 tiles at 1000 m", field(602, 602, 1000), nullptr,
         "ERROR : World: coarse height model of 601 x 601 tiles refused: a viewer draws at most 360000.\n"},
        {"600 km off the tile grid", field(601, 601, 1000, 500), nullptr,
         "ERROR : World: coarse height model of 601 x 601 tiles refused: a viewer draws at most 360000.\n"},
        {"samples beyond the bound", field(2, (1 << 24) + 1, 100), nullptr,
         "ERROR : World: coarse height model of 2 x 16777217 samples at 100 m refused: a viewer draws at most 100 "
         "cells per tile side and 33554432 samples in all.\n"},
        {"texels beyond the bound", field(51, 51, 100), wideTexture,
         "ERROR : World: coarse texture of 8192 x 4097 texels refused: a viewer draws at most 33554432.\n"},
        {"100 cells per tile", field(201, 201, 10), nullptr, nullptr},
        {"128 x 128 tiles at 100 m", field(1281, 1281, 100), nullptr, nullptr},
    };
    // A laid-out world has two children, its block and the local group; a refused one keeps only
    // the group. Either way at most one ERROR line may be printed.
    for (const auto& c : cases) {
        RecordingLoader loader;
        osg::ref_ptr<World> w = new World("w", 1000, &loader);
        testing::internal::CaptureStderr();
        const bool laidOut = w->setup(centre, nullptr, c.hf.get(), c.texture.get());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(laidOut, c.error == nullptr) << c.what;
        EXPECT_EQ(countLinesStartingWith(log, "ERROR"), c.error ? 1 : 0) << c.what << log;
        if (c.error) {
            EXPECT_EQ(countOccurrences(log, c.error), 1) << c.what << log;
        }
        EXPECT_EQ(w->getNumChildren(), c.error ? 1u : 2u) << c.what;
    }
}

// A NaN eye height becomes 50 m above the 300 m terrain under it.
TEST(World, StartWithoutHeightIs50mAboveTerrain) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, kNaN));
    EXPECT_FLOAT_EQ(w->getDetailRefPoint().z(), 350);
}

// With no fine models yet, the first pass asks every tile for the coarsest level of the default
// set at low-resolution priority. It asks layers for the 21 tiles that are not corners.
TEST(World, FirstPassQueuesCoarsestFineModelThenLayers) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    const auto details = loader.pushedOf<LoadDetails>();
    ASSERT_EQ(details.size(), 25u);
    for (LoadDetails* t : details) {
        EXPECT_EQ(t->getDetailLevel(), &detailLevelsXDSL[4]);
        EXPECT_EQ(t->staticPriority(), PRIORITY_TERRAIN_LO_RES);
    }
    // Every tile within 2000 m shows layers; the four corners (2121 m) do not.
    EXPECT_EQ(loader.pushedOf<LoadLayers>().size(), 21u);
    Quad* centreTile = w->getQuad(QuadC(2, 2));
    // Each tile's layers task must be pushed directly after its details task, which the check of
    // it + 1 relies on.
    auto it = std::find_if(loader.pushed.begin(), loader.pushed.end(), [&](LoaderTask* t) {
        auto* d = dynamic_cast<LoadDetails*>(t);
        return d != nullptr && d->getQuad() == centreTile;
    });
    ASSERT_NE(it + 1, loader.pushed.end());
    auto* layers = dynamic_cast<LoadLayers*>(*(it + 1));
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->getQuad(), centreTile);
    // Distances are squared: the eye is 100 m above the centre tile's terrain, so 100 * 100.
    EXPECT_FLOAT_EQ(layers->getDistance(), 100 * 100);
    EXPECT_TRUE(centreTile->hasLoaderTask("LoadDetails"));

    // Pending tasks keep the tile from getting another of their kind.
    w->setDetailRefPoint(centre + osg::Vec3f(300, 0, 0));
    EXPECT_EQ(loader.pushed.size(), 25u + 21u);
}

// Once every tile holds the 10 x 32 model, a 200 m move queues refinements that carry no fixed
// level, at high-resolution priority.
TEST(World, LaterPassesRefineAtTheLevelsPriorityAndCoarsenBeyondTheLastLevel) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    loader.dropPushed();
    setAllFine(w.get(), 10, 32);
    w->setDetailRefPoint(centre + osg::Vec3f(200, 0, 0));
    Quad* centreTile = w->getQuad(QuadC(2, 2));
    bool sawCentre = false;
    for (LoadDetails* t : loader.pushedOf<LoadDetails>()) {
        EXPECT_EQ(t->getDetailLevel(), nullptr);
        EXPECT_EQ(t->staticPriority(), PRIORITY_TERRAIN_HI_RES);
        sawCentre |= t->getQuad() == centreTile;
    }
    EXPECT_TRUE(sawCentre);
    // All but (0, 0) and (0, 4), which already have the model of their 4000 m row.
    EXPECT_EQ(loader.pushedOf<LoadDetails>().size(), 23u);

    loader.dropPushed();
    // From y = 9500 the row v = 0, whose nearest edge is y = 1000, lies 8500 m away, past the last
    // level's 8000 m. Its five tiles are queued back to the terminator level with a distance below
    // minus 8000 squared.
    w->setDetailRefPoint(osg::Vec3f(2500, 9500, 400));
    const auto details = loader.pushedOf<LoadDetails>();
    int dropped = 0;
    for (LoadDetails* t : details) {
        if (!isTerminatorLevel(t->getDetailLevel())) continue;
        ++dropped;
        EXPECT_LT(t->getDistance(), -8000.0f * 8000);
        EXPECT_EQ(t->getQuad()->getBase().y, 0);
    }
    EXPECT_EQ(dropped, 5);  // the row v = 0 lies beyond 8000 m
}

// The distance that picks a tile's level follows the coarse model, so the fine model a tile shows (here 600 m
// above the coarse terrain) never changes the level it asks for: eyes over the tile, beside an edge, at a corner.
TEST(World, DistanceIsTheSameWhicheverFineModelTheTileShows) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    loader.dropPushed();
    Quad* q = w->getQuad(QuadC(2, 2));
    // Worked squared distances to tile (2, 2), which spans 2000 to 3000: over it, 400 m above 300
    // m terrain; 400 m west and 400 m up; 300 m west, 900 m north and 400 m up. An eye at the
    // terrain on its corner is 0.
    const struct {
        osg::Vec3f eye;
        float want;
    } cases[] = {{{2500, 2500, 700}, 400 * 400},
                 {{1600, 2500, 700}, 400 * 400 + 400 * 400},
                 {{1700, 3900, 700}, 300 * 300 + 900 * 900 + 400 * 400},
                 {{3000, 3000, 300}, 0}};
    // Fine models 600 m above the coarse terrain, at each resolution, must not change any of these
    // distances.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(w->getDistanceFromQuad(q, c.eye), c.want) << c.eye.x() << "," << c.eye.y();
        for (int hf : {80, 40, 20, 10}) {
            q->setFine(flatFineModel(2000, 2000, hf, 32, 900).get());
            EXPECT_FLOAT_EQ(w->getDistanceFromQuad(q, c.eye), c.want) << c.eye.x() << "," << c.eye.y() << " " << hf;
        }
        q->clearFine();
    }
}

// The first move, 999 m, crosses from (2, 2) into (3, 2), firing one leave and one enter. A 199 m
// move back is ignored outright: no tasks, and the stored point stays. Exactly 200 m is accepted.
TEST(World, MovesShorterThan200mAreIgnored) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    loader.dropPushed();
    RecordingLayerHandler* left = watchLayers(w->getQuad(QuadC(2, 2)));
    RecordingLayerHandler* entered = watchLayers(w->getQuad(QuadC(3, 2)));
    const osg::Vec3f nearby(3499, 2500, 400);  // 999 m: accepted, crosses into (3, 2)
    w->setDetailRefPoint(nearby);
    EXPECT_EQ(left->events, std::vector<std::string>{"leave"});
    EXPECT_EQ(entered->events, std::vector<std::string>{"enter"});
    loader.dropPushed();
    w->setDetailRefPoint(osg::Vec3f(3499 - 199, 2500, 400));
    EXPECT_TRUE(loader.pushed.empty());
    EXPECT_EQ(w->getDetailRefPoint(), nearby);
    w->setDetailRefPoint(osg::Vec3f(3499 - 200, 2500, 400));
    EXPECT_EQ(w->getDetailRefPoint(), osg::Vec3f(3299, 2500, 400));
}

// With automatic updates off, moves still fire enter and leave events but queue no tasks.
TEST(World, WithoutAutomaticUpdatesTilesAreStillEnteredAndLeft) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    loader.dropPushed();
    RecordingLayerHandler* left = watchLayers(w->getQuad(QuadC(2, 2)));
    RecordingLayerHandler* entered = watchLayers(w->getQuad(QuadC(2, 3)));
    w->setDoAutomaticUpdates(false);
    w->setDetailRefPoint(osg::Vec3f(2500, 3500, 400));
    EXPECT_TRUE(loader.pushed.empty());
    EXPECT_EQ(left->events, std::vector<std::string>{"leave"});
    EXPECT_EQ(entered->events, std::vector<std::string>{"enter"});
    // Into an empty tile: only the leave.
    w->setDetailRefPoint(osg::Vec3f(2500, 5500, 400));
    EXPECT_EQ(entered->events, (std::vector<std::string>{"enter", "leave"}));
    w->setDetailRefPoint(osg::Vec3f(2500, 3500, 400));
    EXPECT_EQ(entered->events, (std::vector<std::string>{"enter", "leave", "enter"}));
}

// A NaN point is accepted and leaves (2, 2). Points at 1e30 or infinity then enter no tile, so
// returning to the centre gives the single enter.
TEST(World, NonFinitePointsIndexNothing) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    loader.dropPushed();
    RecordingLayerHandler* left = watchLayers(w->getQuad(QuadC(2, 2)));
    w->setDetailRefPoint(osg::Vec3f(kNaN, 2500, 400));  // always accepted
    EXPECT_EQ(left->events, std::vector<std::string>{"leave"});
    EXPECT_EQ(w->getQuadFromPoint(kNaN, 0), QuadC());
    EXPECT_EQ(w->getQuadFromPoint(1e300, 0), QuadC());
    w->setDetailRefPoint(osg::Vec3f(1e30f, -1e30f, 400));
    w->setDetailRefPoint(osg::Vec3f(std::numeric_limits<float>::infinity(), 0, 400));
    w->setDetailRefPoint(centre);
    EXPECT_EQ(left->events, (std::vector<std::string>{"leave", "enter"}));
}

// The frame around a point is clipped to (0, 0) to (5, 5). A reach of 0 still takes one tile on
// each side, and the default 8000 m reach covers the whole grid.
TEST(World, UpdateFrameIsClippedToTheGrid) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    QuadC ll, ur;
    w->getUpdateFrame(osg::Vec3f(2500, 2500, 0), 0, ll, ur);
    EXPECT_EQ(ll, QuadC(1, 1));
    EXPECT_EQ(ur, QuadC(3, 3));
    w->getUpdateFrame(osg::Vec3f(2500, 2500, 0), ll, ur);  // reach 8000 m: the whole grid
    EXPECT_EQ(ll, QuadC(0, 0));
    EXPECT_EQ(ur, QuadC(5, 5));
    w->getUpdateFrame(osg::Vec3f(1e30f, 1e30f, 0), 0, ll, ur);
    EXPECT_EQ(ll, QuadC(1, 1));
    EXPECT_EQ(ur, QuadC(5, 5));
    // A NaN point gives the same frame as the stored centre.
    w->getUpdateFrame(osg::Vec3f(kNaN, kNaN, 0), 0, ll, ur);  // only the stored point counts
    EXPECT_EQ(ll, QuadC(1, 1));
    EXPECT_EQ(ur, QuadC(3, 3));
}

// Set numbers wrap as three sets imply: 4 becomes 1 and -1 becomes 2, and only wrapped numbers add
// the set's name to the log. A switch purges the loader once and queues all 25 tiles at the new
// set's coarsest level.
TEST(World, SwitchingSetsWrapsLogsAndPurges) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    const int purges = loader.purges;
    testing::internal::CaptureStderr();
    w->setCurrentDetailLevelSet(4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Info : Using detail level set 4 (wrapped to 1: Rich detail level (10Mbps+).)\n");
    EXPECT_EQ(w->getCurrentDetailLevelSet(), &defaultDetailLevelSets[1]);
    EXPECT_EQ(w->getLowestDetailLevel(), &detailLevelsLAN[4]);
    EXPECT_EQ(loader.purges, purges + 1);
    ASSERT_EQ(loader.pushedOf<LoadDetails>().size(), 25u);
    EXPECT_EQ(loader.pushedOf<LoadDetails>()[0]->getDetailLevel(), &detailLevelsLAN[4]);

    testing::internal::CaptureStderr();
    w->setCurrentDetailLevelSet(0);
    // Stepping back from set 0 gives set 2, and stepping forward from 2 gives 0.
    w->prevDetailLevelSet();
    EXPECT_EQ(w->getCurrentDetailLevelSet(), &defaultDetailLevelSets[2]);
    EXPECT_EQ(w->getLowestDetailLevel(), &detailLevelsHi[3]);
    w->nextDetailLevelSet();
    EXPECT_EQ(w->getCurrentDetailLevelSet(), &defaultDetailLevelSets[0]);
    w->setCurrentDetailLevelSet(-1);
    EXPECT_EQ(w->getCurrentDetailLevelSet(), &defaultDetailLevelSets[2]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Info : Using detail level set 0\nInfo : Using detail level set 2\nInfo : Using detail level set "
              "0\nInfo : Using detail level set -1 (wrapped to 2: High detail level (off-line movie rendering).)\n");
}

TEST(World, ListenersGoToTheTilesUnderTheirBoundAndLeaveExactlyThose) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    // The bound x 1999 to 2001, y 500 to 502 straddles tiles u = 1 and u = 2 of row v = 0. So each
    // fine model change there reaches the listener twice, with each tile's rectangle.
    RecordingListener listener(osg::Vec4(1999, 500, 2, 2));
    w->addTerrainChangeHandler(&listener);
    setAllFine(w.get(), 10, 32);
    ASSERT_EQ(listener.getCalls().size(), 2u);
    EXPECT_EQ(listener.getCalls()[0], osg::Vec4(1000, 0, 1000, 1000));
    EXPECT_EQ(listener.getCalls()[1], osg::Vec4(2000, 0, 1000, 1000));
    // Removal must take the listener off the tiles it was added to, not those under its moved
    // bound; no calls follow the second setAllFine.
    listener.bound = osg::Vec4(3500, 3500, 1, 1);  // moved since it was added
    w->removeTerrainChangeHandler(&listener);
    setAllFine(w.get(), 20, 64);
    EXPECT_EQ(listener.getCalls().size(), 2u);
}

TEST(World, DestructionStopsTheLoaderAndLeavesTheConfigurationQuiet) {
    RecordingLoader loader;
    {
        // Without the purge the queued tasks keep the world alive past this scope, and neither the
        // loader stop nor the teardown would be tested.
        osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
        loader.purge();  // the tasks hold the world
    }
    EXPECT_TRUE(loader.stopped);
    // After the world is gone, a configuration change must find nothing of it still listening.
    OmviConfig::getInstance()->fireAddLayerChange("buildings");  // would reach the freed world
}
