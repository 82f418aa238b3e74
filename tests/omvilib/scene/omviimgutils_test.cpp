/*
 * Pins OmviImage's helpers on float RGBA images from makeRgbaFloatImage, where pixel (i, j) is
 * column i, row j. Covered are bounded and wrapped reads, alpha reshaping by clamp, powers,
 * circles and border fades, grey-range stretching, border copying, a box blur, noise, the midpoint
 * fractal generator and scaling through a GL context. Random helpers are checked by reseeding
 * std::rand and replaying its draws. Refusals are checked by capturing stderr and counting lines
 * that start with ERROR.
 */
#include "omvilib/scene/omviimgutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/log_lines.h"
#include "support/rgba_image.h"

namespace {

const osg::Vec4f opaqueWhite(1, 1, 1, 1);
const osg::Vec4f empty(0, 0, 0, 0);

void expectPixelNear(const osg::Vec4f& got, const osg::Vec4f& want, const char* what, float tolerance = 1e-5f) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " channel " << k;
}

// A 5 x 4 image whose pixel (i, j) is (i, j, 0, 1), except a transparent (2, 2).
osg::ref_ptr<osg::Image> indexedImage() {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(5, 4, opaqueWhite);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) setPixelAt(image.get(), i, j, osg::Vec4f(i, j, 0, 1));
    // Red and green keep the index and only alpha drops to 0, so a read that answers the default
    // here is rejected for transparency, not position.
    setPixelAt(image.get(), 2, 2, osg::Vec4f(2, 2, 0, 0));
    return image;
}

}  // namespace

// Outside reads answer empty, or with wrap fold one index back with the period width - 1 / height - 1.
TEST(OmviImageGetImageValue, InsideOutsideAndWrap) {
    osg::ref_ptr<osg::Image> image = indexedImage();
    // Every channel is -7, a value no pixel holds, so a returned default cannot be mistaken for
    // image data.
    const osg::Vec4f none(-7, -7, -7, -7);
    // On 5 x 4, wrap folds by 4 across and 3 down: i = 5 reads column 1, i = -1 reads column 3, j
    // = 4 reads row 1 and j = -1 reads row 2. Folding goes only one period: 12 still answers none,
    // and so does (-1, -1), outside on both axes at once.
    const struct {
        int i, j;
        bool wrap;
        osg::Vec4f want;
    } cases[] = {
        {1, 3, false, osg::Vec4f(1, 3, 0, 1)},
        {2, 2, false, none},  // alpha exactly 0
        {5, 1, false, none},
        {-1, 1, false, none},
        {5, 1, true, osg::Vec4f(1, 1, 0, 1)},
        {-1, 1, true, osg::Vec4f(3, 1, 0, 1)},
        {2, 4, true, osg::Vec4f(2, 1, 0, 1)},
        {3, -1, true, osg::Vec4f(3, 2, 0, 1)},
        {-1, -1, true, none},
        {12, 0, true, none},  // never read past the image
        {2, -1, true, none},  // folds onto the transparent (2, 2)
    };
    for (const auto& c : cases) {
        const osg::Vec4f got = OmviImage::getImageValue(image.get(), c.i, c.j, none, c.wrap);
        EXPECT_EQ(got, c.want) << "i=" << c.i << " j=" << c.j << " wrap=" << c.wrap;
    }
}

TEST(OmviImageClampImage, TurnsAlphaOverAgainstValue) {
    // The new alpha is the limit less the old alpha, floored at 0, and the colour becomes white:
    // 0.6 - 0.2 = 0.4, while 0.6 and 0.9 both reach 0.
    const struct { float alpha, want; } cases[] = {{0, 0.6f}, {0.2f, 0.4f}, {0.6f, 0}, {0.9f, 0}};
    for (const auto& c : cases) {
        osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(1, 1, osg::Vec4f(0.3f, 0.3f, 0.3f, c.alpha));
        OmviImage::clampImage(image.get(), 0.6f);
        expectPixelNear(pixelAt(image.get(), 0, 0), osg::Vec4f(1, 1, 1, c.want), "clamp");
    }
}

