#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <osg/Group>
#include <random>
#include <set>

#include "omvilib/tileblock.h"
#include "support/offscreen_render.h"
#include "support/terrainfixtures.h"
#include "tools/valuenoise.h"

namespace {

constexpr int blocksPerSide = 3, tilesPerBlock = 8, tileSize = 1000, spacing = 100;
constexpr int samplesPerSide = blocksPerSide * tilesPerBlock * tileSize / spacing + 1;

// Hills of a few hundred metres with ridges down to a few hundred metres across.
float hillHeight(int col, int row) {
    const double x = col * spacing, y = row * spacing;
    return static_cast<float>(60 + 600 * valueNoise(x, y, 5000, 1) + 250 * valueNoise(x, y, 1500, 2) +
                              80 * valueNoise(x, y, 500, 3) + 25 * valueNoise(x, y, 200, 4));
}

// The blocks of the whole field, as the world lays them out.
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
        }
    return root;
}

bool isSky(const unsigned char* p) { return p[0] > 250 && p[1] < 5 && p[2] > 250; }

// Pixels of the clear colour below the highest terrain pixel of their column: in a level view every ray below
// the terrain's silhouette meets the terrain, so any such pixel looks through a gap.
int gapPixels(const osg::Image* image) {
    int gaps = 0;
    for (int x = 0; x < image->s(); ++x) {
        int top = -1;
        for (int y = image->t() - 1; y >= 0 && top < 0; --y)
            if (!isSky(image->data(x, y))) top = y;
        for (int y = 0; y < top; ++y) gaps += isSky(image->data(x, y));
    }
    return gaps;
}

}  // namespace

// Low, level views across blocks drawn at different densities show terrain wherever the terrain's silhouette lies
// above: the curtains close the seams between a dense block and a sparse one.
TEST(TileBlockRender, NeighboursOfDifferentDensityLeaveNoGap) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    auto field = makeHeightField(samplesPerSide, samplesPerSide, 0, 0, spacing, hillHeight);
    std::vector<TileBlock*> blocks;
    osg::ref_ptr<osg::Group> root = hillBlocks(field.get(), blocks);
    OffscreenView view(root.get(), 640, 480);
    ASSERT_TRUE(view.valid());

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> inner(3000, blocksPerSide * tilesPerBlock * tileSize - 3000);
    std::uniform_real_distribution<double> above(20, 300), heading(0, 2 * M_PI);
    int mixedViews = 0;
    for (int i = 0; i < 16; ++i) {
        // Every other view allows four times the error: sparser densities, wider seams.
        view.getCamera()->setLODScale(i % 2 == 0 ? 1 : 4);
        const double x = inner(random), y = inner(random), a = heading(random);
        const int c = static_cast<int>(x / spacing), r = static_cast<int>(y / spacing);
        const float ground =
            std::max({hillHeight(c, r), hillHeight(c + 1, r), hillHeight(c, r + 1), hillHeight(c + 1, r + 1)});
        const osg::Vec3d eye(x, y, ground + above(random));
        osg::ref_ptr<osg::Image> image = view.frame(eye, eye + osg::Vec3d(std::cos(a), std::sin(a), 0) * 1000);
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(gapPixels(image.get()), 0) << "seed " << seed << ", view " << i << " from " << x << " " << y;
        std::set<int> steps;
        for (const TileBlock* block : blocks) steps.insert(block->getDrawnStep());
        mixedViews += steps.size() > 1;
    }
    EXPECT_GT(mixedViews, 0) << "seed " << seed;
}
