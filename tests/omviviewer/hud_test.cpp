/*
 * Unit tests of the HUD, in three groups. The first checks the outline HUD::getEdgeVertices traces
 * around a set of tiles, by exact vertices and by closed loops. The second checks the texts, map,
 * cursor and compass of a HUD over the two-tile world that HUDOverWorld's SetUp builds. The third
 * checks the status line, which shows a post only when updateStatusAt runs with a time in
 * milliseconds; a randomized test replays outcome, progress and plain posts against its own model
 * of the queue. A last test checks that the texts take the served storage's font, with one request
 * to the server.
 */
#include "omviviewer/hud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include "omvilib/storage/resourcebag.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/scoped_env.h"
#include "support/served_font.h"
#include "support/tempdir.h"
#include "support/terrainfixtures.h"

namespace {

// The UTF-8 form of a label's text, so expectations compare against plain std::string.
std::string textOf(const osgText::Text* text) { return text->getText().createUTF8EncodedString(); }

}  // namespace

namespace {

// A tile by its u, v index in the grid of the rectangle that getEdgeVertices walks.
struct Tile {
    int u, v;
};

// The outline of a tile set whose rectangle runs from (llU, llV) to (urU, urV).
std::vector<osg::Vec3> outlineOf(std::vector<Tile> tiles, int llU, int llV, int urU, int urV, int* count) {
    // The predicate getEdgeVertices asks of each tile of the rectangle: a linear scan of the tiles
    // captured by copy.
    auto has = [tiles](int u, int v) {
        for (const Tile& t : tiles)
            if (t.u == u && t.v == v) return true;
        return false;
    };
    // With a tile side of 0.5 the vertices are relative to the rectangle's lower-left corner; the
    // returned count is checked against the vertices appended.
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    *count = HUD::getEdgeVertices(llU, llV, urU, urV, has, 0.5f, vertices.get());
    return std::vector<osg::Vec3>(vertices->begin(), vertices->end());
}

// Each step of a closed outline runs along one tile side (0.5 pixel).
void expectClosedLoop(const std::vector<osg::Vec3>& loop, const char* what) {
    for (size_t k = 0; k < loop.size(); ++k) {
        // The index wraps, so the closing step from the last vertex back to the first is checked
        // too; a diagonal step or a jump between loops sums to something other than 0.5.
        const osg::Vec3 step = loop[(k + 1) % loop.size()] - loop[k];
        EXPECT_FLOAT_EQ(std::fabs(step.x()) + std::fabs(step.y()), 0.5f) << what << " step " << k;
    }
}

}  // namespace

TEST(HUDOutline, OneTileStartsWithItsEastEdge) {
    int count = 0;
    const std::vector<osg::Vec3> got = outlineOf({{3, 4}}, 3, 4, 3, 4, &count);
    // One tile gives its four corners counter-clockwise, from the bottom of its east edge at (0.5,
    // 0).
    const std::vector<osg::Vec3> want = {{0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0.5f, 0}, {0, 0, 0}};
    EXPECT_EQ(count, 4);
    EXPECT_EQ(got, want);
}

TEST(HUDOutline, TwoTilesSideBySideShareNoEdge) {
    int count = 0;
    const std::vector<osg::Vec3> got = outlineOf({{0, 0}, {1, 0}}, 0, 0, 1, 0, &count);
    // Two merged tiles give six vertices: (0.5, 0) and (0.5, 0.5) sit on the straight bottom and
    // top edges, and no step runs along the shared side.
    const std::vector<osg::Vec3> want = {{0, 0.5f, 0}, {0, 0, 0},    {0.5f, 0, 0},
                                         {1, 0, 0},    {1, 0.5f, 0}, {0.5f, 0.5f, 0}};
    EXPECT_EQ(count, 6);
    EXPECT_EQ(got, want);
}

