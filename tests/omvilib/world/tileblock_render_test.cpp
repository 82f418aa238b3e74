#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <osg/Group>
#include <random>
#include <set>

#include "omvilib/world/detaillevel.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/world.h"
#include "support/offscreen_render.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"
#include "tools/valuenoise.h"

namespace {

constexpr int blocksPerSide = 3, tilesPerBlock = 8, tileSize = 1000;
constexpr int tilesPerSide = blocksPerSide * tilesPerBlock;
constexpr double worldSide = tilesPerSide * tileSize;
constexpr int viewsPerTest = 16;

// Hills of a few hundred metres with ridges down to a few hundred metres across.
float hillHeight(double x, double y) {
    return static_cast<float>(60 + 600 * valueNoise(x, y, 5000, 1) + 250 * valueNoise(x, y, 1500, 2) +
                              80 * valueNoise(x, y, 500, 3) + 25 * valueNoise(x, y, 200, 4));
}

// The coarse model of the hills: their heights at every `spacing` metres.
osg::ref_ptr<osg::HeightField> hillField(float spacing) {
    const int samples = static_cast<int>(worldSide / spacing) + 1;
    return makeHeightField(samples, samples, 0, 0, spacing,
                           [spacing](int c, int r) { return hillHeight(c * spacing, r * spacing); });
}

// The blocks of the whole field, as the world lays them out: blocks[bu * blocksPerSide + bv].
osg::ref_ptr<osg::Group> hillBlocks(const osg::HeightField* field, std::vector<TileBlock*>& blocks) {
    std::vector<std::pair<int, int>> offsets;
    for (int a = 0; a < tilesPerBlock; ++a)
        for (int b = 0; b < tilesPerBlock; ++b) offsets.emplace_back(a, b);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    const double side = tilesPerBlock * tileSize;
    for (int bu = 0; bu < blocksPerSide; ++bu)
        for (int bv = 0; bv < blocksPerSide; ++bv) {
            auto* block = new TileBlock(Coords::GaussKr(bu * side, bv * side), tileSize, tilesPerBlock, tilesPerBlock,
                                        offsets, field, nullptr, 0);
            blocks.push_back(block);
            root->addChild(block);
            if (bu > 0) block->setNeighbour(0, blocks[(bu - 1) * blocksPerSide + bv]);
            if (bv > 0) block->setNeighbour(2, blocks[bu * blocksPerSide + bv - 1]);
        }
    return root;
}

// The tiles' fine models as the world gives them out: within the detail reach of the eye each tile shows the model
// of its default detail level, sampled from the hills themselves, on its own beside its block's coarse cells.
class FineTiles {
public:
    FineTiles(const osg::HeightField* field, const std::vector<TileBlock*>& blocks) {
        for (int u = 0; u < tilesPerSide; ++u)
            for (int v = 0; v < tilesPerSide; ++v) {
                osg::ref_ptr<Quad> q = new Quad(Coords::GaussKr(u * tileSize, v * tileSize), tileSize, field, nullptr);
                q->setBlock(blocks[(u / tilesPerBlock) * blocksPerSide + v / tilesPerBlock]);
                tiles.push_back(q);
            }
    }

    // The tiles whose square lies within reach of the eye show the fine models of their distance, the others their
    // blocks' cells; how many show fine models.
    int showAround(const osg::Vec3d& eye, double reach) {
        const DetailLevel* levels = defaultDetailLevelSets[0].levels;
        int fine = 0;
        for (Quad* q : tiles) {
            const double dx = std::max({q->getBase().x - eye.x(), eye.x() - q->getBase().x - tileSize, 0.0});
            const double dy = std::max({q->getBase().y - eye.y(), eye.y() - q->getBase().y - tileSize, 0.0});
            const double d2 = dx * dx + dy * dy;
            const int resolution =
                d2 <= reach * reach ? findDetailLevel(levels, static_cast<float>(d2))->hfResolution : 0;
            if (resolution == 0) {
                q->clearFine();
                continue;
            }
            ++fine;
            if (q->getTerrainResolution() != resolution) q->setFine(model(q->getBase(), resolution).get());
        }
        return fine;
    }

private:
    static osg::ref_ptr<QuadSingle> model(const Coords::GaussKr& base, int resolution) {
        const float step = static_cast<float>(tileSize) / resolution;
        auto heights = makeHeightField(resolution + 1, resolution + 1, base.x, base.y, step,
                                       [&](int c, int r) { return hillHeight(base.x + c * step, base.y + r * step); });
        return new QuadSingle(base, tileSize, resolution, 0, heights.get(), nullptr);
    }