TEST(OmviImageAlphaPowers, SquareRootAndSquare) {
    // Both powers act on alpha and whiten the colour: sqrt(0.25) = 0.5, then 0.5 squared restores
    // 0.25.
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(2, 2, osg::Vec4f(0, 0, 0, 0.25f));
    OmviImage::squareRootImage(image.get());
    expectPixelNear(pixelAt(image.get(), 1, 1), osg::Vec4f(1, 1, 1, 0.5f), "sqrt");
    OmviImage::squareImage(image.get());
    expectPixelNear(pixelAt(image.get(), 1, 1), osg::Vec4f(1, 1, 1, 0.25f), "square");
}

TEST(OmviImageSetGrayRange, StretchesTheRangeOfR) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(3, 1, opaqueWhite);
    const float r[] = {0.2f, 0.4f, 0.6f};
    for (int i = 0; i < 3; ++i) setPixelAt(image.get(), i, 0, osg::Vec4f(r[i], 0, 0, 0.5f));
    // With checking on, red's own range 0.2..0.6 is stretched onto 0..1 as (r - 0.2) / 0.4 and
    // written to red, green and blue, and alpha is forced from 0.5 to 1.
    OmviImage::setGrayRange(image.get(), 0, 1, true);
    const float want[] = {0, 0.5f, 1};
    for (int i = 0; i < 3; ++i) {
        const float w = want[i];
        expectPixelNear(pixelAt(image.get(), i, 0), osg::Vec4f(w, w, w, 1), "checked range");
    }
}

TEST(OmviImageSetGrayRange, FixedRangeMapsAndClamps) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(2, 1, opaqueWhite);
    setPixelAt(image.get(), 0, 0, osg::Vec4f(0.5f, 0, 0, 1));
    setPixelAt(image.get(), 1, 0, osg::Vec4f(1.5f, 0, 0, 1));
    // Unchecked, red is taken as already in 0..1 and mapped straight onto 0.2..0.6: 0.2 + 0.5 *
    // 0.4 = 0.4, while 0.2 + 1.5 * 0.4 = 0.8 is clamped to 0.6.
    OmviImage::setGrayRange(image.get(), 0.2f, 0.6f, false);
    EXPECT_NEAR(pixelAt(image.get(), 0, 0).g(), 0.4f, 1e-6);
    EXPECT_NEAR(pixelAt(image.get(), 1, 0).b(), 0.6f, 1e-6);
}

// Nothing to stretch: the whole image becomes rangeMin (and no NaN from 0 / 0).
TEST(OmviImageSetGrayRange, UniformImageBecomesRangeMin) {
    for (float v : {0.0f, 0.5f, 1.0f}) {
        osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(4, 4, osg::Vec4f(v, v, v, 1));
        OmviImage::setGrayRange(image.get(), 0.3f, 0.8f, true);
        expectPixelNear(pixelAt(image.get(), 2, 3), osg::Vec4f(0.3f, 0.3f, 0.3f, 1), "uniform");
    }
}

TEST(OmviImageMakeSunCircle, OpaqueCentreTransparentCorner) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(64, 64, opaqueWhite);
    OmviImage::makeSunCircle(image.get());
    // Centre and corner share the tint (1, 1, 0.9); only their alpha differs.
    expectPixelNear(pixelAt(image.get(), 32, 32), osg::Vec4f(1, 1, 0.9f, 1), "centre");
    expectPixelNear(pixelAt(image.get(), 0, 0), osg::Vec4f(1, 1, 0.9f, 0), "corner");
    // Fully transparent well inside the border: at column 2, c = cos(pi/2 + 2 pi / 64) < 0.2 / 1.5.
    EXPECT_EQ(pixelAt(image.get(), 2, 32).a(), 0);
    // Column 20 is still inside the visible disc, so the fade leaves a nonzero alpha there.
    EXPECT_GT(pixelAt(image.get(), 20, 32).a(), 0);
}

