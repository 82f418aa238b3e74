/*
 * Loads layer documents of model objects through the test loader with a fake storage and checks
 * the scene built for them. Each placement becomes a scaled transform holding a named group, which
 * wraps the model node shared from the resource bag. The second test feeds incomplete or malformed
 * objects and expects an empty layer, with a warning only for a location that reads as infinite.
 */
#include <gtest/gtest.h>

#include <osg/PositionAttitudeTransform>

#include "loaders/zdl/layer-model.h"
#include "support/fake_storage.h"
#include "support/log_lines.h"
#include "support/zdl_documents.h"

namespace {

// Builds one model element and leaves out each child whose argument is empty, so tests can write
// incomplete objects; textures are written before the location.
std::string model(const std::string& name, const std::string& object, const std::string& location,
                  const std::vector<std::string>& textures = {}) {
    std::string s = "<model>\n";
    if (!name.empty()) s += " <name>" + name + "</name>\n";
    if (!object.empty()) s += " <object>" + object + "</object>\n";
    for (const auto& t : textures) s += " <texture>" + t + "</texture>\n";
    if (!location.empty()) s += " <location>" + location + "</location>\n";
    return s + "</model>\n";
}

}  // namespace

TEST(ModelPlugin, StandsTheModelTenMetresAboveTheTerrainScaledDown) {
    FakeStorage storage;
    storage.addModel("church.osg");
    ZDLDocuments docs(300, &storage);
    std::string log;
    osg::ref_ptr<osg::Group> layer = docs.load(
        model("cerkev", "church.osg", "1500,2500", {"church.jpg", "roof.jpg"}) + model("", "church.osg", "-10,-10"),
        &log);
    EXPECT_EQ(log, "");
    ASSERT_EQ(layer->getNumChildren(), 2u);
    // The terrain stands at 300 here, so the first model is at 300 + 10 = 310; at -10,-10 the
    // terrain counts as height 0, leaving only the ten metres.
    const struct {
        osg::Vec3d position;
        const char* name;
    } want[] = {{{1500, 2500, 310}, "cerkev"}, {{-10, -10, 10}, ""}};
    for (unsigned i = 0; i < 2; ++i) {
        auto* place = dynamic_cast<osg::PositionAttitudeTransform*>(layer->getChild(i));
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->getPosition(), want[i].position) << i;
        EXPECT_EQ(place->getScale(), osg::Vec3d(0.05f, 0.05f, 0.05f));
        ASSERT_EQ(place->getNumChildren(), 1u);
        osg::Group* named = place->getChild(0)->asGroup();
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->getName(), want[i].name) << i;
        ASSERT_EQ(named->getNumChildren(), 1u);
        // Asking the bag again must return the very node already in the scene, so both placements
        // share one model node.
        EXPECT_EQ(named->getChild(0), docs.bag.getModel("church.osg", {}, &storage)) << i;
        EXPECT_EQ(named->getChild(0)->getName(), "church.osg") << "the bag's shared node keeps its name";
    }
    // The textures come before the model, and the model is read once for every placement.
    EXPECT_EQ(storage.calls(),
              (std::vector<std::string>{"texture:church.jpg", "texture:roof.jpg", "model:church.osg"}));
}

// Missing or unreadable parts are dropped silently, and only a location that reads as infinite
// adds one warning line.
TEST(ModelPlugin, IncompleteOrMalformedObjectsBuildNothing) {
    const struct {
        const char* what;
        std::string object;
        int warnings;
    } cases[] = {
        {"no object", model("a", "", "10,10"), 0},
        {"no location", model("a", "church.osg", ""), 0},
        {"one number", model("a", "church.osg", "10"), 0},
        {"not in the storage", model("a", "missing.osg", "10,10"), 0},
        {"infinite location", model("a", "church.osg", "10,-1e39"), 1},
    };
    FakeStorage storage;
    storage.addModel("church.osg");
    ZDLDocuments docs(300, &storage);
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(c.object, &log);
        ASSERT_TRUE(layer.valid()) << c.what;
        EXPECT_EQ(layer->getNumChildren(), 0u) << c.what;
        EXPECT_EQ(countLinesStartingWith(log, "Warning : "), c.warnings) << c.what << log;
    }
}