    std::vector<osg::ref_ptr<Quad>> tiles;
};

bool isSky(const unsigned char* p) { return p[0] > 250 && p[1] < 5 && p[2] > 250; }

// Pixels of the clear colour below the highest terrain pixel of their column: in a level view every ray below
// the terrain's silhouette meets the terrain, so any such pixel looks through a gap. A lone one amid terrain is left
// out: the software renderer now and then drops a pixel on an edge that two triangles of one geometry share.
int gapPixels(const osg::Image* image) {
    std::vector<int> top(image->s(), -1);
    for (int x = 0; x < image->s(); ++x)
        for (int y = image->t() - 1; y >= 0 && top[x] < 0; --y)
            if (!isSky(image->data(x, y))) top[x] = y;
    const auto gap = [&](int x, int y) {
        return x >= 0 && x < image->s() && y >= 0 && y < top[x] && isSky(image->data(x, y));
    };
    int gaps = 0;
    for (int x = 0; x < image->s(); ++x)
        for (int y = 0; y < top[x]; ++y)
            gaps += gap(x, y) && (gap(x - 1, y) || gap(x + 1, y) || gap(x, y - 1) || gap(x, y + 1));
    return gaps;
}

// Low, level views from random points well inside the world, 20 to 300 m above the hills there; each view is drawn
// after `prepare` has seen its eye and every other view allows four times the error, for sparser densities and wider
// seams. Counts the views whose blocks drew more than one density.
template <typename Prepare>
int expectNoGapInLowViews(osg::Node* root, const std::vector<TileBlock*>& blocks, Prepare prepare) {
    OffscreenView view(root, 640, 480);
    EXPECT_TRUE(view.valid());
    if (!view.valid()) return 0;
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> inner(3000, worldSide - 3000);
    std::uniform_real_distribution<double> above(20, 300), heading(0, 2 * M_PI);
    int mixedViews = 0;
    for (int i = 0; i < viewsPerTest; ++i) {
        view.getCamera()->setLODScale(i % 2 == 0 ? 1 : 4);
        const double x = inner(random), y = inner(random), a = heading(random);
        float ground = 0;
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy) ground = std::max(ground, hillHeight(x + 50 * dx, y + 50 * dy));
        const osg::Vec3d eye(x, y, ground + above(random));
        const std::string shown = prepare(eye, random);
        osg::ref_ptr<osg::Image> image = view.frame(eye, eye + osg::Vec3d(std::cos(a), std::sin(a), 0) * 1000);
        EXPECT_TRUE(image.valid());
        if (!image.valid()) return mixedViews;
        EXPECT_EQ(gapPixels(image.get()), 0)
            << "seed " << seed << ", view " << i << " from " << x << " " << y << " heading " << a << shown;
        std::set<int> steps;
        for (const TileBlock* block : blocks) steps.insert(block->getDrawnStep());
        mixedViews += steps.size() > 1;
    }
    EXPECT_GT(mixedViews, 0) << "seed " << seed;
    return mixedViews;
}

}  // namespace

// Low, level views across blocks drawn at different densities show terrain wherever the terrain's silhouette lies
// above: the curtains close the seams between a dense block and a sparse one.
TEST(TileBlockRender, NeighboursOfDifferentDensityLeaveNoGap) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    auto field = hillField(100);
    std::vector<TileBlock*> blocks;
    osg::ref_ptr<osg::Group> root = hillBlocks(field.get(), blocks);
    expectNoGapInLowViews(root.get(), blocks, [](const osg::Vec3d&, std::mt19937&) { return std::string(); });
}

