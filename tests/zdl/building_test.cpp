/*
 * Checks how the building loader turns XML object elements into scene nodes: each footprint
 * becomes a group lifted to the terrain height, holding one named geode with a roof and a walls
 * drawable. The helpers at the top write the object text and read back vertices, colours,
 * primitive modes and heights from the drawables by index. The tests cover the roof kind chosen
 * per outline and the height range, colours seeded from the identifier, rejected objects and their
 * warnings, and outline size and extent bounds. A right double-click pick installs an update
 * callback on the group; the next update swaps the geode for an explosion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>
#include <osgParticle/ExplosionDebrisEffect>
#include <osgParticle/ExplosionEffect>

#include "loaders/zdl/layer-building.h"
#include "omvilib/scene/outlinecrossing.h"
#include "omvilib/world/relativealtitudegroup.h"
#include "support/covered_area.h"
#include "support/fake_storage.h"
#include "support/log_lines.h"
#include "support/zdl_documents.h"

namespace {

// Writes one object element with the points in the given order; an empty id or point list is
// written as given, so the tests can feed incomplete objects.
std::string building(const std::string& id, const std::string& high, const std::string& low,
                     const std::vector<std::string>& points) {
    std::string s = "<object>\n <id>" + id + "</id>\n <high>" + high + "</high>\n <low>" + low + "</low>\n";
    for (const auto& p : points) s += " <point>" + p + "</point>\n";
    return s + "</object>\n";
}

// A closed 20 by 10 footprint listed counter-clockwise, with the last point repeating the first,
// so it has four edges.
const std::vector<std::string> rectangle = {"100,100", "120,100", "120,110", "100,110", "100,100"};

// Assumes the loaded group's first child is the building's geode, as every test here lays it out.
osg::Geode* geodeOf(osg::Node* group) { return group->asGroup()->getChild(0)->asGeode(); }

osg::Geometry* drawable(osg::Node* group, unsigned i) { return geodeOf(group)->getDrawable(i)->asGeometry(); }

const osg::Vec3Array& verticesOf(const osg::Geometry* g) {
    // The casts assume the loader stores vertices as Vec3Array and colours as Vec4Array; the
    // colour helper reads only the first entry.
    return *static_cast<const osg::Vec3Array*>(g->getVertexArray());
}

const osg::Vec4& colourOf(const osg::Geometry* g) {
    return (*static_cast<const osg::Vec4Array*>(g->getColorArray()))[0];
}

std::vector<GLenum> modesOf(const osg::Geometry* g) {
    std::vector<GLenum> modes;
    for (unsigned i = 0; i < g->getNumPrimitiveSets(); ++i) modes.push_back(g->getPrimitiveSet(i)->getMode());
    return modes;
}

float maxZ(const osg::Geometry* g) {
    // Starts far below any test height so the first vertex always replaces it.
    float z = -1e9f;
    for (const auto& v : verticesOf(g)) z = std::max(z, v.z());
    return z;
}

}  // namespace

// Walls, roof kind and height of each footprint; the group stands the building on the terrain.
TEST(BuildingPlugin, BuildsWallsAndRoofOverTheFootprint) {
    // Per case: the expected drawables are 3 for a gabled roof (sides, slopes, walls) and 2 for a
    // flat one (roof, walls), and the expected height shows that a difference under 2, or a
    // negative one, becomes 2 and one over 500 becomes 500 (12.5 - 2.5 gives 10, 10 - 20 gives 2,
    // 800 - 0 gives 500).
    const struct {
        const char* what;
        std::vector<std::string> points;
        const char* high;
        const char* low;
        unsigned drawables;
        unsigned walls;
        float height;
    } cases[] = {
        {"closed rectangle: gabled", rectangle, "12.5", "2.5", 3, 4, 10},
        {"open rectangle: flat, three walls", {"100,100", "120,100", "120,110", "100,110"}, "5", "0", 2, 3, 5},
        {"concave L: flat", {"0,0", "30,0", "30,10", "10,10", "10,30", "0,30", "0,0"}, "3", "0", 2, 6, 3},
        {"low above high", rectangle, "10", "20", 3, 4, 2},
        {"too high", rectangle, "800", "0", 3, 4, 500},
        {"equal heights", {"0,0", "5,0", "5,5"}, "7", "7", 2, 2, 2},
    };
    ZDLDocuments docs(300);
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(building("b1", c.high, c.low, c.points), &log);
        ASSERT_TRUE(layer.valid()) << c.what;
        ASSERT_EQ(layer->getNumChildren(), 1u) << c.what;
        EXPECT_EQ(log, "") << c.what;
        auto* group = dynamic_cast<RelativeAltitudeGroup*>(layer->getChild(0));
        ASSERT_NE(group, nullptr) << c.what;
        // The terrain height passed to the documents (300) becomes the group's z, while the
        // geometry inside keeps heights above its foot.
        EXPECT_FLOAT_EQ(group->getPosition().z(), 300) << c.what;
        osg::Geode* geode = geodeOf(group);
        EXPECT_EQ(geode->getName(), "b1");
        // The geode carries the pick action in its user data; the explosion tests below rely on
        // it.
        EXPECT_NE(PickAction::fromUserData(geode->getUserData()), nullptr) << c.what;
        ASSERT_EQ(geode->getNumDrawables(), c.drawables) << c.what;
        // The walls are always the last drawable, so their index follows from the drawable count
        // whichever roof was built.
        const osg::Geometry* walls = drawable(group, c.drawables - 1);
        // One quad per wall, all in one primitive set, each with four vertices and normals of its own.
        EXPECT_EQ(verticesOf(walls).size(), 4 * c.walls) << c.what;
        EXPECT_EQ(modesOf(walls), std::vector<GLenum>{GL_QUADS}) << c.what;
        EXPECT_EQ(walls->getPrimitiveSet(0)->getNumIndices(), 4 * c.walls) << c.what;
        EXPECT_EQ(walls->getNormalArray()->getNumElements(), 4 * c.walls) << c.what;
        EXPECT_EQ(walls->getNormalArray()->getBinding(), osg::Array::BIND_PER_VERTEX) << c.what;
        EXPECT_FLOAT_EQ(maxZ(walls), c.height) << c.what;
        const osg::Geometry* roof = drawable(group, c.drawables - 2);
        // A gabled roof's ridge stands 2 above the wall tops, so the first case peaks at 10 + 2 =
        // 12; a flat roof lies at the wall height.
        EXPECT_FLOAT_EQ(maxZ(roof), c.drawables == 3 ? c.height + 2 : c.height) << c.what;
        // Only outlines of more than three points are checked, so the triangle of the last case,
        // three points, is left out of the tessellation check.
        if (c.points.size() > 3) {
            for (GLenum mode : modesOf(roof)) EXPECT_NE(mode, GL_POLYGON) << c.what << ": the flat roof is tessellated";
        }
    }
}

// With the rectangle at height 10, the ridge runs along x = 110, the middle of the 20 m long
// sides, at 12, and the slopes' six vertices go ridge-wise in two rows of three.
TEST(BuildingPlugin, GabledRoofHasItsRidgeAlongTheMiddles) {
    ZDLDocuments docs(0);
    osg::ref_ptr<osg::Group> layer = docs.load(building("g", "10", "0", rectangle));
    ASSERT_EQ(layer->getNumChildren(), 1u);
    osg::Node* group = layer->getChild(0);
    const osg::Geometry* sides = drawable(group, 0);
    const osg::Geometry* slopes = drawable(group, 1);
    const std::vector<osg::Vec3> want = {{100, 100, 10}, {110, 100, 12}, {120, 100, 10},
                                         {100, 110, 10}, {110, 110, 12}, {120, 110, 10}};
    ASSERT_EQ(verticesOf(slopes).size(), want.size());
    for (unsigned i = 0; i < want.size(); ++i) EXPECT_EQ(verticesOf(slopes)[i], want[i]) << i;
    // The gable ends are one triangle primitive each and the two slopes one quad strip each, which
    // matches two normals per drawable read below.
    EXPECT_EQ(modesOf(sides), (std::vector<GLenum>{GL_TRIANGLES, GL_TRIANGLES}));
    EXPECT_EQ(modesOf(slopes), (std::vector<GLenum>{GL_QUAD_STRIP, GL_QUAD_STRIP}));
    const auto& sideNormals = *static_cast<const osg::Vec3Array*>(sides->getNormalArray());
    // These normals are compared unnormalised, so a change to their length breaks the test even if
    // their direction stays.
    EXPECT_EQ(sideNormals[0], osg::Vec3(0, -40, 0));
    EXPECT_EQ(sideNormals[1], osg::Vec3(0, -40, 0));
    const auto& slopeNormals = *static_cast<const osg::Vec3Array*>(slopes->getNormalArray());
    EXPECT_EQ(slopeNormals[0], osg::Vec3(20, 0, -100));
    EXPECT_EQ(slopeNormals[1], osg::Vec3(20, 0, 100));
    // The walls' normals point out of a counter-clockwise footprint, the same at the four corners of a wall.
    const osg::Geometry* walls = drawable(group, 2);
    const auto& wallNormals = *static_cast<const osg::Vec3Array*>(walls->getNormalArray());
    for (unsigned corner = 0; corner < 4; ++corner) {
        EXPECT_EQ(wallNormals[corner], osg::Vec3(0, -1, 0)) << corner;
        EXPECT_EQ(wallNormals[4 + corner], osg::Vec3(1, 0, 0)) << corner;
    }
    // The first wall runs along the footprint's first edge, from (100,100) to (120,100), listing
    // its corners bottom, top, top, bottom.
    const std::vector<osg::Vec3> firstWall = {{100, 100, 0}, {100, 100, 10}, {120, 100, 10}, {120, 100, 0}};
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(verticesOf(walls)[i], firstWall[i]) << i;
}

// The colours come from the generator seeded with the identifier's signed byte sum.
TEST(BuildingPlugin, ColoursFollowTheIdentifier) {
    ZDLDocuments docs;
    // The second identifier has bytes above 127; the signed char cast makes them count as negative
    // in the seed sum, the way the expected seed is formed below.
    for (const std::string id : {"house-17", "\xc3\xa9\xc3\xa8"}) {
        osg::ref_ptr<osg::Group> first = docs.load(building(id, "10", "0", rectangle));
        // Moves the generator on between loads, so equal colours in the second load show that the
        // generator is seeded again for each building.
        rand();
        osg::ref_ptr<osg::Group> again =
            docs.load(building("other", "10", "0", rectangle) + building(id, "10", "0", rectangle));
        int seed = 0;
        for (char c : id) seed += static_cast<signed char>(c);
        srand(static_cast<unsigned>(seed));
        // The grey draw comes before the red one; swapping the order of draws in the loader would
        // swap the expected colours.
        const float g = 0.4f + 0.4f * (rand() * 4.656613e-10f);
        const float r = 0.2f + 0.5f * (rand() * 4.656613e-10f);
        for (osg::Node* node : {first->getChild(0), again->getChild(1)}) {
            // Sides and walls share the grey; only the slopes get the red.
            EXPECT_EQ(colourOf(drawable(node, 0)), osg::Vec4(g, g, g, 1)) << id;
            EXPECT_EQ(colourOf(drawable(node, 1)), osg::Vec4(r, 0, 0, 1)) << id;
            EXPECT_EQ(colourOf(drawable(node, 2)), osg::Vec4(g, g, g, 1)) << id;
        }
    }
}

TEST(BuildingPlugin, IncompleteOrMalformedObjectsBuildNothing) {
    const struct {
        const char* what;
        std::string object;
        bool warns;
    } cases[] = {
        {"no id", building("", "10", "0", rectangle), false},
        {"two points", building("b", "10", "0", {"0,0", "1,0"}), false},
        {"unreadable points", building("b", "10", "0", {"0,0", "1;0", "x", "2"}), false},
        {"unreadable high", building("b", "ten", "0", rectangle), false},
        {"no low", "<object><id>b</id><high>1</high><point>0,0</point><point>1,0</point><point>1,1</point></object>",
         false},
        {"infinite point", building("b", "10", "0", {"0,0", "1e39,0", "1,1"}), true},
        {"NaN point", building("b", "10", "0", {"0,0", "nan,0", "1,1"}), true},
    };
    ZDLDocuments docs;
    for (const auto& c : cases) {
        std::string log;
        // The trailing building has high "NaN" and is still expected to stand, so a NaN height
        // passes where "ten" in the unreadable case does not.
        osg::ref_ptr<osg::Group> layer = docs.load(c.object + building("ok", "NaN", "0", rectangle), &log);
        ASSERT_TRUE(layer.valid()) << c.what;
        ASSERT_EQ(layer->getNumChildren(), 1u) << c.what;
        EXPECT_EQ(geodeOf(layer->getChild(0))->getName(), "ok") << c.what;
        // Only the infinite and NaN points warn; the other malformed objects are dropped without a
        // line in the log.
        EXPECT_EQ(countLinesStartingWith(log, "Warning : "), c.warns ? 1 : 0) << c.what << log;
        EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << c.what;
    }
}

// The explosion's emitters place particles in world coordinates: they burst where the building stood on the terrain,
// 300 m up, not at its height above sea level.
TEST(BuildingPlugin, RightDoubleClickBlowsTheBuildingUp) {
    static constexpr float terrainZ = 300;
    ZDLDocuments docs(terrainZ);
    osg::ref_ptr<osg::Group> layer = docs.load(building("b", "10", "0", rectangle));
    osg::Group* group = layer->getChild(0)->asGroup();
    osg::ref_ptr<osg::Geode> geode = geodeOf(group);
    PickAction* action = PickAction::fromUserData(geode->getUserData());
    ASSERT_NE(action, nullptr);
    const osg::Vec3 centre = geode->getBound().center();
    // Neither the first nor the second pick arguments trigger anything, and no update callback is
    // set, so only the combination used next starts the demolition.
    EXPECT_FALSE(action->pick(geode.get(), centre, 1, true));
    EXPECT_FALSE(action->pick(geode.get(), centre, 4, false));
    EXPECT_EQ(group->getUpdateCallback(), nullptr);
    EXPECT_TRUE(action->pick(geode.get(), centre, 4, true));
    ASSERT_NE(group->getUpdateCallback(), nullptr);
    // One update runs the callback, which removes itself and replaces the geode with the explosion
    // group.
    runUpdate(layer.get());
    EXPECT_EQ(group->getUpdateCallback(), nullptr);
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_NE(group->getChild(0), geode.get());
    osg::Group* explosion = group->getChild(0)->asGroup();
    ASSERT_EQ(explosion->getNumChildren(), 2u);
    auto* debris = dynamic_cast<osgParticle::ExplosionDebrisEffect*>(explosion->getChild(0));
    auto* blast = dynamic_cast<osgParticle::ExplosionEffect*>(explosion->getChild(1));
    ASSERT_NE(debris, nullptr);
    ASSERT_NE(blast, nullptr);
    // The effects' positions add the group's terrain lift of 300 to the geode's local centre,
    // since their particles are placed in world coordinates.
    EXPECT_EQ(debris->getPosition(), centre + osg::Vec3(0, 0, terrainZ));
    EXPECT_EQ(blast->getPosition(), centre + osg::Vec3(0, 0, terrainZ));
    // The debris scale is 10 and the blast scale 20 for this 20 by 10 footprint.
    EXPECT_FLOAT_EQ(debris->getScale(), 10);
    EXPECT_FLOAT_EQ(blast->getScale(), 20);
    // Before their first particles the systems (in the lifted group's frame) are drawn where the building stood, so
    // they are not culled and frozen.
    for (osgParticle::ParticleEffect* effect :
         {static_cast<osgParticle::ParticleEffect*>(debris), static_cast<osgParticle::ParticleEffect*>(blast)})
        EXPECT_TRUE(effect->getParticleSystem()->getBoundingBox().contains(centre)) << effect->className();
    // The geode is kept alive only by the test's reference once it has been taken out of the
    // group.
    EXPECT_EQ(geode->getNumParents(), 0u);
}

// The scene library's own particle images are not installed: the explosion's particles show the storage's smoke.
TEST(BuildingPlugin, ExplosionParticlesShowTheStoragesSmokeImage) {
    FakeStorage storage;
    // A 4 pixel wide image under this name, so a texture 4 pixels wide can only have come from the
    // storage.
    storage.addImage("smoke.rgb", 4);
    ZDLDocuments docs(0, &storage);
    osg::ref_ptr<osg::Group> layer = docs.load(building("b", "10", "0", rectangle));
    osg::Group* group = layer->getChild(0)->asGroup();
    osg::ref_ptr<osg::Geode> geode = geodeOf(group);
    PickAction* action = PickAction::fromUserData(geode->getUserData());
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->pick(geode.get(), geode->getBound().center(), 4, true));
    runUpdate(layer.get());
    osg::Group* explosion = group->getChild(0)->asGroup();
    ASSERT_EQ(explosion->getNumChildren(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        auto* effect = dynamic_cast<osgParticle::ParticleEffect*>(explosion->getChild(i));
        ASSERT_NE(effect, nullptr);
        // An empty texture file name keeps the effects from loading their own images; the texture
        // is set on the particle system's state set instead.
        EXPECT_EQ(effect->getTextureFileName(), "") << i;
        const osg::StateSet* state = effect->getParticleSystem()->getStateSet();
        ASSERT_NE(state, nullptr) << i;
        auto* texture =
            dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        ASSERT_NE(texture, nullptr) << i;
        ASSERT_NE(texture->getImage(), nullptr) << i;
        EXPECT_EQ(texture->getImage()->s(), 4) << i;
    }
}

TEST(BuildingPlugin, DemolitionOfABuildingAlreadyGoneDoesNothing) {
    ZDLDocuments docs(0);
    osg::ref_ptr<osg::Group> layer = docs.load(building("b", "10", "0", rectangle));
    osg::Group* group = layer->getChild(0)->asGroup();
    osg::Geode* geode = geodeOf(group);
    // A zero point is enough here; the pick still returns true and installs the callback before
    // the geode is taken out.
    ASSERT_TRUE(PickAction::fromUserData(geode->getUserData())->pick(geode, osg::Vec3f(), 4, true));
    group->removeChild(geode);
    // With the geode already gone, the callback still removes itself and adds no explosion.
    runUpdate(layer.get());
    EXPECT_EQ(group->getUpdateCallback(), nullptr);
    EXPECT_EQ(group->getNumChildren(), 0u);
}

namespace {

// n points on a circle of radius r around (2500, 2500); step 1 runs round it once, a larger step draws a star
// whose edges cross.
std::vector<std::string> circle(int n, int step, double r = 1000) {
    std::vector<std::string> points;
    for (int i = 0; i < n; ++i) {
        // The product is formed in long before the modulo; for n = 600 and step 299, which share
        // no factor, every point is visited once and each step jumps nearly across the circle,
        // giving the many self-crossings the bounds test needs.
        const double a = 2 * osg::PI * ((static_cast<long>(i) * step) % n) / n;
        points.push_back(std::to_string(2500 + r * std::cos(a)) + "," + std::to_string(2500 + r * std::sin(a)));
    }
    return points;
}

}  // namespace

// Outlines whose building would cost too much are refused or lose their flat roof (the walls stand), with one warning
// per document; the document's other buildings stand.
TEST(BuildingPlugin, OutlinesPastTheBoundsAreRefused) {
    const struct {
        const char* what;
        std::vector<std::string> points;
        // A count of 1 means walls only: the roof was dropped but the building stands.
        unsigned drawables;  // of the building, 0 when it is refused
        const char* warning;
        bool eachTime = false;  // warned for each building, not once per document
    } cases[] = {
        {"600-point star, a minute's tessellation", circle(600, 299), 1,
         "Warning : Building 'x' has no roof: its outline crosses itself more than 256 times."},
        {"2000-point star", circle(2000, 997), 1,
         "Warning : Building 'x' has no roof: its outline crosses itself more than 256 times."},
        {"five-point bow tie: gabled", {"0,0", "10,10", "10,0", "0,10", "0,0"}, 3, nullptr},
        {"longest checked outline", circle(maxFillPoints, 1), 2, nullptr},
        {"too long for a roof", circle(maxFillPoints + 1, 1), 1,
         "Warning : Building 'x' has no roof: its outline has more than 2048 points."},
        {"too long", circle(LayerBuildingPluginContext::maxOutlinePoints + 1, 1), 0,
         "Warning : Building 'x' skipped: its outline has more than 250000 points."},
        {"far outside the world",
         {"-3e38,-3e38", "3e38,-3e38", "3e38,3e38"},
         0,
         "Warning : Building 'x' skipped: a point of its outline lies far outside the world.",
         true},
        {"just beyond the margin",
         {"0,0", "10,0", "10,-100001"},
         0,
         "Warning : Building 'x' skipped: a point of its outline lies far outside the world.",
         true},
        {"within the margin", {"0,0", "10,0", "10,-99999"}, 2, nullptr},
    };
    ZDLDocuments docs;
    for (const auto& c : cases) {
        std::string log;
        // The same refused outline appears twice to check that a per-document warning is logged
        // once, while the far-outside warning is logged for each building.
        osg::ref_ptr<osg::Group> layer =
            docs.load(building("x", "10", "0", c.points) + building("x", "10", "0", c.points) +
                          building("ok", "10", "0", rectangle),
                      &log);
        ASSERT_TRUE(layer.valid()) << c.what;
        // Both copies of the outline are built or neither, so the rectangle sits at index 2 or 0.
        const unsigned built = c.drawables > 0 ? 2 : 0;
        ASSERT_EQ(layer->getNumChildren(), built + 1) << c.what;
        EXPECT_EQ(geodeOf(layer->getChild(built))->getName(), "ok") << c.what;
        if (built > 0) {
            EXPECT_EQ(geodeOf(layer->getChild(0))->getNumDrawables(), c.drawables) << c.what;
        }
        const std::string line = c.warning ? std::string(c.warning) + "\n" : "";
        EXPECT_EQ(log, c.eachTime ? line + line : line) << c.what;
        // A finite bound shows that no refused point far outside the world made it into the scene.
        EXPECT_TRUE(std::isfinite(layer->getBound().radius())) << c.what;
    }
}

// Footprints that touch or cross themselves stand with their walls and a flat roof over what they enclose (an odd
// number of times): a courtyard reached along one edge in and out, a bow tie, a spike out and back along one edge.
// Each is tried turned and moved about the tile.
TEST(BuildingPlugin, OutlinesThatTouchOrCrossThemselvesGetARoof) {
    const struct {
        const char* what;
        std::vector<osg::Vec2d> points;
        double roof;  // square metres
    } cases[] = {
        {"courtyard",
         {{0, 0},
          {15, 0},
          {15, 10},
          {10, 10},
          {10, 20},
          {20, 20},
          {20, 10},
          {15, 10},
          {15, 0},
          {30, 0},
          {30, 30},
          {0, 30},
          {0, 0}},
         30 * 30 - 10 * 10},
        {"bow tie", {{0, 0}, {5, 5}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, 2 * 25},
        {"spike", {{0, 0}, {20, 0}, {20, 5}, {35, 5}, {20, 5}, {20, 10}, {0, 10}, {0, 0}}, 20 * 10},
    };
    ZDLDocuments docs;
    for (const auto& c : cases) {
        for (int turn = 0; turn < 8; ++turn) {
            // The extra 0.1 radian keeps every turn off the axes, so no edge stays horizontal or
            // vertical.
            const double a = turn * osg::PI / 4 + 0.1;
            // Each turn moves the outline to another place on the tile, from (200,4000) in steps
            // of (450,-350).
            const osg::Vec2d at(200 + 450 * turn, 4000 - 350 * turn);
            std::vector<std::string> points;
            for (const osg::Vec2d& p : c.points) {
                const osg::Vec2d q = at + osg::Vec2d(p.x() * std::cos(a) - p.y() * std::sin(a),
                                                     p.x() * std::sin(a) + p.y() * std::cos(a));
                points.push_back(std::to_string(q.x()) + "," + std::to_string(q.y()));
            }
            std::string log;
            osg::ref_ptr<osg::Group> layer = docs.load(building("b", "10", "0", points), &log);
            ASSERT_TRUE(layer.valid()) << c.what;
            ASSERT_EQ(layer->getNumChildren(), 1u) << c.what << " turn " << turn;
            EXPECT_EQ(log, "") << c.what << " turn " << turn;
            ASSERT_EQ(geodeOf(layer->getChild(0))->getNumDrawables(), 2u) << c.what << " turn " << turn;
            const osg::Geometry* roof = drawable(layer->getChild(0), 0);
            // Expected areas: the courtyard is 900 - 100 = 800, the bow tie two triangles of 25
            // that meet at (5,5), and the spike encloses nothing beyond its 20 by 10 body.
            EXPECT_NEAR(coveredArea(roof), c.roof, 0.01 * c.roof) << c.what << " turn " << turn;
            EXPECT_FLOAT_EQ(maxZ(roof), 10) << c.what << " turn " << turn;
            const osg::Geometry* walls = drawable(layer->getChild(0), 1);
            // Every edge gets a wall, including the edges walked twice, and the closing point adds
            // none, so walls are four vertices times the points less one.
            EXPECT_EQ(verticesOf(walls).size(), 4 * (c.points.size() - 1)) << c.what << " turn " << turn;
        }
    }
}
