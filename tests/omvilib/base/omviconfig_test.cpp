/*
 * Checks the process-wide OmviConfig: its defaults, the list of visible layers, and the handlers
 * told about each change. Registered handlers are never dropped and the instance lives on between
 * tests. So each test returns what it changed to the default, and hideAll empties the visible list
 * through removeLayer.
 */
#include "omvilib/base/omviconfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records every call as "+name" or "-name", tagged with its own id.
class RecordingHandlers : public OmviConfigChangeHandlers {
public:
    // The log outlives the test: the configuration keeps its listeners for good.
    RecordingHandlers(std::shared_ptr<std::vector<std::string>> log, const std::string& id) : calls(log), tag(id) {}
    // The tag, then "+" and the layer name; onRemoveLayer uses "-" in the same place.
    void onAddLayer(const std::string& name) override { calls->push_back(tag + "+" + name); }
    void onRemoveLayer(const std::string& name) override { calls->push_back(tag + "-" + name); }

private:
    std::shared_ptr<std::vector<std::string>> calls;
    std::string tag;
};

// The configuration is a process-wide singleton: each test leaves no layer visible.
void hideAll() {
    OmviConfig* config = OmviConfig::getInstance();
    while (!config->getVisibleLayers().empty()) config->removeLayer(config->getVisibleLayers().front());
}

}  // namespace

TEST(OmviConfig, DefaultsAfterFirstUse) {
    OmviConfig* config = OmviConfig::getInstance();
    // Every call returns the same instance.
    EXPECT_EQ(config, OmviConfig::getInstance());
    EXPECT_FALSE(config->useCompiledQuads());
    EXPECT_EQ(config->getFarPlane(), 50000);
    EXPECT_EQ(config->getFogSize(), 0);
    EXPECT_EQ(config->getDefaultDetailLevelSet(), 0);
    EXPECT_EQ(config->getFloodPath(), ".");
    EXPECT_EQ(config->getStartTrack(), nullptr);
    EXPECT_TRUE(config->getVisibleLayers().empty());
    // The available layers come in this fixed order, independent of what is visible.
    EXPECT_EQ(config->getAvailableLayers(),
              (std::vector<std::string>{"buildings", "places", "weather", "restaurants", "models",
                                        "surface-flood-mali-graben-1d-200-10", "vectors-flood-mali-graben-2d"}));
}

TEST(OmviConfig, AddAndRemoveKeepOrderAndTellListenersInOrder) {
    OmviConfig* config = OmviConfig::getInstance();
    auto calls = std::make_shared<std::vector<std::string>>();
    osg::ref_ptr<RecordingHandlers> first = new RecordingHandlers(calls, "1");
    osg::ref_ptr<RecordingHandlers> second = new RecordingHandlers(calls, "2");
    config->addChangeHandlers(first.get());
    config->addChangeHandlers(second.get());
    config->addChangeHandlers(first.get());  // registered twice: called twice

    EXPECT_TRUE(config->addLayer("a"));
    EXPECT_TRUE(config->addLayer("b"));
    // A name not among the available layers is still accepted and announced.
    EXPECT_TRUE(config->addLayer("not-available"));
    // Adding a layer already visible returns false and notifies nobody. Removing one that is not
    // visible does the same, and names are compared case-sensitively, so "A" does not match "a".
    EXPECT_FALSE(config->addLayer("a"));
    EXPECT_TRUE(config->removeLayer("b"));
    EXPECT_FALSE(config->removeLayer("b"));
    EXPECT_FALSE(config->removeLayer("A"));
    EXPECT_EQ(config->getVisibleLayers(), (std::vector<std::string>{"a", "not-available"}));
    // Each successful change calls every registration in registration order, so first appears
    // twice per change; the refused calls left no entries.
    EXPECT_EQ(*calls, (std::vector<std::string>{"1+a", "2+a", "1+a", "1+b", "2+b", "1+b", "1+not-available",
                                                "2+not-available", "1+not-available", "1-b", "2-b", "1-b"}));
    hideAll();
}

TEST(OmviConfig, DetailLevelSetIsTruncated) {
    OmviConfig* config = OmviConfig::getInstance();
    // 1.9 truncates to 1.0; the setting goes back to 0 afterwards because later tests share the
    // instance.
    config->setDefaultDetailLevelSet(1.9f);
    EXPECT_EQ(config->getDefaultDetailLevelSet(), 1.0f);
    config->setDefaultDetailLevelSet(0);
}
