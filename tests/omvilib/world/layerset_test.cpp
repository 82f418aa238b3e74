/*
 * Tests LayerSet, which keeps layers by exact, unique name and puts the node of each layer into
 * its own group. Removing a layer takes its node out of the group, keeps the order of the others
 * and releases the set's reference. onEnter and onLeave reach every handler of every layer, in the
 * order the handlers were added. A layer added or removed while the set is entered gets its own
 * enter or leave. A handler may empty the set while it is being walked. Layer switches in the
 * world config become the update callback's pending add and remove lists.
 */
#include "omvilib/world/layerset.h"

#include <gtest/gtest.h>

#include "omvilib/world/world.h"
#include "omvilib/world/worldupdatecallback.h"
#include "support/recording_layers.h"
#include "support/recordingloader.h"

namespace {

osg::ref_ptr<Layer> namedLayer(const std::string& name, bool withNode = true) {
    // Without a node the layer can still be added, but it must give the group no child.
    osg::ref_ptr<Layer> layer = withNode ? new Layer(new osg::Node) : new Layer;
    layer->setName(name);
    return layer;
}

std::vector<std::string> layerNames(const LayerSet& set) {
    std::vector<std::string> names;
    // Walks the set in insertion order, so order checks can compare whole vectors.
    for (auto it = set.getLayerIterator(); it != set.getLayerEnd(); ++it) names.push_back((*it)->getName());
    return names;
}

}  // namespace

TEST(LayerSet, RefusesASecondLayerOfTheSameName) {
    LayerSet set;
    osg::ref_ptr<Layer> first = namedLayer("buildings");
    osg::ref_ptr<Layer> second = namedLayer("buildings");
    ASSERT_TRUE(set.addLayer(first.get()));
    EXPECT_FALSE(set.addLayer(second.get()));
    EXPECT_EQ(set.getLayerGroup()->getNumChildren(), 1u);
    EXPECT_EQ(set.getLayer("buildings"), first.get());
    // A count of one is the local ref_ptr alone, so the refused add took no reference.
    EXPECT_EQ(second->referenceCount(), 1) << "the set must not keep a refused layer";
}

TEST(LayerSet, LayerWithoutNodeAddsNoChild) {
    LayerSet set;
    // The temporary ref_ptr dies at the end of this statement, so the later checks pass only if
    // the set holds its own reference.
    EXPECT_TRUE(set.addLayer(namedLayer("weather", false).get()));
    EXPECT_TRUE(set.hasLayer("weather"));
    EXPECT_TRUE(set.hasLayers());
    EXPECT_EQ(set.getLayerGroup()->getNumChildren(), 0u);
}

TEST(LayerSet, NamesCompareExactly) {
    LayerSet set;
    set.addLayer(namedLayer("places").get());
    // Differs by case, is a prefix, has a trailing space, or is empty.
    for (const char* other : {"Places", "place", "places ", ""}) {
        EXPECT_FALSE(set.hasLayer(other)) << other;
        EXPECT_EQ(set.getLayer(other), nullptr) << other;
    }
}

TEST(LayerSet, RemoveKeepsOrderAndTakesTheNodeOut) {
    LayerSet set;
    osg::ref_ptr<Layer> places = namedLayer("places");
    for (const char* name : {"buildings", "places", "models"}) {
        // The name is a const char*, so it is compared as a std::string; comparing the pointers
        // would not compare the text.
        set.addLayer(name == std::string("places") ? places.get() : namedLayer(name).get());
    }
    EXPECT_TRUE(set.removeLayer("places"));
    // The layer is gone already, so the second removal reports false.
    EXPECT_FALSE(set.removeLayer("places"));
    EXPECT_EQ(layerNames(set), (std::vector<std::string>{"buildings", "models"}));
    EXPECT_EQ(set.getLayerGroup()->getNumChildren(), 2u);
    EXPECT_FALSE(set.getLayerGroup()->containsNode(places->getNode()));
    EXPECT_EQ(places->referenceCount(), 1) << "the set must release the removed layer";
}

