/*
 * Generates the demo's procedural images: seeded noise patterns for roofs, bricks, plaster and
 * panels, a soft smoke puff, the terrain texture tiles, and a coarse colour grid sampled through
 * terrainColour. makeRgbImage is the shared builder: it asks a per-texel function for a 0..1
 * colour and quantises it with toByte. Most files go out through writeImage, which creates the
 * parent folder and lets an osgDB plug-in pick the format by extension. The smoke image is instead
 * packed byte by byte by writeSgiRgba, and the coarse texture is a raw header plus an RGBA body.
 * writeTextureTiles shares the tiles among up to four threads that draw indices from one atomic
 * counter.
 */
#include "demoimages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <thread>

#include "demoterrain.h"
#include "valuenoise.h"

namespace {

// Side in texels of each pattern image built by makeRgbImage.
constexpr int patternSize = 256;
constexpr int smokeSize = 64;
// Base seed; each image adds its own offset to it, so the output is the same on every run.
constexpr uint32_t patternSeed = 7001;

// Scales 0..1 to 0..255 with rounding and clamps anything outside that range, e.g. 0.5 gives
// 0.5*255+0.5 = 128.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0)); }

// An RGB image of w x h whose texel (s, t) gets the colour the function gives (components 0..1).
osg::ref_ptr<osg::Image> makeRgbImage(int w, int h, const std::function<void(int, int, double*)>& texel) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < h; ++t) {
        // Rows are tightly packed RGB, so texel s of row t starts at byte 3*s.
        uint8_t* row = image->data(0, t);
        for (int s = 0; s < w; ++s) {
            double c[3];
            texel(s, t, c);
            for (int k = 0; k < 3; ++k) row[3 * s + k] = toByte(c[k]);
        }
    }
    return image;
}

// Courses of bricks or roof tiles: unit w x h with a gap, every other course shifted by half a unit.
// Returns the brightness of the texel's unit (0 in the gap) and the position within the course (0..1).
double courseUnit(int s, int t, int w, int h, int gap, uint32_t seed, double& withinCourse) {
    // Worked case for roof tiles (w 24, h 16, gap 1) at s 5, t 20: course 1, shifted 5+12 = 17,
    // unit 0, withinCourse 4/16 = 0.25, and neither 17 nor 4 is below the gap, so it is not a
    // joint.
    const int course = t / h;
    // Odd courses are shifted by half a unit, computed as ((course % 2) * w) / 2, which is 12 for
    // w 24.
    const int shifted = s + (course % 2) * w / 2;
    const int unit = shifted / w;
    withinCourse = double(t % h) / h;
    // A returned 0 marks the gap, which is what callers test with unit == 0.
    if (shifted % w < gap || t % h < gap) return 0;
    return 0.85 + 0.25 * latticeValue(unit, course, seed) + 0.06 * (valueNoise(s, t, 3, seed + 1) - 0.5);
}

osg::ref_ptr<osg::Image> roofImage(double r, double g, double b, uint32_t seed) {
    return makeRgbImage(patternSize, patternSize, [=](int s, int t, double* c) {
        double within = 0;
        // Tiles are 24 x 16 texels with 1-texel joints, and the joints are drawn at 0.35 of the
        // base colour.
        const double unit = courseUnit(s, t, 24, 16, 1, seed, within);
        // Each tile is darker where the one above overlaps it.
        const double shade = unit == 0 ? 0.35 : unit * (0.7 + 0.3 * within);
        c[0] = r * shade;
        c[1] = g * shade;
        c[2] = b * shade;
    });
}

osg::ref_ptr<osg::Image> brickImage(double r, double g, double b, uint32_t seed) {
    return makeRgbImage(patternSize, patternSize, [=](int s, int t, double* c) {
        double within = 0;
        // Bricks are 32 x 12 texels with 2-texel mortar, and the mortar is a flat light grey
        // whatever the brick colour.
        const double unit = courseUnit(s, t, 32, 12, 2, seed, within);
        if (unit == 0) {
            c[0] = c[1] = c[2] = 0.78;
            return;
        }
        c[0] = r * unit;
        c[1] = g * unit;
        c[2] = b * unit;
    });
}

