#include <gtest/gtest.h>

#include <cstdlib>
#include <osg/PositionAttitudeTransform>
#include <osgParticle/PrecipitationEffect>

#include "loaders/zdl/layer-weather.h"
#include "omvilib/scene/cirrus.h"
#include "omvilib/scene/cumulus.h"
#include "omvilib/scene/stratus.h"
#include "support/log_lines.h"
#include "support/tempdir.h"
#include "support/zdl_documents.h"

namespace {

std::string weather(const std::string& attributes, const std::string& rain, const std::string& clouds) {
    return "<weather " + attributes + "><rain density=\"" + rain + "\"/><clouds density=\"" + clouds + "\"/></weather>";
}

// The cell's weather group, or null when the element built none.
osg::Group* weatherGroupOf(osg::Group* layer) {
    return layer && layer->getNumChildren() > 0 ? layer->getChild(0)->asGroup() : nullptr;
}

// A tile is a scene group and a layer set at once.
class TileGroup : public osg::Group, public LayerSet {};

// The first seed whose first draw of rand() gives a chance fraction that passes the test.
template <class Test>
unsigned seedWhere(Test test) {
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        if (test((std::rand() % 100) / 100.0f)) return seed;
    }
}

}  // namespace

// Cells with cloud density get a stratus deck 2500 m over a corner on the 3000 m grid, and nothing elsewhere.
TEST(WeatherPlugin, StratusDeckOnTheCloudGrid) {
    const struct {
        const char* density;
        float rangeMin, rangeMax;
    } cases[] = {{"0.5", 0.5f, 0.7f}, {"0.9", 0.85f, 1.0f}, {"0.8", 0.8f, 1.0f}, {"many", 0.85f, 1.0f}};
    ZDLDocuments docs;
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer =
            docs.load(weather("size=\"1000\" x=\"3000\" y=\"6000\"", "0", c.density), &log);
        EXPECT_EQ(countLinesStartingWith(log, "Warning"), 0) << log;
        osg::Group* group = weatherGroupOf(layer.get());
        ASSERT_NE(group, nullptr) << c.density;
        ASSERT_EQ(group->getNumChildren(), 1u) << c.density;
        auto* transform = dynamic_cast<osg::PositionAttitudeTransform*>(group->getChild(0));
        ASSERT_NE(transform, nullptr);
        EXPECT_EQ(transform->getPosition(), osg::Vec3d(3000, 6000, 2500));
        auto* deck = dynamic_cast<Stratus*>(transform->getChild(0));
        ASSERT_NE(deck, nullptr);
        float hi = 0, low = 0;
        deck->getStratusColour(90, hi, low);  // by day the grey range is the deck's own
        EXPECT_FLOAT_EQ(low, c.rangeMin) << c.density;
        EXPECT_FLOAT_EQ(hi, c.rangeMax) << c.density;
    }
    osg::ref_ptr<osg::Group> offGrid = docs.load(weather("size=\"1000\" x=\"4000\" y=\"6000\"", "0", "0.5"));
    ASSERT_NE(weatherGroupOf(offGrid.get()), nullptr);
    EXPECT_EQ(weatherGroupOf(offGrid.get())->getNumChildren(), 0u);
}

// Without cloud density the first draw of rand() picks a cirrus (above 0.95), a cumulus (below 0.2) or nothing.
TEST(WeatherPlugin, RandomCirrusOrCumulus) {
    ZDLDocuments docs;
    const std::string cell = weather("size=\"1000\" x=\"5000\" y=\"7000\"", "0", "0");

    std::srand(seedWhere([](float p) { return p > 0.95f; }));
    osg::ref_ptr<osg::Group> layer = docs.load(cell);
    osg::Group* group = weatherGroupOf(layer.get());
    ASSERT_EQ(group->getNumChildren(), 1u);
    auto* veil = dynamic_cast<osg::PositionAttitudeTransform*>(group->getChild(0));
    ASSERT_NE(veil, nullptr);
    EXPECT_EQ(veil->getPosition(), osg::Vec3d(8500, 10500, 4000));
    EXPECT_NE(dynamic_cast<Cirrus*>(veil->getChild(0)), nullptr);
    for (int k = 0; k < 2; ++k) {
        EXPECT_GE(veil->getScale()[k], 0.7);
        EXPECT_LE(veil->getScale()[k], 2.19 + 1e-9);
    }

    std::srand(seedWhere([](float p) { return p < 0.2f; }));
    layer = docs.load(cell);
    group = weatherGroupOf(layer.get());
    ASSERT_EQ(group->getNumChildren(), 1u);
    auto* heap = dynamic_cast<osg::PositionAttitudeTransform*>(group->getChild(0));
    ASSERT_NE(heap, nullptr);
    EXPECT_GE(heap->getPosition().x(), 5000);
    EXPECT_LT(heap->getPosition().x(), 6000);
    EXPECT_GE(heap->getPosition().y(), 7000);
    EXPECT_LT(heap->getPosition().y(), 8000);
    EXPECT_EQ(heap->getPosition().z(), 2500);
    auto* cumulus = dynamic_cast<Cumulus*>(heap->getChild(0));
    ASSERT_NE(cumulus, nullptr);
    EXPECT_EQ(cumulus->getNumChildren(), 1u);

    std::srand(seedWhere([](float p) { return p >= 0.2f && p <= 0.95f; }));
    layer = docs.load(cell);
    EXPECT_EQ(weatherGroupOf(layer.get())->getNumChildren(), 0u);
}

