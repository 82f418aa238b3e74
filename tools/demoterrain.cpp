#include "demoterrain.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "valuenoise.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double baseHeight = 430;
// The area the hills are spread over: the demo world with a margin, centred near the start point.
constexpr double areaX0 = 514000, areaY0 = 75000, areaSize = 10000;
constexpr int hillCount = 16;
constexpr int waveCount = 6;
// The valley: axis, width, depth and a floor that falls towards the east.
constexpr double valleyY = 80200, valleyMeander = 200, valleyWavelength = 4200, valleyX0 = 515000;
constexpr double valleyHalfWidth = 320, valleyFloorDepth = 120, valleyFall = 0.006;
constexpr double streamHalfWidth = 3;
// Sun for the hill shading: from the north-west, 45 degrees high.
constexpr double sunX = -0.5, sunY = 0.5, sunZ = 0.70710678;

double uniform(std::mt19937& rng) { return rng() * (1.0 / 4294967296.0); }

double smoothStep(double edge0, double edge1, double v) {
    const double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

struct Colour {
    double r, g, b;
};

Colour mix(const Colour& a, const Colour& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

DemoTerrain::DemoTerrain(uint32_t seedValue) : seed(seedValue) {
    std::mt19937 rng(seed);
    for (int i = 0; i < hillCount; ++i) {
        Hill h;
        h.x = areaX0 + uniform(rng) * areaSize;
        h.y = areaY0 + uniform(rng) * areaSize;
        h.amplitude = 150 + uniform(rng) * 350;
        h.sigma = 350 + uniform(rng) * 650;
        hills.push_back(h);
    }
    for (int i = 0; i < waveCount; ++i) {
        const double wavelength = 90 + uniform(rng) * 260;
        const double angle = uniform(rng) * 2 * pi;
        Wave w;
        w.kx = 2 * pi / wavelength * std::cos(angle);
        w.ky = 2 * pi / wavelength * std::sin(angle);
        w.amplitude = 2 + uniform(rng) * 6;
        w.phase = uniform(rng) * 2 * pi;
        waves.push_back(w);
    }
}

double DemoTerrain::valleyAxisY(double x) const {
    const double phase = (x - valleyX0) / valleyWavelength * 2 * pi;
    return valleyY + valleyMeander * (std::sin(phase) + 0.35 * std::sin(3 * phase));
}

double DemoTerrain::valleyFloor(double x) const { return height(x, valleyAxisY(x)); }

double DemoTerrain::height(double x, double y) const {
    double h = baseHeight;
    for (const Hill& hill : hills) {
        const double dx = x - hill.x, dy = y - hill.y;
        const double d2 = (dx * dx + dy * dy) / (hill.sigma * hill.sigma);
        if (d2 < 16) h += hill.amplitude * std::exp(-0.5 * d2);
    }
    // Ridges and furrows fade out towards the valley floor.
    const double d = (y - valleyAxisY(x)) / valleyHalfWidth;
    const double valley = std::exp(-d * d);
    double ripples = 0;
    for (const Wave& w : waves) ripples += w.amplitude * std::sin(w.kx * x + w.ky * y + w.phase);
    h += ripples * (1 - valley);
    // Towards its axis the land blends into the valley floor, which falls gently towards the east.
    const double floor = baseHeight - valleyFloorDepth - valleyFall * (x - valleyX0);
    return h * (1 - valley) + floor * valley;
}

HeightRaster::HeightRaster(const DemoTerrain& terrain, double x0v, double y0v, double width, double spacingv)
    : x0(x0v), y0(y0v), spacing(spacingv), n(static_cast<int>(std::ceil(width / spacingv)) + 1) {
    samples.resize(size_t(n) * size_t(n));
    const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = static_cast<int>(w); i < n; i += static_cast<int>(workers))
                for (int j = 0; j < n; ++j)
                    samples[size_t(i) * size_t(n) + size_t(j)] =
                        static_cast<float>(terrain.height(x0 + i * spacing, y0 + j * spacing));
        });
    }
    for (auto& t : threads) t.join();
}

double HeightRaster::height(double x, double y) const {
    const double fx = std::clamp((x - x0) / spacing, 0.0, n - 1.0);
    const double fy = std::clamp((y - y0) / spacing, 0.0, n - 1.0);
    const int i = std::min(static_cast<int>(fx), n - 2), j = std::min(static_cast<int>(fy), n - 2);
    const double tx = fx - i, ty = fy - j;
    const float* c0 = &samples[size_t(i) * size_t(n) + size_t(j)];
    const float* c1 = c0 + n;
    const double a = c0[0] + (c1[0] - c0[0]) * tx;
    const double b = c0[1] + (c1[1] - c0[1]) * tx;
    return a + (b - a) * ty;
}

void HeightRaster::normal(double x, double y, double& nx, double& ny, double& nz) const {
    const double gx = (height(x + spacing, y) - height(x - spacing, y)) / (2 * spacing);
    const double gy = (height(x, y + spacing) - height(x, y - spacing)) / (2 * spacing);
    const double len = std::sqrt(gx * gx + gy * gy + 1);
    nx = -gx / len;
    ny = -gy / len;
    nz = 1 / len;
}

Rgb terrainColour(const DemoTerrain& terrain, const HeightRaster& raster, double x, double y) {
    static const Colour meadow{0.47, 0.62, 0.28}, field{0.72, 0.66, 0.36}, forest{0.16, 0.33, 0.14},
        alpine{0.52, 0.56, 0.36}, rock{0.55, 0.52, 0.48}, snow{0.93, 0.94, 0.96}, water{0.16, 0.32, 0.62};
    const uint32_t seed = terrain.getSeed();
    const double h = raster.height(x, y);
    double nx, ny, nz;
    raster.normal(x, y, nx, ny, nz);
    const double slope = std::sqrt(1 - nz * nz);
    // Elevation bands with ragged borders.
    const double e = h + (valueNoise(x, y, 70, seed + 1) - 0.5) * 90;
    // Fields: a patchwork of parcels in the lowlands, each with its own crop.
    const int32_t px = static_cast<int32_t>(std::floor((x + 0.3 * y) / 130));
    const int32_t py = static_cast<int32_t>(std::floor(y / 85));
    const double crop = latticeValue(px, py, seed + 2);
    Colour c = mix(meadow, field, crop * 0.9);
    // Woods cover most of the slopes, with clearings.
    const double woods = smoothStep(0.3, 0.4, valueNoise(x, y, 220, seed + 4));
    c = mix(c, forest, woods * smoothStep(400, 450, e) * (1 - smoothStep(760, 820, e)));
    c = mix(c, meadow, (1 - woods) * smoothStep(400, 450, e) * (1 - smoothStep(760, 820, e)));
    c = mix(c, alpine, smoothStep(760, 820, e));
    c = mix(c, rock, std::max(smoothStep(880, 960, e), smoothStep(0.55, 0.8, slope)));
    c = mix(c, snow, smoothStep(1020, 1080, e));
    // Tree crowns and furrows: detail that only the finer textures resolve.
    const double grain = 0.88 + 0.24 * valueNoise(x, y, 4, seed + 3);
    // The stream on the valley's axis, a few metres wide.
    if (std::fabs(y - terrain.valleyAxisY(x)) < streamHalfWidth) c = water;
    // Lit relative to flat ground, so that slopes towards and away from the sun stand out.
    const double light = nx * sunX + ny * sunY + nz * sunZ;
    const double shade = std::clamp(1 + 2.2 * (light - sunZ), 0.35, 1.4) * grain;
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0)); };
    return {byte(c.r * shade), byte(c.g * shade), byte(c.b * shade)};
}