osg::ref_ptr<osg::Image> panelImage(uint32_t seed) {
    return makeRgbImage(patternSize, patternSize, [=](int s, int t, double* c) {
        // Joints are 2 texels wide every 64 texels, which splits the 256-texel image into 4 x 4
        // panels.
        const bool joint = s % 64 < 2 || t % 64 < 2;
        const double v = joint ? 0.35 : 0.58 + 0.1 * valueNoise(s, t, 5, seed) + 0.05 * latticeValue(s, t, seed + 1);
        c[0] = c[1] = c[2] = v;
    });
}

osg::ref_ptr<osg::Image> smokeImage() {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(smokeSize, smokeSize, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    const double half = smokeSize / 2.0;
    for (int t = 0; t < smokeSize; ++t) {
        uint8_t* row = image->data(0, t);
        for (int s = 0; s < smokeSize; ++s) {
            // Texel centres (+0.5) are normalised so the image edge midpoints sit at distance 1
            // from the centre.
            const double dx = (s + 0.5 - half) / half, dy = (t + 0.5 - half) / half;
            const double r2 = dx * dx + dy * dy;
            // Opacity falls as (1 - r²)², from nearly 1 at the centre to 0 at the inscribed
            // circle; the corners stay fully transparent.
            const double puff = r2 < 1 ? (1 - r2) * (1 - r2) : 0;
            const double alpha = puff * (0.65 + 0.35 * valueNoise(s, t, 6, patternSeed + 9));
            // Colour is a constant near-white and only alpha carries the shape.
            row[4 * s] = row[4 * s + 1] = row[4 * s + 2] = 245;
            row[4 * s + 3] = toByte(alpha);
        }
    }
    return image;
}

// SGI image files: 512-byte big-endian header, then each channel's rows from the bottom, uncompressed. Written
// here rather than by the plug-in, which leaves header bytes uninitialised, so the file is the same every run.
bool writeSgiRgba(const osg::Image& image, const std::string& path) {
    constexpr size_t headerSize = 512;
    constexpr uint16_t magic = 474, dimensions = 3, channels = 4;
    constexpr uint32_t pixMax = 255;
    std::vector<uint8_t> bytes(headerSize, 0);
    auto put16 = [&bytes](size_t at, uint16_t v) {
        bytes[at] = uint8_t(v >> 8);
        bytes[at + 1] = uint8_t(v);
    };
    put16(0, magic);
    bytes[3] = 1;  // one byte per channel; byte 2 (storage) 0 is verbatim
    put16(4, dimensions);
    // Width and height are cast to 16 bits, the size of these header fields.
    put16(6, static_cast<uint16_t>(image.s()));
    put16(8, static_cast<uint16_t>(image.t()));
    put16(10, channels);
    put16(18, pixMax);  // pixmin 0, pixmax 255 as 32-bit values at 12 and 16
    // Channels go out as separate planes (all red rows, then green, blue, alpha), so a 64 x 64
    // image is 512 + 4*4096 = 16896 bytes.
    for (unsigned c = 0; c < channels; ++c)
        for (int t = 0; t < image.t(); ++t)
            for (int s = 0; s < image.s(); ++s) bytes.push_back(image.data(s, t)[c]);
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even when writing failed, and a failed close also counts as failure
    // because buffered bytes may not have reached the disk.
    if (f) ok = fclose(f) == 0 && ok;
    if (!ok) fprintf(stderr, "Cannot write image %s\n", path.c_str());
    return ok;
}

bool makeDirectoryFor(const std::string& path) {
    const std::string dir = osgDB::getFilePath(path);
    // A bare file name has no folder part and needs nothing created.
    if (dir.empty() || osgDB::makeDirectory(dir)) return true;
    fprintf(stderr, "Cannot create directory %s\n", dir.c_str());
    return false;
}

}  // namespace

bool writeImage(const osg::Image& image, const std::string& path) {
    if (!makeDirectoryFor(path)) return false;
    if (osgDB::writeImageFile(image, path)) return true;
    fprintf(stderr, "Cannot write image %s\n", path.c_str());
    return false;
}

osg::ref_ptr<osg::Image> plasterImage() {
    return makeRgbImage(patternSize, patternSize, [](int s, int t, double* c) {
        const double v =
            0.8 + 0.1 * valueNoise(s, t, 40, patternSeed + 5) + 0.06 * valueNoise(s, t, 2, patternSeed + 6);
        c[0] = v;
        c[1] = v * 0.96;
        c[2] = v * 0.86;
    });
}