TEST(OmviImageMakeCircle, LimitsButNeverRaisesAlpha) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(64, 64, osg::Vec4f(0.3f, 0.4f, 0.5f, 0.7f));
    OmviImage::makeCircle(image.get());
    // At the centre the circle limit does not cut in, so the existing 0.7 alpha and the colour
    // survive unchanged; at edge column 0 the limit is 0.
    expectPixelNear(pixelAt(image.get(), 32, 32), osg::Vec4f(0.3f, 0.4f, 0.5f, 0.7f), "centre");
    EXPECT_NEAR(pixelAt(image.get(), 0, 32).a(), 0, 1e-6);
    // Column 4: c = cos(pi/2 + 4 pi / 64) = 0.195, m = 0.78, m^2 = 0.61 below 0.7.
    EXPECT_NEAR(pixelAt(image.get(), 4, 32).a(), 0.6087f, 1e-3);
}

// Margin 80 on an opaque 256 x 256 image: columns fade first, then rows.
TEST(OmviImageSmoothBorder, ColumnsAndRows) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(256, 256, opaqueWhite);
    OmviImage::smoothBorder(image.get(), 80, 1.0f, 0.0f);
    // In the margin, alpha is (d + 1) / 80, where d is the distance to the nearest edge: d = 0
    // gives 1/80, d = 78 gives 79/80, and d = 79 on either side reaches 1.
    const struct {
        int i, j;
        float alpha;
    } cases[] = {
        {0, 128, 1.0f / 80}, {79, 128, 1},           {80, 128, 1},        {176, 128, 1}, {255, 128, 1.0f / 80},
        {128, 176, 1},       {128, 177, 79.0f / 80}, {128, 0, 1.0f / 80}, {0, 0, 0},  // both passes: the column pass
                                                                                      // leaves 1/80, the row pass takes
                                                                                      // 79/80 more
    };
    for (const auto& c : cases)
        EXPECT_NEAR(pixelAt(image.get(), c.i, c.j).a(), c.alpha, 1e-5) << "i=" << c.i << " j=" << c.j;
    // Where the alpha runs out the colour is darkened towards goal 0 instead.
    EXPECT_NEAR(pixelAt(image.get(), 0, 0).r(), 1 - 79.0f / 80, 1e-5);
}

TEST(OmviImageSmoothBorder, ZeroMarginLeavesTheImage) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(4, 4, opaqueWhite);
    // A zero margin leaves even the corner, which any fade would reach, opaque white.
    OmviImage::smoothBorder(image.get(), 0, 1.0f, 0.0f);
    expectPixelNear(pixelAt(image.get(), 0, 0), opaqueWhite, "corner");
}

TEST(OmviImageFixBorder, CopiesInnerRowsOutward) {
    osg::ref_ptr<osg::Image> image = indexedImage();
    // Row 0 takes row 1 and row 3 takes row 2, but only in the inner columns, since (0, 0) keeps
    // its own value.
    OmviImage::fixBorder(image.get());
    EXPECT_EQ(pixelAt(image.get(), 1, 0), osg::Vec4f(1, 1, 0, 1));
    EXPECT_EQ(pixelAt(image.get(), 3, 3), osg::Vec4f(3, 2, 0, 1));
    EXPECT_EQ(pixelAt(image.get(), 0, 0), osg::Vec4f(0, 0, 0, 1));  // outer columns stay
}

