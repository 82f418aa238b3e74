/*
 * Implements the in-place operations on float RGBA images. Each public operation first checks the
 * layout through accepted(), then changes pixels through forEachPixel or direct indexing.
 * generateFractal fills the unset pixels, which have R below 0 as initImage(image) leaves them,
 * with diamond-square noise through FractalCanvas. FractalCanvas reads through getImageValue and
 * writes grey or opacity values. MyGraphicsContext opens a 1 x 1 context, first as a pbuffer and
 * then as a window, for the length of scaleImage.
 */
#include "omvilib/scene/omviimgutils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <osgViewer/GraphicsWindow>

#include "omvilib/base/xputils.h"

// Pulls in the scene library's X11 windowing system, which the contexts below need.
USE_GRAPHICSWINDOW()

namespace {

constexpr double pi = 3.141592653589793;
// The empty value for reads: outside, transparent and wrongly laid out pixels all read as this.
const osg::Vec4f transparent(0, 0, 0, 0);

// Every operation reads and writes four floats per pixel; anything else would run past the pixel data.
bool isRgbaFloat(const osg::Image* image) {
    return image && image->data() && image->s() > 0 && image->t() > 0 && image->r() > 0 &&
           image->getPixelFormat() == GL_RGBA && image->getDataType() == GL_FLOAT;
}

bool accepted(const osg::Image* image) {
    if (isRgbaFloat(image)) return true;
    // One ERROR line per refused call; the caller's image is not touched.
    logMessage(LOG_ERROR, "Image is not an RGBA float image; left unchanged.");
    return false;
}

// Column i, row j of the first slice; valid only after isRgbaFloat has passed.
float* pixel(osg::Image* image, int i, int j) { return reinterpret_cast<float*>(image->data(i, j)); }

const float* pixel(const osg::Image* image, int i, int j) { return reinterpret_cast<const float*>(image->data(i, j)); }

bool inside(const osg::Image* image, int i, int j) { return i >= 0 && i < image->s() && j >= 0 && j < image->t(); }

void setPixel(float* p, float r, float g, float b, float a) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

// Visits every pixel, column i outer and row j inner.
template <typename F>
void forEachPixel(osg::Image* image, F f) {
    for (int i = 0; i < image->s(); ++i)
        for (int j = 0; j < image->t(); ++j) f(pixel(image, i, j), i, j);
}

float clampTo(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// rand() in [0, 0.99] in steps of 0.01.
float randomFraction() { return (std::rand() % 100) / 100.0f; }

// One random offset of the fractal, between -0.5 s and 0.49 s.
float randomOffset(float s) { return (randomFraction() - 0.5f) * s; }

// cos x cos y over the image: 1 at the centre, 0 at the border.
float circleValue(int i, int j, int w, int h) {
    // For w = 100, i = 50 gives x = pi and cos = -1, and i = 0 gives pi/2 and cos = 0; the two -1
    // factors multiply to 1 at the centre.
    const float x = static_cast<float>(pi + (i - w / 2) * pi / w);
    const float y = static_cast<float>(pi + (j - h / 2) * pi / h);
    return std::cos(x) * std::cos(y);
}

// Takes the alpha down by 1 - f; where nothing is left, darkens the colour towards the goal instead.
void fadePixel(float* p, float f, float diff) {
    // With f = 0.5: alpha 0.8 becomes 0.3 and the colour becomes grey max(R, 0); alpha 0.2 gives
    // -0.3, so alpha is set to 0 and the grey drops by diff * 0.5.
    const float a = p[3] - (1 - f);
    if (a > 0) {
        const float c = std::max(p[0], 0.0f);
        setPixel(p, c, c, c, a);
    } else {
        const float c = p[0] - diff * (1 - f);
        setPixel(p, c, c, c, 0);
    }
}

// The pixel stores of one fractal: its values live in R (grey) or A (opacity).
class FractalCanvas {
public:
    // Borrows the image; the caller keeps it alive for the canvas's lifetime.
    FractalCanvas(osg::Image* image, bool opacity, bool wrap) : image(image), opacity(opacity), wrap(wrap) {}

    float value(int i, int j) const {
        // Unset pixels from initImage(image) have alpha 0, so they read as 0, as do outside pixels
        // unless wrap folds them back.
        const osg::Vec4f p = OmviImage::getImageValue(image, i, j, transparent, wrap);
        return opacity ? p.a() : p.r();
    }

    void store(int i, int j, float v) {
        // Writes that fall outside are dropped, so the steps below need not clip their targets.
        if (!inside(image, i, j)) return;
        float* p = pixel(image, i, j);
        if (opacity)
            setPixel(p, 1, 1, 1, v);
        else
            setPixel(p, v, v, v, 1);
    }

    void storeIfUnset(int i, int j, float v) {
        // Both store modes leave R at 0 or above, so a pixel is written at most once; corners and
        // earlier levels are kept.
        if (inside(image, i, j) && pixel(image, i, j)[0] < 0) store(i, j, v);
    }

    // Mean of four stored values plus the offset, kept in [0, 1].
    static float mix(float a, float b, float c, float d, float rv) {
        return clampTo(0.25f * (a + b + c + d) + rv, 0, 1);
    }

private:
    osg::Image* image;
    bool opacity;
    bool wrap;
};

}  // namespace

MyGraphicsContext::MyGraphicsContext() {
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    // The display the process runs on, as the viewer's own windows use it.
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->x = 0;
    traits->y = 0;
    traits->width = 1;
    traits->height = 1;
    traits->windowDecoration = false;
    traits->doubleBuffer = false;
    traits->sharedContext = nullptr;
    // A pbuffer is tried first; if it fails, an undecorated 1 x 1 window is used.
    traits->pbuffer = true;
    gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    if (!gc.valid()) {
        traits->pbuffer = false;
        gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    }
    if (gc.valid()) {
        // The context is made current on the constructing thread, and the destructor releases it
        // there.
        gc->realize();
        gc->makeCurrent();
    }
}

MyGraphicsContext::~MyGraphicsContext() {
    if (gc.valid() && gc->isRealized()) gc->releaseContext();
}

void OmviImage::initImage(osg::Image* image, float f, float opacity) {
    if (!accepted(image)) return;
    forEachPixel(image, [&](float* p, int, int) { setPixel(p, f, f, f, opacity); });
}

void OmviImage::initImage(osg::Image* image) { initImage(image, -1, 0); }

void OmviImage::generateFractal(osg::Image* image, float randRange, bool opacity, bool wrap, bool low) {
    if (!accepted(image)) return;
    const int w = image->s();
    const int h = image->t();
    FractalCanvas canvas(image, opacity, wrap);

    // With low set, the first corner starts at 0 rather than at random.
    const float first = low ? 0.0f : randomFraction();
    canvas.store(0, 0, first);
    const int corners[3][2] = {{0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
    // With wrap, all four corners share one value so the tile edges meet; store overwrites corners
    // even if they were preset.
    for (const auto& c : corners) canvas.store(c[0], c[1], wrap ? first : randomFraction());

    // A side under 3 has no midpoint to fill.
    if (w - 1 < 2) return;
    // unit is the grid spacing; for a side of 9 the loop runs units 8, 4 and 2.
    int unit = w - 1;
    float s = randRange;
    while (unit >= 2) {
        const int half = unit / 2;
        // Square step: the centre of each square of the current grid.
        for (int i = 0; i + unit < w; i += unit) {
            for (int j = 0; j + unit < h; j += unit) {
                const float rv = randomOffset(s);
                const float v = FractalCanvas::mix(canvas.value(i, j), canvas.value(i, j + unit),
                                                   canvas.value(i + unit, j), canvas.value(i + unit, j + unit), rv);
                canvas.storeIfUnset(i + half, j + half, v);
            }
        }
        // Diamond step: the midpoints of the sides leaving each grid node east and north.
        for (int i = 0; i < w; i += unit) {
            for (int j = 0; j < h; j += unit) {
                // One offset serves both midpoints of this node.
                const float rv = randomOffset(s);
                if (i + unit < w) {
                    // For i = j = 0 and unit 8 this reads (4, -4); without wrap it reads 0, and
                    // with h = 9 wrap folds it to (4, 4).
                    const float v =
                        FractalCanvas::mix(canvas.value(i, j), canvas.value(i + unit, j),
                                           canvas.value(i + half, j + half), canvas.value(i + half, j - half), rv);
                    canvas.storeIfUnset(i + half, j, v);
                    // With wrap, an edge midpoint is copied to the opposite edge so the image
                    // tiles.
                    if (wrap && j == 0) canvas.storeIfUnset(i + half, h - 1, v);
                    if (wrap && j == h - 1) canvas.storeIfUnset(i + half, 0, v);
                }
                if (j + unit < h) {
                    const float v =
                        FractalCanvas::mix(canvas.value(i, j), canvas.value(i, j + unit),
                                           canvas.value(i - half, j + half), canvas.value(i + half, j + half), rv);
                    canvas.storeIfUnset(i, j + half, v);
                    if (wrap && i == 0) canvas.storeIfUnset(w - 1, j + half, v);
                    if (wrap && i == w - 1) canvas.storeIfUnset(0, j + half, v);
                }
            }
        }
        // After the pass at half 1 every pixel is set, so there is nothing left to halve.
        if (half < 2) break;
        // The noise range halves with each finer level.
        s /= 2;
        unit = half;
    }
}

void OmviImage::setGrayRange(osg::Image* image, float rangeMin, float rangeMax, bool checkRange) {
    if (!accepted(image)) return;
    // Without checkRange the input range is taken as [0, 1].
    float valLow = 0, valHigh = 1;
    if (checkRange) {
        // The found bounds never lie above 1 (low) or below 0 (high): pixels that are all 2 give
        // low 1 and high 2.
        valLow = 1;
        valHigh = 0;
        forEachPixel(image, [&](float* p, int, int) {
            valLow = std::min(valLow, p[0]);
            valHigh = std::max(valHigh, p[0]);
        });
    }
    const float span = valHigh - valLow;
    forEachPixel(image, [&](float* p, int, int) {
        // A uniform image has no range to spread: it becomes rangeMin.
        const float col = span > 0 ? (p[0] - valLow) / span : 0.0f;
        // Example: range [0.2, 0.6] and a value of 0.75 in [0, 1] give 0.2 + 0.75 * 0.4 = 0.5; the
        // clamp catches inputs outside the assumed range.
        const float v = clampTo(col * (rangeMax - rangeMin) + rangeMin, rangeMin, rangeMax);
        setPixel(p, v, v, v, 1);
    });
}

void OmviImage::clampImage(osg::Image* image, float value) {
    if (!accepted(image)) return;
    // Example: value 1 and alpha 0.3 give alpha 0.7.
    forEachPixel(image, [&](float* p, int, int) { setPixel(p, 1, 1, 1, std::max(value - p[3], 0.0f)); });
}

void OmviImage::squareRootImage(osg::Image* image) {
    if (!accepted(image)) return;
    // Opacity-image step: the colour is reset to white and only alpha is transformed.
    forEachPixel(image, [](float* p, int, int) { setPixel(p, 1, 1, 1, std::sqrt(p[3])); });
}

void OmviImage::squareImage(osg::Image* image) {
    if (!accepted(image)) return;
    forEachPixel(image, [](float* p, int, int) { setPixel(p, 1, 1, 1, p[3] * p[3]); });
}

void OmviImage::addPercentNoise(osg::Image* image, float amount) {
    if (!accepted(image)) return;
    forEachPixel(image, [&](float* p, int, int) {
        // The offset lies in [-0.5, 0.49] times amount, for instance [-0.1, 0.098] with amount
        // 0.2; alpha is kept.
        const float v = clampTo(p[0] + (randomFraction() - 0.5f) * amount, 0, 1);
        setPixel(p, v, v, v, p[3]);
    });
}

void OmviImage::makeCircle(osg::Image* image) {
    if (!accepted(image)) return;
    const int w = image->s(), h = image->t();
    forEachPixel(image, [&](float* p, int i, int j) {
        // The factor 4 makes the mask 1 wherever circleValue is at least 0.25, and squaring
        // softens the falloff; min never raises an existing alpha, and the colour is kept.
        const float m = clampTo(4 * circleValue(i, j, w, h), 0, 1);
        p[3] = std::min(m * m, p[3]);
    });
}

void OmviImage::makeSunCircle(osg::Image* image) {
    if (!accepted(image)) return;
    const int w = image->s(), h = image->t();
    forEachPixel(image, [&](float* p, int i, int j) {
        // 1.5c - 0.2 reaches 0 at c of about 0.13, so the disc fades out well inside the border;
        // the fourth power sharpens the edge.
        const float m = clampTo(1.5f * circleValue(i, j, w, h) - 0.2f, 0, 1);
        setPixel(p, 1, 1, 0.9f, m * m * m * m);
    });
}

void OmviImage::smoothBorder(osg::Image* image, int margin, float /*opacity*/, float goal) {
    // margin is a divisor below, so 0 or less returns early.
    if (!accepted(image) || margin <= 0) return;
    const int w = image->s(), h = image->t();
    // The grey level that fully faded pixels move towards.
    const float diff = 1 - goal;
    forEachPixel(image, [&](float* p, int i, int j) {
        if (i < margin || i >= w - margin) {
            // With margin 4, column 0 gets f = 0.25 (alpha down 0.75) and column 3 gets f = 1 (no
            // change); a corner pixel is faded once per axis.
            const int d = i <= margin ? i + 1 : w - i;
            fadePixel(p, static_cast<float>(d) / margin, diff);
        }
        if (j < margin || j > h - margin) {
            const int d = j <= margin ? j + 1 : h - j;
            const float f = static_cast<float>(d) / margin;
            // The Windows build traces each row's fade once.
            if (i == 0) logMessage(LOG_DEBUG2, "j %f", f);
            fadePixel(p, f, diff);
        }
    });
}

void OmviImage::fixBorder(osg::Image* image) {
    if (!accepted(image)) return;
    const int w = image->s(), h = image->t();
    if (h < 2) return;
    // Rows 0 and h - 1 copy their inner neighbours for columns 1 to w - 2 only; the corner columns
    // are left as they are.
    for (int i = 1; i <= w - 2; ++i) {
        std::copy_n(pixel(image, i, 1), 4, pixel(image, i, 0));
        std::copy_n(pixel(image, i, h - 2), 4, pixel(image, i, h - 1));
    }
}

osg::Vec4f OmviImage::getImageValue(const osg::Image* image, int i, int j, const osg::Vec4f& empty, bool wrap) {
    // Unlike accepted(), this refusal is silent.
    if (!isRgbaFloat(image)) return empty;
    const int w = image->s(), h = image->t();
    if (!inside(image, i, j)) {
        if (!wrap) return empty;
        // For w = 9, i = -1 folds to 7 and i = 9 to 1; the period is w - 1 because a tiling
        // fractal repeats its edge column.
        if (i < 0)
            i += w - 1;
        else if (i >= w)
            i -= w - 1;
        else if (j < 0)
            j += h - 1;
        else
            j -= h - 1;
        // Still outside (both axes, or further than one period): nothing to read.
        if (!inside(image, i, j)) return empty;
    }
    const float* p = pixel(image, i, j);
    // Zero alpha reads as empty whatever the colour holds.
    if (p[3] == 0) return empty;
    return osg::Vec4f(p[0], p[1], p[2], p[3]);
}

void OmviImage::convolve(osg::Image* image, int type) {
    // Other types return before the layout check, so they log nothing.
    if (type != 0 || !accepted(image)) return;
    const int w = image->s(), h = image->t();
    for (int i = 1; i <= w - 2; ++i) {
        for (int j = 1; j <= h - 2; ++j) {
            osg::Vec4f sum;
            float coverage = 0;
            for (int di = -1; di <= 1; ++di) {
                for (int dj = -1; dj <= 1; ++dj) {
                    // Reads and writes share one image, so neighbours at i - 1 and j - 1 already
                    // hold their new means.
                    const osg::Vec4f v = getImageValue(image, i + di, j + dj, transparent);
                    sum += v;
                    // ceil counts 1 for any neighbour with alpha in (0, 1]; coverage is only
                    // tested against zero.
                    coverage += std::ceil(v.a());
                }
            }
            // The divisor is always 9: three opaque neighbours of alpha 1 give alpha 1/3.
            const osg::Vec4f result = coverage == 0 ? transparent : sum / 9.0f;
            setPixel(pixel(image, i, j), result.r(), result.g(), result.b(), result.a());
        }
    }
}

void OmviImage::scaleImage(osg::Image* image, int newSizeX, int newSizeY) {
    if (!accepted(image)) return;
    if (newSizeX <= 0 || newSizeY <= 0) {
        logMessage(LOG_ERROR, "Invalid image size %d x %d. Unable to scale image.", newSizeX, newSizeY);
        return;
    }
    // The context stays current until this function returns, covering the scaling below.
    MyGraphicsContext context;
    if (!context.valid()) {
        logMessage(LOG_ERROR, "Invalid context. Unable to scale image.");
        return;
    }
    // The depth stays at 1 and the data type is kept.
    image->scaleImage(newSizeX, newSizeY, 1, image->getDataType());
}