bool writeResourceImages(const std::string& dir) {
    // The smoke image goes through writeSgiRgba rather than writeImage, so its folder is created
    // here; the other images get theirs inside writeImage.
    if (!makeDirectoryFor(dir + "/smoke.rgb") || !writeSgiRgba(*smokeImage(), dir + "/smoke.rgb")) return false;
    const struct {
        const char* name;
        osg::ref_ptr<osg::Image> image;
    } images[] = {
        {"roof1.jpg", roofImage(0.72, 0.28, 0.18, patternSeed + 1)},
        {"roof2.jpg", roofImage(0.34, 0.35, 0.38, patternSeed + 2)},
        {"brick1.jpg", brickImage(0.66, 0.3, 0.22, patternSeed + 3)},
        {"brick2.jpg", brickImage(0.8, 0.68, 0.45, patternSeed + 4)},
        {"wall1.jpg", plasterImage()},
        {"wall2.jpg", panelImage(patternSeed + 7)},
    };
    // Stops at the first image that cannot be written.
    for (const auto& i : images)
        if (!writeImage(*i.image, dir + "/" + i.name)) return false;
    return true;
}

bool writeTextureTiles(const DemoTerrain& terrain, const HeightRaster& raster, const WorldArea& area,
                       const std::vector<int>& resolutions, const std::string& dir) {
    const int tileCount = area.tiles * area.tiles;
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        // Each worker takes the next free index, so every tile is made exactly once; after any
        // failure, ok stops the other workers at their next fetch.
        for (int k = next++; k < tileCount && ok; k = next++) {
            // Index k maps to column k / tiles and row k % tiles, e.g. with 3 tiles per side k 4
            // gives x0+1000, y0+1000.
            const int x = area.x0 + (k / area.tiles) * WorldArea::tileSize;
            const int y = area.y0 + (k % area.tiles) * WorldArea::tileSize;
            for (int resol : resolutions) {
                // With resol 258 the step is 1000/256 = 3.90625 m; texel 0 samples half a step
                // west of the tile edge and texel 1 half a step east, so the edges fall between
                // the outer texels as the header describes.
                const double step = double(WorldArea::tileSize) / (resol - 2);
                osg::ref_ptr<osg::Image> image = makeRgbImage(resol, resol, [&](int s, int t, double* c) {
                    const Rgb rgb = terrainColour(terrain, raster, x + (s - 0.5) * step, y + (t - 0.5) * step);
                    c[0] = rgb.r / 255.0;
                    c[1] = rgb.g / 255.0;
                    c[2] = rgb.b / 255.0;
                });
                const std::string name = "t-" + std::to_string(WorldArea::tileSize) + "-" + std::to_string(resol) +
                                         "-" + std::to_string(x) + "-" + std::to_string(y) + ".jpg";
                if (!writeImage(*image, dir + "/" + std::to_string(resol) + "/" + name)) ok = false;
            }
        }
    };
    // The plug-in is loaded here, once, before the workers share it.
    if (!osgDB::Registry::instance()->getReaderWriterForExtension("jpg")) {
        fprintf(stderr, "No JPEG plug-in\n");
        return false;
    }
    // hardware_concurrency may report 0, so the count is kept between 1 and 4.
    const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return ok;
}

bool writeCoarseTexture(const DemoTerrain& terrain, const HeightRaster& raster, const WorldArea& area, int spacing,
                        const std::string& path) {
    // Texels per 1000 m and nodes per side, both edges included, e.g. spacing 25 on a 3-tile area
    // gives resol 40 and 3000/25+1 = 121 nodes.
    const int32_t resol = 1000 / spacing;
    const int n = area.size() / spacing + 1;
    // Four 32-bit integers written in the host's byte order: area size, resol, and the lower-left
    // corner.
    const int32_t header[4] = {area.size(), resol, area.x0, area.y0};
    std::vector<uint8_t> body;
    body.reserve(size_t(4) * n * n);
    // Column after column from the west, each from the south, as the heights are stored.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const Rgb c = terrainColour(terrain, raster, area.x0 + double(i) * spacing, area.y0 + double(j) * spacing);
            body.insert(body.end(), {c.r, c.g, c.b, 255});
        }
    }
    if (!makeDirectoryFor(path)) return false;
    FILE* f = fopen(path.c_str(), "wb");
    // The header goes out as one 16-byte block before the body.
    bool ok = f && fwrite(header, sizeof header, 1, f) == 1 && fwrite(body.data(), 1, body.size(), f) == body.size();
    if (f) ok = fclose(f) == 0 && ok;
    if (!ok) fprintf(stderr, "Cannot write %s\n", path.c_str());
    return ok;
}