TEST(OmviImageConvolve, MeanOfTheBlockAndEmptyBlocks) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(3, 3, osg::Vec4f(0.9f, 0.9f, 0.9f, 1));
    setPixelAt(image.get(), 0, 0, osg::Vec4f(0.5f, 0.5f, 0.5f, 0));  // counts as (0, 0, 0, 0)
    OmviImage::convolve(image.get(), 0);
    // Transparent pixels count as all zero, and colour is averaged over all nine pixels rather
    // than weighted by alpha: 8 * 0.9 / 9 = 0.8 for colour and 8 / 9 for alpha.
    expectPixelNear(pixelAt(image.get(), 1, 1), osg::Vec4f(0.8f, 0.8f, 0.8f, 8.0f / 9), "mean");

    osg::ref_ptr<osg::Image> clear = makeRgbaFloatImage(3, 3, osg::Vec4f(0.5f, 0.5f, 0.5f, 0));
    // A block with no opaque pixel averages to all zero, dropping the 0.5 colour of its
    // transparent pixels.
    OmviImage::convolve(clear.get(), 0);
    EXPECT_EQ(pixelAt(clear.get(), 1, 1), empty);
    OmviImage::convolve(image.get(), 1);  // other types do nothing
    expectPixelNear(pixelAt(image.get(), 1, 1), osg::Vec4f(0.8f, 0.8f, 0.8f, 8.0f / 9), "type 1");
}

TEST(OmviImageAddPercentNoise, StaysInRangeAndKeepsAlpha) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(8, 8, osg::Vec4f(0.9f, 0.9f, 0.9f, 0.4f));
    std::srand(3);
    // One noise value per pixel is shared by red and blue, and alpha is not touched; with 0.5 of
    // noise on 0.9, red stays within 0.65..1.
    OmviImage::addPercentNoise(image.get(), 0.5f);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const osg::Vec4f p = pixelAt(image.get(), i, j);
            EXPECT_TRUE(p.r() >= 0.65f && p.r() <= 1) << p.r();
            EXPECT_EQ(p.r(), p.b());
            EXPECT_EQ(p.a(), 0.4f);
        }
    }
}

namespace {

// The offsets a fractal draws, in order, from the same seed.
std::vector<float> fractions(unsigned seed, int n) {
    // Each draw is rand() % 100 in hundredths, so fractions(seed, n) replays the first n offsets
    // the fractal takes after std::srand(seed).
    std::srand(seed);
    std::vector<float> f;
    for (int k = 0; k < n; ++k) f.push_back((std::rand() % 100) / 100.0f);
    return f;
}

float clamp01(float v) { return std::max(0.0f, std::min(v, 1.0f)); }

}  // namespace

// One level on 3 x 3: four corners, the centre, four edge points; outside neighbours count as 0.
TEST(OmviImageGenerateFractal, ThreeByThreeFillsEveryPixelInDrawOrder) {
    const std::vector<float> r = fractions(11, 10);
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(3, 3, opaqueWhite);
    OmviImage::initImage(image.get());
    std::srand(11);
    // The three flags are opacity, wrap and low, all off here; the other fractal tests turn them
    // on.
    OmviImage::generateFractal(image.get(), 1.0f, false, false, false);

    auto rv = [&](int k) { return r[k] - 0.5f; };
    // Corners take raw draws 0 to 3 in the order (0,0), (0,2), (2,2), (2,0); the centre adds draw
    // 4 less 0.5 to the mean of the four corners and is clamped to 0..1.
    const float c00 = r[0], c02 = r[1], c22 = r[2], c20 = r[3];
    const float centre = clamp01(0.25f * (c00 + c02 + c20 + c22) + rv(4));
    // Each edge point averages its four neighbours, counting the one outside the image as 0; the
    // first two edge points both take draw 5, and the next two take draws 6 and 7.
    const struct {
        int i, j;
        float v;
    } want[] = {
        {0, 0, c00},
        {0, 2, c02},
        {2, 2, c22},
        {2, 0, c20},
        {1, 1, centre},
        {1, 0, clamp01(0.25f * (c00 + c20 + centre + 0) + rv(5))},
        {0, 1, clamp01(0.25f * (c00 + c02 + 0 + centre) + rv(5))},
        {1, 2, clamp01(0.25f * (c02 + c22 + 0 + centre) + rv(6))},
        {2, 1, clamp01(0.25f * (c20 + c22 + centre + 0) + rv(7))},
    };
    for (const auto& w : want)
        expectPixelNear(pixelAt(image.get(), w.i, w.j), osg::Vec4f(w.v, w.v, w.v, 1), "grey fractal");
    // The last grid node draws its offset too: nine draws in all.
    EXPECT_EQ((std::rand() % 100) / 100.0f, r[9]);
}