// Layouts with several loops: the chain closes the first and returns.
TEST(HUDOutline, SeparatePiecesAndHolesEnd) {
    // Each want counts the first loop only: disjoint tiles give 4, not 8; the ring gives its 12
    // outer sides without the 4 of the hole; tiles touching at a corner give 4.
    const struct {
        const char* name;
        std::vector<Tile> tiles;
        int urU, urV;
        int want;
    } cases[] = {
        {"disjoint", {{0, 0}, {2, 0}}, 2, 0, 4},
        {"L shape", {{0, 0}, {1, 0}, {0, 1}}, 1, 1, 8},
        {"ring around a hole", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, 2, 2, 12},
        {"touching corners", {{0, 0}, {1, 1}}, 1, 1, 4},
        {"empty", {}, 1, 1, 0},
    };
    for (const auto& c : cases) {
        // Starts at -2 so that a count left unset fails the comparison with the vertices returned.
        int count = -2;
        const std::vector<osg::Vec3> got = outlineOf(c.tiles, 0, 0, c.urU, c.urV, &count);
        EXPECT_EQ(count, static_cast<int>(got.size())) << c.name;
        EXPECT_EQ(count, c.want) << c.name;
        // No outline can have more vertices than four per tile.
        EXPECT_LE(count, static_cast<int>(4 * c.tiles.size())) << c.name;
        if (count > 0) expectClosedLoop(got, c.name);
    }
}

namespace {

// The test world's tile rectangle runs from (519, 80) to (521, 81); only (519, 80) and (520, 80) have terrain.
constexpr int llU = 519, llV = 80;

class HUDOverWorld : public testing::Test {
protected:
    void SetUp() override {
        // 21 x 11 samples of 100 m cover two tiles; the row and column at the far edges stay empty.
        auto coarse = makeHeightField(21, 11, llU * 1000.0, llV * 1000.0, 100, [](int, int) { return 300.0f; });
        // The camera starts at the centre of tile (519, 80), 100 m above the flat 300 m terrain; a
        // failed setup returns from SetUp before the HUD is built.
        world = new World("hud-world", 1000, &loader);
        ASSERT_TRUE(world->setup(osg::Vec3f(llU * 1000 + 500, llV * 1000 + 500, 400), nullptr, coarse.get(), nullptr));
        hud = new HUD(new osg::Viewport(0, 0, 800, 600), world.get(), nullptr, nullptr);
    }
    // Declared before world, so it is destroyed after the world that holds a pointer to it.
    RecordingLoader loader;
    osg::ref_ptr<World> world;
    osg::ref_ptr<HUD> hud;
};

}  // namespace

TEST_F(HUDOverWorld, TextsStartAndRefreshWithTheirFormats) {
    // Before any update the texts show zero-filled placeholders.
    EXPECT_EQ(textOf(hud->getTextTasks()), "Pending tasks:     0");
    EXPECT_EQ(textOf(hud->getTextGaussKr()), "Gauss-Krueger: (000000.0,000000.0)");
    EXPECT_EQ(textOf(hud->getTextLatLon()), "WGS84: (000.0000,000.0000)");
    EXPECT_EQ(textOf(hud->getTextSpeedAlt()), "Speed: 0.0 m/s, alt: 0.0 m");
    EXPECT_EQ(textOf(hud->getTextWorld()), world->getName());

    hud->updateTasks(7);
    EXPECT_EQ(textOf(hud->getTextTasks()), "Pending tasks:     7");
    hud->updatePosition(0, osg::Vec3(519870, 80660, 350));
    // After an update the numbers are padded with spaces to their width, so 80660 gets a leading
    // space, unlike the zero-filled start.
    EXPECT_EQ(textOf(hud->getTextGaussKr()), "Gauss-Krueger: (519870.0, 80660.0)");
    EXPECT_EQ(textOf(hud->getTextSpeedAlt()), "Speed:    0.0 m/s, alt:  350.0 m");
    const Coords::WGS84 wgs = Coords::GaussKr(519870, 80660).toWGS84();
    char want[64];
    std::snprintf(want, sizeof want, "WGS84: (%8.4lf,%8.4lf)", wgs.latit, wgs.longit);
    EXPECT_EQ(textOf(hud->getTextLatLon()), want);
    // The test world lies near 46 degrees latitude, so this confirms latitude comes first in the
    // pair.
    EXPECT_NEAR(wgs.latit, 46, 1) << "latitude first";
}