// The same views over a world wider than the detail range: the tiles near the eye show fine models, whose edges
// run between the coarse samples (a coarse cell spans several fine samples), beside blocks of coarse cells at
// any density. Coarse models of 100 m and 250 m cells.
TEST(TileBlockRender, FineTilesBesideCoarseCellsLeaveNoGap) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    for (const float spacing : {100.0f, 250.0f}) {
        SCOPED_TRACE(testing::Message() << "coarse cells of " << spacing << " m");
        auto field = hillField(spacing);
        std::vector<TileBlock*> blocks;
        osg::ref_ptr<osg::Group> root = hillBlocks(field.get(), blocks);
        FineTiles fine(field.get(), blocks);
        std::uniform_real_distribution<double> detailReach(1000, 8000);
        expectNoGapInLowViews(root.get(), blocks, [&](const osg::Vec3d& eye, std::mt19937& random) {
            const double reach = detailReach(random);
            const int shown = fine.showAround(eye, reach);
            return ", " + testing::PrintToString(shown) + " fine tiles within " + testing::PrintToString(reach) + " m";
        });
    }
}

// A valley that runs between two coarse samples deeper than the coarse edge's lowest sample: a fine model whose edge
// dips below every sample of the coarse cells beside it, in the same block or in the next one. Seen from the
// valley floor, the curtains toward the fine tile reach down to its edge.
TEST(TileBlockRender, FineEdgeBelowTheCoarseSamplesLeavesNoGap) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    constexpr float level = 300, depth = 80, spacing = 250;
    // Across the tiles of the first row, between the samples at 250 m and 500 m.
    constexpr double valleyY = 375, halfWidth = 100;
    const auto height = [&](double y) {
        return static_cast<float>(level - depth * std::max(0.0, 1 - std::abs(y - valleyY) / halfWidth));
    };
    const struct {
        const char* where;
        int tile;      // in the first row of a world two blocks wide
        double ahead;  // +1 east, -1 west: toward the coarse tile beside it
    } cases[] = {{"inside a block", 9, -1}, {"across blocks, west", 8, -1}, {"across blocks, east", 7, 1}};
    osg::ref_ptr<osg::Group> root = new osg::Group;
    OffscreenView view(root.get(), 640, 480);
    ASSERT_TRUE(view.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        RecordingLoader loader;
        auto coarse = makeHeightField(2 * World::tilesPerBlock * tileSize / spacing + 1, 2 * tileSize / spacing + 1, 0,
                                      0, spacing, [&](int, int) { return level; });
        osg::ref_ptr<World> world = new World("valley", tileSize, &loader);
        world->setDoAutomaticUpdates(false);
        ASSERT_TRUE(world->setup(osg::Vec3f(500, 500, 1000), nullptr, coarse.get(), nullptr));
        const Coords::GaussKr base(c.tile * tileSize, 0);
        constexpr int resolution = 40;
        constexpr float step = static_cast<float>(tileSize) / resolution;
        auto heights = makeHeightField(resolution + 1, resolution + 1, base.x, base.y, step,
                                       [&](int, int r) { return height(r * step); });
        world->getQuad(QuadC(c.tile, 0))
            ->setFine(new QuadSingle(base, tileSize, resolution, 0, heights.get(), nullptr));
        // On the valley floor 400 m from the tile's edge, looking along the valley across it.
        const double edge = base.x + (c.ahead > 0 ? tileSize : 0);
        const osg::Vec3d eye(edge - c.ahead * 400, valleyY, height(valleyY) + 20);
        // The world goes before its loader.
        root->addChild(world.get());
        osg::ref_ptr<osg::Image> image = view.frame(eye, eye + osg::Vec3d(c.ahead, 0, 0) * 1000);
        root->removeChild(world.get());
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(gapPixels(image.get()), 0);
    }
}