TEST(OmviImageGenerateFractal, TwoByTwoGetsOnlyCorners) {
    const std::vector<float> r = fractions(5, 5);
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(2, 2, opaqueWhite);
    OmviImage::initImage(image.get());
    std::srand(5);
    OmviImage::generateFractal(image.get(), 1.0f, true, false, true);
    // low makes only the first corner 0; opacity values go to alpha.
    EXPECT_EQ(pixelAt(image.get(), 0, 0), osg::Vec4f(1, 1, 1, 0));
    EXPECT_EQ(pixelAt(image.get(), 0, 1), osg::Vec4f(1, 1, 1, r[0]));
    EXPECT_EQ(pixelAt(image.get(), 1, 1), osg::Vec4f(1, 1, 1, r[1]));
    EXPECT_EQ(pixelAt(image.get(), 1, 0), osg::Vec4f(1, 1, 1, r[2]));
    // The next draw is r[3], so the three filled corners used exactly three draws and the zero
    // corner none.
    EXPECT_EQ((std::rand() % 100) / 100.0f, r[3]);
}

// With wrap the texture tiles: the last row and column repeat the first; with low every corner is 0.
TEST(OmviImageGenerateFractal, WrapTilesAndFillsEverything) {
    for (bool opacity : {false, true}) {
        // 129 = 2^7 + 1, a side that halves evenly down to single pixels.
        const int w = 129;
        osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(w, w, opaqueWhite);
        OmviImage::initImage(image.get());
        std::srand(42);
        OmviImage::generateFractal(image.get(), 0.8f, opacity, true, true);
        for (int k = 0; k < w; ++k) {
            ASSERT_EQ(pixelAt(image.get(), k, 0), pixelAt(image.get(), k, w - 1)) << "column " << k;
            ASSERT_EQ(pixelAt(image.get(), 0, k), pixelAt(image.get(), w - 1, k)) << "row " << k;
        }
        float lo = 1, hi = 0;
        for (int i = 0; i < w; ++i) {
            for (int j = 0; j < w; ++j) {
                const osg::Vec4f p = pixelAt(image.get(), i, j);
                const float v = opacity ? p.a() : p.r();
                ASSERT_TRUE(v >= 0 && v <= 1) << i << "," << j << " = " << v;
                // The channel that does not carry the fractal stays at 1.
                ASSERT_EQ(opacity ? p.r() : p.a(), 1.0f);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        EXPECT_GT(hi, lo) << "noise, not a flat image";
        // With low, every corner is 0 in the fractal's channel: alpha when opacity is on, and red,
        // green and blue otherwise.
        const osg::Vec4f corner = opacity ? osg::Vec4f(1, 1, 1, 0) : osg::Vec4f(0, 0, 0, 1);
        for (int c : {0, w - 1}) {
            EXPECT_EQ(pixelAt(image.get(), c, 0), corner);
            EXPECT_EQ(pixelAt(image.get(), c, w - 1), corner);
        }
    }
}

// Images of another side are not what the system passes; they must still stay inside the pixels.
TEST(OmviImageGenerateFractal, OddSizesStayInside) {
    const int sizes[][2] = {{1, 1}, {4, 4}, {6, 3}, {3, 7}, {17, 5}};
    for (const auto& s : sizes) {
        osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(s[0], s[1], opaqueWhite);
        OmviImage::initImage(image.get());
        // Only pixel (0, 0) is read back; the loop mainly exercises that generation on these
        // shapes, 1 x 1 included, finishes without reading or writing outside the image.
        OmviImage::generateFractal(image.get(), 1.0f, false, true, false);
        EXPECT_GE(pixelAt(image.get(), 0, 0).r(), 0) << s[0] << "x" << s[1];
    }
}

TEST(OmviImage, RefusesOtherPixelLayouts) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 7);
    // Each of the three calls refuses the RGB byte layout with one ERROR line; the 7 in every byte
    // afterwards proves none of them wrote, and the width shows scaleImage changed nothing.
    testing::internal::CaptureStderr();
    OmviImage::initImage(image.get(), 0.5f, 1);
    OmviImage::makeSunCircle(image.get());
    OmviImage::scaleImage(image.get(), 2, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 3) << log;
    EXPECT_EQ(image->s(), 4);
    EXPECT_TRUE(std::all_of(image->data(), image->data() + image->getTotalSizeInBytes(),
                            [](unsigned char b) { return b == 7; }));
    EXPECT_EQ(OmviImage::getImageValue(image.get(), 0, 0, empty), empty);
    OmviImage::initImage(nullptr, 1, 1);
}