// Texts bottom up: tasks, Gauss-Krueger, WGS84, speed, world name.
TEST_F(HUDOverWorld, TextLinesBottomUp) {
    const osgText::Text* texts[] = {hud->getTextTasks(), hud->getTextGaussKr(), hud->getTextLatLon(),
                                    hud->getTextSpeedAlt(), hud->getTextWorld()};
    for (int k = 0; k < 5; ++k) {
        // Each line starts 20 pixels above the one before, from (10, 10).
        EXPECT_EQ(texts[k]->getPosition(), osg::Vec3(10, 10 + 20 * k, 0)) << k;
        EXPECT_EQ(texts[k]->getCharacterHeight(), 15);
        EXPECT_EQ(texts[k]->getColor(), osg::Vec4(0, 0, 0, 0.6f));
    }
}

TEST_F(HUDOverWorld, MapPlacementCursorAndMap2World) {
    ASSERT_EQ(world->getURQuadC(), QuadC(llU + 2, llV + 1));
    // Three tiles wide at 0.5 per tile; the cursor starts at the rectangle's centre, (1.5 / 2, 1.0
    // / 2).
    EXPECT_DOUBLE_EQ(hud->getMapDim(), 1.5);
    EXPECT_EQ(hud->getMapPosition()->getPosition(), osg::Vec3d(800 - 1.5 - 10, 20, -0.2));
    EXPECT_EQ(hud->getMapCursor()->getPosition(), osg::Vec3d(0.75, 0.5, 0));  // the rectangle's centre

    hud->setViewport(new osg::Viewport(0, 0, 1024, 768));
    // The right margin grows from 10 to 15 with the wider viewport.
    EXPECT_EQ(hud->getMapPosition()->getPosition(), osg::Vec3d(1024 - 1.5 - 15, 20, -0.2));
    const osg::Vec3d compass = hud->getCompassPosition()->getPosition();
    EXPECT_EQ(compass.x(), 949);
    EXPECT_EQ(compass.y(), 693);
    EXPECT_EQ(hud->getTextPosition()->getPosition().x(), 15);
    EXPECT_EQ(hud->getTextPosition()->getPosition().y(), 20);

    // The cursor marks the lower-left corner of the camera's tile.
    hud->updatePosition(3, osg::Vec3((llU + 1) * 1000 + 400, llV * 1000 + 700, 500));
    // (520400, 80700) lies in tile (520, 80), one tile right of the lower-left one: 0.5 along x.
    EXPECT_EQ(hud->getMapCursor()->getPosition(), osg::Vec3d(0.5, 0, 0));

    const osg::Vec3d at = hud->getMapPosition()->getPosition();
    const Coords::GaussKr ll = hud->map2world(at.x(), at.y());
    EXPECT_DOUBLE_EQ(ll.x, llU * 1000.0);
    EXPECT_DOUBLE_EQ(ll.y, llV * 1000.0);
    // One map unit is 2000 m, since a 1000 m tile spans 0.5.
    const Coords::GaussKr right = hud->map2world(at.x() + 1, at.y() + 0.5f);
    EXPECT_DOUBLE_EQ(right.x, llU * 1000.0 + 2000);
    EXPECT_DOUBLE_EQ(right.y, llV * 1000.0 + 1000);
    // A point of the map's frame beyond the tiles stays on the world's edge.
    const Coords::GaussKr outside = hud->map2world(at.x() + 5, at.y() - 3);
    EXPECT_DOUBLE_EQ(outside.x, world->getURPointOfWorld().x);
    EXPECT_DOUBLE_EQ(outside.y, llV * 1000.0);
}

TEST_F(HUDOverWorld, MapOutlineOfTheWorldTiles) {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // Both terrain tiles lie side by side, so the outline matches TwoTilesSideBySideShareNoEdge.
    EXPECT_EQ(HUD::getWorldEdgeVertices(world.get(), 0.5f, vertices.get()), 6);
}

