/*
 * Tests for WorldUpdateCallback, driven one frame at a time by hand. The Fixture replaces the
 * callback's clock with a counter that tasks advance, which makes the per-frame time budget
 * deterministic. The tests cover applying finished tasks within the budget, the bookkeeping of
 * layer add and remove requests, the queuing of LoadLayers, and the order of removals, toggles,
 * polygon mode and update handlers in one frame.
 */
#include "omvilib/world/worldupdatecallback.h"

#include <gtest/gtest.h>

#include <osg/NodeVisitor>

#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldloader.h"
#include "support/recordingloader.h"
#include "support/scriptedtask.h"
#include "support/terrainfixtures.h"

namespace {

const osg::Vec3f centre(2500, 2500, 400);

struct Fixture {
    RecordingLoader loader;
    osg::ref_ptr<World> world = makeTestWorld(&loader, centre);
    WorldUpdateCallback* cb = world->getUpdateCallback();
    double now = 0;
    Fixture() {
        loader.dropPushed();
        // Time moves only when a scripted task adds its duration, so the budget check sees exactly
        // those durations.
        cb->setClock([this] { return now; });
    }
    void frame() {
        // An update visitor is passed, as in the viewer's update traversal.
        osg::NodeVisitor nv(osg::NodeVisitor::UPDATE_VISITOR);
        (*cb)(world.get(), &nv);
    }
};

class RecordingHook : public WorldUpdateHandler {
public:
    explicit RecordingHook(std::function<void()> fn) : fn(std::move(fn)) {}
    // Forwards every call to fn and ignores the world and the frame stamp.
    void handle(World*, const osg::FrameStamp*) override { fn(); }
    std::function<void()> fn;
};

}  // namespace

TEST(WorldUpdateCallback, TaskBudgetIsTestedAfterEachTask) {
    const struct {
        std::vector<double> durations;
        size_t wantApplied;
    } cases[] = {{{0.05, 0.05, 0.05}, 2}, {{1.0}, 1}, {{}, 0}, {{0.01, 0.01, 0.01}, 3}};
    for (const auto& c : cases) {
        // The counters outlive the fixture, whose loader deletes the tasks left over.
        size_t applied = 0, deleted = 0;
        Fixture f;
        for (double d : c.durations)
            f.loader.finished.push_back(new ScriptedTask(
                1, {},
                [&f, &applied, d] {
                    ++applied;
                    f.now += d;
                },
                [&deleted] { ++deleted; }));
        f.frame();
        EXPECT_EQ(applied, c.wantApplied);
        // Each applied task is deleted in the same frame, and the rest stay in finished for a
        // later frame.
        EXPECT_EQ(deleted, c.wantApplied);
        EXPECT_EQ(f.loader.finished.size(), c.durations.size() - c.wantApplied);
    }
}

TEST(WorldUpdateCallback, AddAndRemoveRequests) {
    Fixture f;
    f.cb->triggerLayerRemove("buildings");
    // An add cancels a pending remove of the same layer.
    f.cb->triggerLayerAdd("buildings");
    EXPECT_EQ(f.cb->getLayersToAdd(), std::vector<std::string>{"buildings"});
    EXPECT_TRUE(f.cb->getLayersToRemove().empty());
    // A repeated add is kept only once.
    f.cb->triggerLayerAdd("buildings");
    EXPECT_EQ(f.cb->getLayersToAdd().size(), 1u);
    // A remove cancels a pending add and is queued in its place.
    f.cb->triggerLayerRemove("buildings");
    EXPECT_TRUE(f.cb->getLayersToAdd().empty());
    EXPECT_EQ(f.cb->getLayersToRemove(), std::vector<std::string>{"buildings"});
}

TEST(WorldUpdateCallback, AddedLayersQueueOneTaskPerTileThatShowsLayers) {
    Fixture f;
    f.cb->triggerLayerAdd("buildings");
    f.cb->triggerLayerAdd("places");
    f.frame();
    // Both added layers go into a single task per tile. The 5 by 5 grid has 25 tiles, and leaving
    // out the four corners gives 21.
    const auto tasks = f.loader.pushedOf<LoadLayers>();
    ASSERT_EQ(tasks.size(), 21u);  // the four corner tiles lie beyond 2000 m
    for (LoadLayers* t : tasks) {
        EXPECT_EQ(t->getLayersToLoad(), (std::vector<std::string>{"buildings", "places"}));
        EXPECT_TRUE(t->getQuad()->hasLoaderTask("LoadLayers"));
    }
    // The frame consumes the pending add requests.
    EXPECT_TRUE(f.cb->getLayersToAdd().empty());
    Quad* q = tasks[0]->getQuad();
    // Dropping the pushed tasks removes their registration from the tiles.
    f.loader.dropPushed();
    EXPECT_FALSE(q->hasLoaderTask("LoadLayers"));
    EXPECT_FALSE(f.world->getQuad(QuadC(0, 0))->hasLoaderTask("LoadLayers"));
}

TEST(WorldUpdateCallback, RemovalsToggleAndPolygonModeBeforeHooksInOrder) {
    Fixture f;
    Quad* q = f.world->getQuad(QuadC(2, 2));
    osg::ref_ptr<Layer> layer = new Layer(new osg::Group);
    layer->setName("buildings");
    q->addLayer(layer.get());
    bool taskApplied = false;
    // This finished task checks that queued tasks are applied before the hooks run.
    f.loader.finished.push_back(new ScriptedTask(1, {}, [&] { taskApplied = true; }));
    f.cb->triggerLayerRemove("buildings");
    f.cb->triggerLayerAdd("places");
    f.cb->toggleDetails();
    f.cb->toggleDetails();
    f.cb->setPolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL);
    // The later polygon mode wins: LINE is what the first hook expects.
    f.cb->setPolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE);
    std::vector<std::string> calls;
    RecordingHook first([&] {
        if (!calls.empty()) return;  // checks the first frame only
        EXPECT_TRUE(taskApplied);
        EXPECT_FALSE(q->getShowLayers());
        EXPECT_FALSE(q->hasLayer("buildings"));
        // The add of "places" has already queued LoadLayers by the time the hooks run.
        EXPECT_FALSE(f.loader.pushedOf<LoadLayers>().empty());
        const auto* mode = dynamic_cast<const osg::PolygonMode*>(
            f.world->getStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE));
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
        calls.push_back("first");
    });
    RecordingHook second([&] { calls.push_back("second"); });
    // Handlers are called in the order they were added.
    f.cb->addUpdateHandler(&first);
    f.cb->addUpdateHandler(&second);
    f.frame();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    // The polygon mode is set with OVERRIDE on the world's state set.
    EXPECT_TRUE(f.world->getStateSet()->getAttributePair(osg::StateAttribute::POLYGONMODE)->second &
                osg::StateAttribute::OVERRIDE);

    f.cb->toggleDetails();  // a later frame flips them back
    f.frame();
    EXPECT_TRUE(q->getShowLayers());
    // The toggle reaches every tile, the far corner (4,4) included.
    EXPECT_TRUE(f.world->getQuad(QuadC(4, 4))->getShowLayers());
}