// A cell without a positive, finite size and corner builds nothing; the other cells of the document still load.
TEST(WeatherPlugin, MalformedCellsAreSkipped) {
    const struct {
        const char* attributes;
        bool warns;
    } cases[] = {
        {"size=\"0\" x=\"3000\" y=\"6000\"", false},     {"size=\"1000\" y=\"6000\"", false},
        {"size=\"1000\" x=\"-3000\" y=\"6000\"", false}, {"size=\"abc\" x=\"3000\" y=\"6000\"", false},
        {"size=\"nan\" x=\"3000\" y=\"6000\"", false},   {"size=\"1000\" x=\"inf\" y=\"6000\"", true},
        {"size=\"inf\" x=\"3000\" y=\"6000\"", true},
    };
    ZDLDocuments docs;
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(
            weather(c.attributes, "0.5", "0.5") + weather("size=\"1000\" x=\"4000\" y=\"6000\"", "0", "0.5"), &log);
        ASSERT_TRUE(layer.valid()) << c.attributes;
        EXPECT_EQ(layer->getNumChildren(), 1u) << c.attributes;  // only the well-formed cell
        EXPECT_EQ(countLinesStartingWith(log, "Warning"), c.warns ? 1 : 0) << c.attributes << "\n" << log;
        EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << log;
    }
}

// While the camera is in the tile it rains: every enter adds one effect, every leave removes the last one.
TEST(WeatherPlugin, EnterAndLeaveSwitchTheRain) {
    TempDir dir;
    ResourceBag bag;
    LayerLoaderContext ctx(nullptr, &bag, nullptr);
    ZDLLoader loader;
    const struct {
        const char* rain;
        unsigned effects;
    } cases[] = {{"0", 0}, {"0.8", 1}, {"-1", 0}};
    for (const auto& c : cases) {
        const std::string file = dir.file("l-4000-6000.xml");
        ASSERT_TRUE(writeFile(
            file, "<objects>" + weather("size=\"1000\" x=\"4000\" y=\"6000\"", c.rain, "0.5") + "</objects>"));
        osg::ref_ptr<Layer> layer = loader.loadLayer(file, &ctx);
        TileGroup tile;
        tile.addChild(new osg::Group);
        layer->onEnter(&tile);
        layer->onEnter(&tile);
        ASSERT_EQ(tile.getNumChildren(), 1 + 2 * c.effects) << c.rain;
        if (c.effects > 0) {
            auto* rain = dynamic_cast<osgParticle::PrecipitationEffect*>(tile.getChild(2));
            ASSERT_NE(rain, nullptr);
            EXPECT_EQ(rain->getName(), "rain");
            EXPECT_FLOAT_EQ(rain->getParticleSize(), 0.03f);
            EXPECT_FLOAT_EQ(rain->getParticleSpeed(), 10.0f);
            EXPECT_EQ(rain->getParticleColor(), osg::Vec4(0.5f, 0.64f, 0.75f, 1.0f));
            EXPECT_FLOAT_EQ(rain->getMaximumParticleDensity(), 30.0f);
            // Each drop is a streak of what it falls in a thirtieth of a second, however long the frames take.
            float streakSeconds = 0;
            const osg::StateSet* state = rain->getStateSet();
            ASSERT_NE(state, nullptr);
            ASSERT_NE(state->getUniform("osg_DeltaSimulationTime"), nullptr);
            state->getUniform("osg_DeltaSimulationTime")->get(streakSeconds);
            EXPECT_FLOAT_EQ(streakSeconds, 1.0f / 30);
        }
        osg::ref_ptr<osg::Node> first = c.effects > 0 ? tile.getChild(1) : nullptr;
        layer->onLeave(&tile);
        EXPECT_EQ(tile.getNumChildren(), 1 + c.effects) << c.rain;
        if (c.effects > 0) {
            EXPECT_EQ(tile.getChild(1), first.get());
        }
        layer->onLeave(&tile);
        layer->onLeave(&tile);
        EXPECT_EQ(tile.getNumChildren(), 1u) << c.rain;
    }
}

// A density that is not a number reads as a huge one; the rain of the tile is kept to what can be drawn.
TEST(WeatherPlugin, HugeRainIsLimited) {
    TempDir dir;
    ResourceBag bag;
    LayerLoaderContext ctx(nullptr, &bag, nullptr);
    ZDLLoader loader;
    const std::string file = dir.file("l-4000-6000.xml");
    ASSERT_TRUE(
        writeFile(file, "<objects>" + weather("size=\"1000\" x=\"4000\" y=\"6000\"", "lots", "0") + "</objects>"));
    ::testing::internal::CaptureStderr();
    osg::ref_ptr<Layer> layer = loader.loadLayer(file, &ctx);
    EXPECT_EQ(countLinesStartingWith(::testing::internal::GetCapturedStderr(), "Warning"), 1);
    TileGroup tile;
    layer->onEnter(&tile);
    ASSERT_EQ(tile.getNumChildren(), 1u);
    auto* rain = dynamic_cast<osgParticle::PrecipitationEffect*>(tile.getChild(0));
    ASSERT_NE(rain, nullptr);
    EXPECT_LE(rain->getCellSize().x(), 5.0f);
    EXPECT_GE(rain->getCellSize().x(), 4.0f);  // the cells of rain of density 1
}