// Without a display no context can be made: one ERROR line and the image as it was.
TEST(OmviImageScaleImage, WithoutDisplayLeavesTheImage) {
    const char* display = std::getenv("DISPLAY");
    // The old DISPLAY is saved so the end of the test can restore it, or unset it if there was
    // none; ScalesWithADisplay decides whether to run from the same variable.
    const std::string saved = display ? display : "";
    setenv("DISPLAY", ":65432", 1);  // no server answers there
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(257, 257, osg::Vec4f(0.5f, 0.5f, 0.5f, 1));
    testing::internal::CaptureStderr();
    OmviImage::scaleImage(image.get(), 256, 256);
    const std::string log = testing::internal::GetCapturedStderr();
    // Exactly one ERROR line, and it is the invalid-context one; the image keeps its 257 x 257
    // size and its pixels.
    EXPECT_EQ(countLinesStartingWith(log, "ERROR : Invalid context. Unable to scale image."), 1) << log;
    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 1) << log;
    EXPECT_EQ(image->s(), 257);
    EXPECT_EQ(image->t(), 257);
    EXPECT_EQ(pixelAt(image.get(), 256, 256), osg::Vec4f(0.5f, 0.5f, 0.5f, 1));
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

TEST(OmviImageScaleImage, RefusesEmptySizes) {
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(4, 4, opaqueWhite);
    // A zero width and a negative height each give one ERROR and leave the width at 4.
    for (const auto& size : {std::pair<int, int>{0, 4}, {4, -1}}) {
        testing::internal::CaptureStderr();
        OmviImage::scaleImage(image.get(), size.first, size.second);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 1) << log;
        EXPECT_EQ(image->s(), 4);
    }
}

TEST(OmviImageScaleImage, ScalesWithADisplay) {
    // Skipped without DISPLAY; a uniform image scaled from 257 to 256 must keep its colour within
    // 1e-4 and stay GL_FLOAT.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    osg::ref_ptr<osg::Image> image = makeRgbaFloatImage(257, 257, osg::Vec4f(0.5f, 0.25f, 1, 1));
    OmviImage::scaleImage(image.get(), 256, 256);
    ASSERT_EQ(image->s(), 256);
    ASSERT_EQ(image->t(), 256);
    EXPECT_EQ(image->getDataType(), static_cast<GLenum>(GL_FLOAT));
    expectPixelNear(pixelAt(image.get(), 100, 200), osg::Vec4f(0.5f, 0.25f, 1, 1), "scaled", 1e-4f);
}