// The rose turns counter-clockwise about its centre: at a quarter turn north points left.
TEST_F(HUDOverWorld, CompassTurnsAboutItsCentre) {
    hud->updateCompass(std::acos(-1.0) / 2);
    // North's tip (30, 60) turned a quarter counter-clockwise about (30, 30) lands on (0, 30).
    const osg::Vec3 north = osg::Vec3(30, 60, 0) * hud->getCompassRose()->getMatrix();
    EXPECT_NEAR(north.x(), 0, 1e-4);
    EXPECT_NEAR(north.y(), 30, 1e-4);
    hud->updateCompass(0);
    EXPECT_TRUE(hud->getCompassRose()->getMatrix().isIdentity());
}

TEST_F(HUDOverWorld, LatestStatusBeforeAFrameWinsAndExpires) {
    hud->setStatus("first", 5);
    hud->setStatus("second", 2);
    // The deadline counts from the frame that shows the status, with the later post's 2 s: 1000 +
    // 2000 = 3000.
    EXPECT_FALSE(hud->isStatusVisible()) << "shown only by the next frame";
    hud->updateStatusAt(1000);
    ASSERT_TRUE(hud->isStatusVisible());
    EXPECT_EQ(textOf(hud->getStatusText()), "second");
    EXPECT_EQ(hud->getStatusText()->getNumParents(), 1u);
    hud->updateStatusAt(3000);
    EXPECT_TRUE(hud->isStatusVisible()) << "not past the deadline yet";
    hud->updateStatusAt(3001);
    EXPECT_FALSE(hud->isStatusVisible());
    // A hidden status is detached from the HUD rather than made transparent.
    EXPECT_EQ(hud->getStatusText()->getNumParents(), 0u);
}

TEST_F(HUDOverWorld, ZeroTimeoutShowsNothing) {
    // A zero timeout expires on the frame that would have shown it.
    hud->setStatus("never", 0);
    hud->updateStatusAt(10);
    EXPECT_FALSE(hud->isStatusVisible());
}

TEST_F(HUDOverWorld, NewStatusReplacesShownOneAndRestartsDeadline) {
    hud->setStatus("a", 5);
    hud->updateStatusAt(0);
    hud->setStatus("b", 5);
    // b is shown at 4000, so its deadline is 4000 + 5000 = 9000, not counted from a's frame.
    hud->updateStatusAt(4000);
    EXPECT_EQ(textOf(hud->getStatusText()), "b");
    EXPECT_EQ(hud->getStatusText()->getNumParents(), 1u);
    hud->updateStatusAt(8999);
    EXPECT_TRUE(hud->isStatusVisible());
    hud->updateStatusAt(9001);
    EXPECT_FALSE(hud->isStatusVisible());
}