TEST(LayerSet, RemoveAllEmptiesListAndGroupWithoutTellingHandlers) {
    std::vector<LayerEventCall> calls;
    LayerSet set;
    osg::ref_ptr<Layer> layer = namedLayer("buildings");
    layer->addEventHandlers(new RecordingLayerEventHandlers(1, calls));
    set.addLayer(layer.get());
    set.addLayer(namedLayer("places").get());
    // The set was never entered, so no leave is due; after onEnter, removeAllLayers does send
    // leave, as the next test shows.
    set.removeAllLayers();
    EXPECT_FALSE(set.hasLayers());
    EXPECT_EQ(set.getLayerGroup()->getNumChildren(), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST(LayerSet, EnterAndLeaveReachEveryHandlerInOrder) {
    std::vector<LayerEventCall> calls;
    LayerSet set;
    osg::ref_ptr<Layer> first = namedLayer("weather");
    first->addEventHandlers(new RecordingLayerEventHandlers(1, calls));
    first->addEventHandlers(new RecordingLayerEventHandlers(2, calls));
    set.addLayer(first.get());
    set.addLayer(namedLayer("buildings").get());

    // The second layer has no handlers, so only the first layer's two handlers are recorded: both
    // enters come before both leaves.
    set.onEnter();
    set.onLeave();
    ASSERT_EQ(calls.size(), 4u);
    const struct {
        const char* event;
        int id;
    } want[] = {{"enter", 1}, {"enter", 2}, {"leave", 1}, {"leave", 2}};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].event, want[i].event) << i;
        EXPECT_EQ(calls[i].handlerId, want[i].id) << i;
        EXPECT_EQ(calls[i].set, &set) << i;
        EXPECT_EQ(calls[i].layer, first.get()) << i;
    }
}

// What a layer starts for the camera (rain) must end with the layer, and start when the layer comes while the
// camera is in the tile already.
TEST(LayerSet, LayersComingAndGoingWhileTheCameraIsInsideAreTold) {
    // inside says whether the set is entered before the layer is added; want is the list of events
    // the one handler must see.
    const struct {
        const char* what;
        bool inside;
        void (*change)(LayerSet& set);
        std::vector<std::string> want;
    } cases[] = {
        {"added inside", true, [](LayerSet&) {}, {"enter"}},
        {"removed inside", true, [](LayerSet& set) { set.removeLayer("weather"); }, {"enter", "leave"}},
        {"all removed inside", true, [](LayerSet& set) { set.removeAllLayers(); }, {"enter", "leave"}},
        {"left, then removed",
         true,
         [](LayerSet& set) { set.onLeave(), set.removeLayer("weather"); },
         {"enter", "leave"}},
        {"added outside", false, [](LayerSet&) {}, {}},
        {"removed outside", false, [](LayerSet& set) { set.removeLayer("weather"); }, {}},
    };
    for (const auto& c : cases) {
        std::vector<LayerEventCall> calls;
        LayerSet set;
        // Because the set is entered first, adding the layer must send it enter.
        if (c.inside) set.onEnter();
        osg::ref_ptr<Layer> layer = namedLayer("weather");
        layer->addEventHandlers(new RecordingLayerEventHandlers(1, calls));
        set.addLayer(layer.get());
        // In the case that leaves and then removes, the leave comes from onLeave, and the removal
        // sends no second one because the set is already outside.
        c.change(set);
        std::vector<std::string> events;
        for (const auto& call : calls) {
            events.push_back(call.event);
            EXPECT_EQ(call.layer, layer.get()) << c.what;
        }
        EXPECT_EQ(events, c.want) << c.what;
    }
}

// A handler may change the set it is told about, as the weather layer changes its tile.
class RemovingHandlers : public LayerEventHandlers {
public:
    // Empties the set from inside its own walk, so onEnter must cope with the layer list shrinking
    // under it.
    void onEnter(LayerSet* set, Layer*) override { set->removeAllLayers(); }
};

TEST(LayerSet, HandlerMayChangeTheSetWhileItIsWalked) {
    LayerSet set;
    osg::ref_ptr<Layer> first = namedLayer("weather");
    first->addEventHandlers(new RemovingHandlers);
    set.addLayer(first.get());
    set.addLayer(namedLayer("buildings").get());
    set.onEnter();
    EXPECT_FALSE(set.hasLayers());
}

TEST(WorldConfigChangeHandlers, LayerSwitchesBecomePendingWorkOfTheUpdateCallback) {
    RecordingLoader loader;
    // The world's constructor ties its update callback to the config, so changes on the config
    // appear in the callback's lists.
    osg::ref_ptr<World> world = new World("a-brave-new-world", 1000, &loader);
    const WorldUpdateCallback* callback = world->getUpdateCallback();
    // The config is a single shared instance, so the test uses a layer name of its own and removes
    // it again at the end.
    OmviConfig* config = OmviConfig::getInstance();
    const std::string name = "surface-flood-test";

    ASSERT_TRUE(config->addLayer(name));
    EXPECT_EQ(callback->getLayersToAdd(), std::vector<std::string>{name});
    EXPECT_TRUE(callback->getLayersToRemove().empty());

    // The removal cancels the pending add, so the name ends in the remove list only.
    ASSERT_TRUE(config->removeLayer(name));
    EXPECT_TRUE(callback->getLayersToAdd().empty());
    EXPECT_EQ(callback->getLayersToRemove(), std::vector<std::string>{name});
}