// Jobs post their outcomes and progress between frames at random times (from a printed seed), and the user's keys
// post plain texts: every outcome is shown, in the order posted; an outcome or plain text stays for the hold time
// before an outcome or progress text takes its place; a plain text is shown by the next frame; and no progress is
// shown while an outcome waits.
TEST_F(HUDOverWorld, EveryOutcomeIsShownInTurnAndNoProgressHidesIt) {
    using Kind = HUD::StatusKind;
    // The seed is printed so that a failing run can be replayed.
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0, 1), frameGap(5, 400);
    std::map<std::string, Kind> kinds;
    std::deque<std::string> waiting;  // outcomes posted and not shown yet
    std::string shown, plainPosted;
    Kind shownKind = Kind::Plain;
    // Starts one hold time in the past so the first text is never counted as held.
    double now = 0, shownAt = -HUD::statusHoldMs;
    int posted = 0, outcomesShown = 0;
    const auto post = [&](Kind kind, const std::string& what) {
        const std::string text = what + " " + std::to_string(++posted);
        kinds[text] = kind;
        hud->setStatus(text, 5, kind);
        if (kind == Kind::Outcome) waiting.push_back(text);
        if (kind == Kind::Plain) plainPosted = text;
    };
    const auto frame = [&] {
        hud->updateStatusAt(now);
        const std::string text = hud->isStatusVisible() ? textOf(hud->getStatusText()) : shown;
        if (text != shown) {
            const Kind kind = kinds.at(text);
            // Only a progress text may be replaced before the hold time; of the rest, only a plain
            // text may cut a hold short.
            const bool held = shownKind != Kind::Progress && now < shownAt + HUD::statusHoldMs;
            if (kind != Kind::Plain) EXPECT_FALSE(held) << text << " replaced " << shown << " at " << now;
            if (kind == Kind::Progress) EXPECT_TRUE(waiting.empty()) << text << " shown before " << waiting.front();
            if (kind == Kind::Outcome) {
                ASSERT_FALSE(waiting.empty()) << text;
                EXPECT_EQ(text, waiting.front());
                waiting.pop_front();
                ++outcomesShown;
            }
            shown = text;
            shownKind = kind;
            shownAt = now;
        }
        // A plain text posted since the last frame must be the one this frame shows.
        if (!plainPosted.empty()) EXPECT_EQ(shown, plainPosted) << "a key's answer waited";
        plainPosted.clear();
    };
    for (int step = 0; step < 3000; ++step) {
        for (int n = 0; n < 2; ++n) {
            const double c = chance(random);
            // About 5% outcomes, 2% plain texts and 53% progress per draw, with the model's queue
            // kept within what the HUD keeps waiting.
            if (c < 0.05 && waiting.size() < HUD::maxWaitingOutcomes)
                post(Kind::Outcome, "Imported");
            else if (c < 0.07)
                post(Kind::Plain, "Key");
            else if (c < 0.6)
                post(Kind::Progress, "Importing");
        }
        now += frameGap(random);
        frame();
    }
    while (!waiting.empty()) {
        // Each frame one hold time later lets the next waiting outcome take its place.
        now += HUD::statusHoldMs;
        frame();
    }
    EXPECT_GT(outcomesShown, 50);
}

// With the HUD's own timer the status shows at once.
TEST_F(HUDOverWorld, UpdateStatusUsesTheTimer) {
    hud->setStatus("This is a status message that will fade away in 10 seconds.", 10);
    // Uses the HUD's own clock; two calls in quick succession stay within the 10 s.
    hud->updateStatus();
    EXPECT_TRUE(hud->isStatusVisible());
    hud->updateStatus();
    EXPECT_TRUE(hud->isStatusVisible());
}

TEST(HUD, WorldWithoutTilesGivesAnEmptyMap) {
    osg::ref_ptr<World> world = new World("empty", 1000, nullptr);
    osg::ref_ptr<HUD> hud = new HUD(new osg::Viewport(0, 0, 800, 600), world.get(), nullptr, nullptr);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // With no tiles there is no outline, yet the HUD still builds its four children.
    EXPECT_EQ(HUD::getWorldEdgeVertices(world.get(), 0.5f, vertices.get()), 0);
    EXPECT_EQ(hud->getNumChildren(), 4u);
}

// The texts of the HUD take the storage's font, with a server's storage the one fetched from the server into the cache,
// the same font as the labels of the layers.
TEST(HUD, TextsUseTheStoragesFont) {
    TempDir temp;
    ScopedEnv cacheUnder("TEMP", temp.path());
    LoopbackHttpServer server(servingTheFont());
    osg::ref_ptr<WorldStorage> storage =
        WorldStorage::createFromURL("w", "http://127.0.0.1:" + std::to_string(server.port()));
    // A URL storage is a CacheStorage, whose name for times.ttf is the file the texts must use.
    auto* cache = dynamic_cast<CacheStorage*>(storage.get());
    ASSERT_NE(cache, nullptr);
    osg::ref_ptr<World> world = new World("w", 1000, nullptr);
    ResourceBag bag;
    osg::ref_ptr<HUD> hud = new HUD(new osg::Viewport(0, 0, 800, 600), world.get(), &bag, storage.get());
    const std::vector<std::string> fonts = textFontFiles(hud.get());
    ASSERT_FALSE(fonts.empty());
    EXPECT_EQ(fonts, std::vector<std::string>(fonts.size(), cache->buildCFNameData("times.ttf")));
    // One request: every text shares the font, fetched once into the cache.
    EXPECT_EQ(server.requests().size(), 1u);
}
