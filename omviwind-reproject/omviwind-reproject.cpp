// omviwind-reproject: converts coordinates and prepares grid data (rasters, overlays, water surfaces) for the viewer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <osg/Image>
#include <osg/Shape>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"
#include "omvilib/base/samefile.h"
#include "omvilib/formats/pointfile.h"
#include "omvilib/formats/readerwritergrd6.h"
#include "omvilib/scene/osgutils.h"

// A static library drops unreferenced objects, so the program registers the grid reader-writer itself.
static osgDB::RegisterReaderWriterProxy<ReaderWriterGrd6> grd6Proxy;

namespace {

constexpr int statusMissingCommand = -1;  // also too few arguments for a command
constexpr int statusBadArgument = -1;     // a number that is none, or a point the projection refuses
constexpr int statusInvalidCommand = -2;
constexpr int statusInvalidBBox = -2;
constexpr int statusBadResolution = -3;
constexpr int statusFile = -4;
constexpr int statusBadShortsSize = -5;
constexpr int statusByteOrder = -6;
constexpr int statusShortRead = -8;
constexpr int statusBadGeoInfo = -45;
constexpr int statusSurfaceInput = -89;

// Grid values beyond this magnitude are the grids' "no data".
constexpr float noDataAbove = 100000.0f;
// Tolerance of grid positions, in grid steps.
constexpr double gridEpsilon = 1e-5;
// A point grid larger than this (1 GiB of floats) is refused before anything is allocated.
constexpr double maxPointGridSamples = double(1 << 28);
constexpr float defaultSurfaceAlpha = 0.3f;
constexpr int64_t shortsPerChunk = 1 << 20;
const osg::Vec4 surfaceColour(0, 0, 0.75f, 0);  // alpha from the command line
// Overlay opacity: alpha = height * overlayAlphaPerMetre + overlayAlphaAtZero, within the limits.
constexpr float overlayAlphaPerMetre = 30.0f;
constexpr float overlayAlphaAtZero = 80.0f;
constexpr long overlayAlphaMin = 90;
constexpr long overlayAlphaMax = 210;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

int fail(int status, const std::string& message) {
    std::cerr << message << std::endl;
    return status;
}

double fround(double x) { return std::floor(x + 0.5); }

// Null after "Error opening file <name>" on standard error.
File myfopen(const std::string& name, const char* mode) {
    File f(std::fopen(name.c_str(), mode), std::fclose);
    if (!f) std::cerr << "Error opening file " << name << std::endl;
    return f;
}

// After the points of a file were read: false after a message when the file failed; a note on the lines that were
// no points goes to standard error.
bool finishedReading(const PointFileReader& points, const std::string& file) {
    if (points.readError()) {
        std::cerr << "Error reading file " << file << std::endl;
        return false;
    }
    const std::string skipped = points.badLinesReport(file);
    if (!skipped.empty()) std::cerr << skipped << std::endl;
    return true;
}

// The whole text as a finite decimal number; atof would read text that is no number as 0, a place on the map.
bool parseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

// The argument as a number, or false after "Invalid <what> <text> (<expected>)."
bool numberArgument(const std::string& text, const char* what, const char* expected, double& value) {
    if (parseNumber(text, value)) return true;
    std::cerr << "Invalid " << what << " " << text << " (" << expected << ")." << std::endl;
    return false;
}

// A grid spacing as given; NaN, which the grid refuses as a resolution, for text that is no number.
float resolutionArgument(const std::string& text) {
    double res = 0;
    return parseNumber(text, res) ? static_cast<float>(res) : std::numeric_limits<float>::quiet_NaN();
}

// The Gauss-Krueger point of the latitude and longitude texts; nothing after a message when either is no number
// or the projection refuses the point.
std::optional<Coords::GaussKr> gaussKrArguments(const std::string& latText, const std::string& lonText) {
    constexpr const char* degrees = "a finite number of degrees";
    double lat = 0, lon = 0;
    if (!numberArgument(latText, "latitude", degrees, lat) || !numberArgument(lonText, "longitude", degrees, lon))
        return std::nullopt;
    const std::optional<Coords::GaussKr> p = Coords::WGS84(lon, lat).tryToGaussKr();
    if (!p) {
        std::cerr << "The point at latitude " << latText << ", longitude " << lonText
                  << " lies outside the Gauss-Krueger projection." << std::endl;
    }
    return p;
}

// False after a message when writing one of the outputs would empty one of the inputs (the same file, or a link
// to it).
bool outputsSpareInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
    for (const std::string& output : outputs) {
        for (const std::string& input : inputs) {
            if (!isSameFile(output, input)) continue;
            std::cerr << "Error writing to file " << output << ": it is the input file " << input << std::endl;
            return false;
        }
    }
    return true;
}

bool isNoData(float h) { return std::isnan(h) || std::fabs(h) > noDataAbove; }

enum class ByteOrder { Little, Big, Unknown };

ByteOrder machineByteOrder() {
    const uint16_t probe = 0x0102;
    unsigned char bytes[2];
    std::memcpy(bytes, &probe, sizeof bytes);
    if (bytes[0] == 0x02 && bytes[1] == 0x01) return ByteOrder::Little;
    if (bytes[0] == 0x01 && bytes[1] == 0x02) return ByteOrder::Big;
    return ByteOrder::Unknown;
}

float toFloat(int16_t value, bool swap) {
    if (swap) value = static_cast<int16_t>((uint16_t(value) >> 8) | (uint16_t(value) << 8));
    return static_cast<float>(value);
}

// Samples of a regular grid of spacing res over a bounding box; sample (i, j) lies at (minx + i res, miny + j res)
// and is stored with the northernmost row first.
class BagOfPoints {
public:
    // The grid of the points of `file` over the box of `bboxfile`; null with status set when it cannot be built.
    static std::unique_ptr<BagOfPoints> fromPoints(float _res, const std::string& bboxfile, const std::string& file,
                                                   int& status);

    // i and j inside the grid.
    float& val(int i, int j) { return data[i + size_t(sy - j - 1) * sx]; }
    // Within the box widened by the grid tolerance.
    bool contains(float x, float y) const {
        const double e = gridEpsilon * res;
        return x >= minx - e && x <= maxx + e && y >= miny - e && y <= maxy + e;
    }
    // False when (x, y) is not a grid point of the box; a height that is not finite sets nothing.
    bool setAt(float x, float y, float z);
    // Bilinear value at (x, y), which the caller keeps within the box; NaN next to a sample no point set.
    float getAt(float x, float y);
    // Status 0, or statusFile after a message.
    int dumpRaw(const std::string& file) const;

    float res = 1;
    float minx = 0, maxx = 0, miny = 0, maxy = 0;
    std::vector<float> data;
    int sx = 0, sy = 0;

private:
    int readBBox(const std::string& bboxfile);
    int readPoints(const std::string& file);
    void printSamples();
};

int BagOfPoints::readBBox(const std::string& bboxfile) {
    File f = myfopen(bboxfile, "r");
    if (!f) return statusFile;
    if (std::fscanf(f.get(), "%f %f %f %f\n", &minx, &miny, &maxx, &maxy) != 4 || !std::isfinite(minx) ||
        !std::isfinite(miny) || !std::isfinite(maxx) || !std::isfinite(maxy) || maxx < minx || maxy < miny)
        return fail(statusInvalidBBox, "Invalid bbox file.");
    return 0;
}

int BagOfPoints::readPoints(const std::string& file) {
    File f = myfopen(file, "rb");
    if (!f) return statusFile;
    long count = 0;
    float x, y, z;
    PointFileReader points(f.get());
    while (points.next(x, y, z)) {
        if (x < minx || y < miny || x > maxx || y > maxy) {
            std::cerr << "Point " << x << "," << y << " outside of BBOX!" << std::endl;
            return statusFile;
        }
        if (!setAt(x, y, z)) {
            std::cerr << "Point " << x << "," << y << " not on a grid point!" << std::endl;
            return statusFile;
        }
        ++count;
    }
    if (!finishedReading(points, file)) return statusFile;
    std::cerr << count << " points read." << std::endl;
    return 0;
}

void BagOfPoints::printSamples() {
    const float stepX = (maxx - minx) / 10, stepY = (maxy - miny) / 10;
    // A step lost in the sums' precision would never reach the end.
    for (float x = minx; x < maxx && x + stepX > x; x += stepX) {
        for (float y = miny; y < maxy && y + stepY > y; y += stepY) {
            std::printf("%f, %f : %f\n", x, y, getAt(x, y));
        }
    }
}

std::unique_ptr<BagOfPoints> BagOfPoints::fromPoints(float _res, const std::string& bboxfile, const std::string& file,
                                                     int& status) {
    std::unique_ptr<BagOfPoints> bag(new BagOfPoints);
    if ((status = bag->readBBox(bboxfile)) != 0) return nullptr;
    if (!(_res > 0) || !std::isfinite(_res)) {
        status = fail(statusBadResolution, "Invalid resolution.");
        return nullptr;
    }
    bag->res = _res;
    const double stepsX = (bag->maxx - bag->minx) / bag->res, stepsY = (bag->maxy - bag->miny) / bag->res;
    if (std::fabs(stepsX - fround(stepsX)) > gridEpsilon || std::fabs(stepsY - fround(stepsY)) > gridEpsilon) {
        status = fail(statusBadResolution, "Bounding box size not divisible by resolution.");
        return nullptr;
    }
    const double columns = fround(stepsX) + 1, rows = fround(stepsY) + 1;
    if (columns * rows > maxPointGridSamples) {
        status = fail(statusBadResolution, "Grid too large for this resolution.");
        return nullptr;
    }
    bag->sx = static_cast<int>(columns);
    bag->sy = static_cast<int>(rows);
    bag->data.assign(size_t(bag->sx) * bag->sy, std::numeric_limits<float>::quiet_NaN());
    if ((status = bag->readPoints(file)) != 0) return nullptr;
    bag->printSamples();
    return bag;
}

bool BagOfPoints::setAt(float x, float y, float z) {
    const double xx = (x - minx) / res, yy = (y - miny) / res;
    const double i = fround(xx), j = fround(yy);
    if (std::fabs(xx - i) > gridEpsilon || std::fabs(yy - j) > gridEpsilon || !contains(x, y)) return false;
    if (i < 0 || j < 0 || i >= sx || j >= sy) return false;
    // A height that is no number is no data: the sample keeps what it holds.
    if (std::isfinite(z)) val(static_cast<int>(i), static_cast<int>(j)) = z;
    return true;
}

float BagOfPoints::getAt(float x, float y) {
    const float xx = (x - minx) / res, yy = (y - miny) / res;
    const int ifl = static_cast<int>(std::floor(xx)), icl = static_cast<int>(std::ceil(xx));
    const int jfl = static_cast<int>(std::floor(yy)), jcl = static_cast<int>(std::ceil(yy));
    // A position on the box's edge may fall a hair outside: use the one neighbour inside.
    const int is = ifl < 0 ? icl : (icl >= sx ? ifl : -1);
    const int js = jfl < 0 ? jcl : (jcl >= sy ? jfl : -1);
    if (is >= 0 && js >= 0) return val(is, js);
    if (is >= 0) {
        const float e = val(is, jfl);
        return e + (val(is, jcl) - e) * (yy - jfl);
    }
    if (js >= 0) {
        const float e = val(ifl, js);
        return e + (val(icl, js) - e) * (xx - ifl);
    }
    const float lower = val(ifl, jfl) + (val(icl, jfl) - val(ifl, jfl)) * (xx - ifl);
    const float upper = val(ifl, jcl) + (val(icl, jcl) - val(ifl, jcl)) * (xx - ifl);
    return lower + (upper - lower) * (yy - jfl);
}

int BagOfPoints::dumpRaw(const std::string& file) const {
    File f(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!f || std::fwrite(data.data(), sizeof(float), data.size(), f.get()) != data.size() || std::fflush(f.get()) != 0)
        return fail(statusFile, "Error writing to file " + file);
    return 0;
}

// A text file of the given lines, each ended by a line feed; false after a message.
bool writeLines(const std::string& file, const std::vector<std::string>& lines) {
    File f(std::fopen(file.c_str(), "w"), std::fclose);
    bool ok = bool(f);
    for (size_t i = 0; ok && i < lines.size(); ++i) ok = std::fprintf(f.get(), "%s\n", lines[i].c_str()) >= 0;
    if (ok) ok = std::fflush(f.get()) == 0;
    if (!ok) std::cerr << "Error writing to file " << file << std::endl;
    return ok;
}

std::string format(const char* fmt, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// The ENVI header and the GeoTIFF information text of a raster of the height field's samples.
bool writeMtdAndHdr(const osg::HeightField& hf, const std::string& base) {
    const std::vector<std::string> hdr = {"ENVI",
                                          "samples = " + std::to_string(hf.getNumColumns()),
                                          "lines = " + std::to_string(hf.getNumRows()),
                                          "bands = 1",
                                          "header offset = 0",
                                          "file type = ENVI Standard",
                                          "data type = 4",
                                          "interleave = bsq",
                                          "byte order = 0"};
    if (!writeLines(base + ".hdr", hdr)) return false;
    const osg::Vec3 origin = hf.getOrigin();
    // The raster's top-left corner: rows * dy above the grid's origin.
    const float top = origin.y() + hf.getNumRows() * hf.getYInterval();
    const std::vector<std::string> mtd = {"Geotiff_Information:",
                                          "\tVersion: 1",
                                          "\tKey_Revision: 1.0",
                                          "\tTagged_Information:",
                                          "\t\tModelTiepointTag (2,3):",
                                          "\t\t\t0      0     0",
                                          "\t\t\t" + format("%.3lf %.3lf 0", origin.x(), top),
                                          "\t\tModelPixelScaleTag (1,3):",
                                          "\t\t\t" + format("%.3lf %.3lf 0", hf.getXInterval(), -hf.getYInterval()),
                                          "\t\tEnd_Of_Tags.",
                                          "\tKeyed_Information:",
                                          "\tEnd_Of_Keys.",
                                          "End_Of_Geotiff."};
    return writeLines(base + ".mtd", mtd);
}

// A grid whose extent came from a file: only positive, finite spacings and a finite origin place its samples.
bool hasUsableExtent(const osg::HeightField& hf) {
    const osg::Vec3 o = hf.getOrigin();
    return std::isfinite(o.x()) && std::isfinite(o.y()) && std::isfinite(o.z()) && std::isfinite(hf.getXInterval()) &&
           std::isfinite(hf.getYInterval()) && hf.getXInterval() > 0 && hf.getYInterval() > 0;
}

// The grid of `file`, or null after one message with the reason.
osg::ref_ptr<osg::HeightField> readGrid(const std::string& file) {
    // The registry itself, as readRefHeightFieldFile would report the failure a second time.
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::ReaderWriter::ReadResult result = registry->readHeightField(file, registry->getOptions());
    osg::ref_ptr<osg::HeightField> hf = result.getHeightField();
    if (!hf) {
        std::cerr << "Error reading file " << file << ": " << result.statusMessage() << std::endl;
        return nullptr;
    }
    if (!hasUsableExtent(*hf)) {
        std::cerr << "Invalid grid extent in file " << file << std::endl;
        return nullptr;
    }
    return hf;
}

// The grid of `file` with its origin printed in WGS84; null after a message.
osg::ref_ptr<osg::HeightField> readGridAndPrintOrigin(const std::string& file) {
    osg::ref_ptr<osg::HeightField> hf = readGrid(file);
    if (!hf) return nullptr;
    const Coords::GaussKr corner(hf->getOrigin().x(), hf->getOrigin().y());
    if (const std::optional<Coords::WGS84> origin = corner.tryToWGS84()) {
        std::printf("Origin: %lf, %lf\n", origin->latit, origin->longit);
    } else {
        std::cerr << "Warning: the grid's origin " << corner.x << ", " << corner.y
                  << " lies outside the Gauss-Krueger projection." << std::endl;
    }
    return hf;
}

using Args = std::vector<std::string>;

int wgs2gkr(const Args& a) {
    const std::optional<Coords::GaussKr> p = gaussKrArguments(a[0], a[1]);
    if (!p) return statusBadArgument;
    std::printf("%.2lf %.2lf\n", p->x, p->y);
    return 0;
}

int gkr2wgs(const Args& a) {
    constexpr const char* metres = "a finite number of metres";
    double x = 0, y = 0;
    if (!numberArgument(a[0], "x", metres, x) || !numberArgument(a[1], "y", metres, y)) return statusBadArgument;
    const std::optional<Coords::WGS84> p = Coords::GaussKr(x, y).tryToWGS84();
    if (!p)
        return fail(statusBadArgument,
                    "The point at x " + a[0] + ", y " + a[1] + " lies outside the Gauss-Krueger projection.");
    std::printf("%.8lf %.8lf\n", p->latit, p->longit);
    return 0;
}

int findbbox(const Args& a) {
    File f = myfopen(a[0], "rb");
    if (!f) return statusFile;
    float minx = 1e30f, miny = 1e30f, maxx = -1e30f, maxy = -1e30f;
    float x, y, z;
    bool found = false;
    PointFileReader points(f.get());
    while (points.next(x, y, z)) {
        // min and max would let a NaN reset the box or stick in it.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        found = true;
        minx = std::min(x, minx);
        miny = std::min(y, miny);
        maxx = std::max(x, maxx);
        maxy = std::max(y, maxy);
    }
    if (!finishedReading(points, a[0])) return statusFile;
    // The start values would print as a box turned inside out.
    if (!found) return fail(statusFile, "File " + a[0] + " holds no point with a finite position.");
    std::printf("%f %f %f %f\n", minx, miny, maxx, maxy);
    return 0;
}

int point2raw(const Args& a) {
    if (!outputsSpareInputs({a[3]}, {a[0], a[1]})) return statusFile;
    int status = 0;
    std::unique_ptr<BagOfPoints> bag = BagOfPoints::fromPoints(resolutionArgument(a[2]), a[1], a[0], status);
    return bag ? bag->dumpRaw(a[3]) : status;
}

int getelev(const Args& a) {
    const std::optional<Coords::GaussKr> p = gaussKrArguments(a[4], a[3]);
    if (!p) return statusBadArgument;
    std::printf("gk: %.1lf, %.1lf\n", p->x, p->y);
    int status = 0;
    std::unique_ptr<BagOfPoints> bag = BagOfPoints::fromPoints(resolutionArgument(a[2]), a[1], a[0], status);
    if (!bag) return status;
    const float x = static_cast<float>(p->x), y = static_cast<float>(p->y);
    if (!bag->contains(x, y)) {
        std::cerr << "Point " << x << "," << y << " outside of BBOX!" << std::endl;
        return statusFile;
    }
    std::printf("elev: %.3lf\n", double(bag->getAt(x, y)));
    return 0;
}

// The size of a file in 64 bits, so that files beyond 4 GiB keep theirs; -1 when it has none.
int64_t fileSize(const std::string& file) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(file, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// The whole square root of a non-negative count, or -1 when it has none.
int64_t exactSquareRoot(int64_t count) {
    int64_t n = std::llround(std::sqrt(static_cast<double>(count)));
    while (n > 0 && n * n > count) --n;
    while ((n + 1) * (n + 1) <= count) ++n;
    return n * n == count ? n : -1;
}

// A square grid of 16-bit values becomes raw floats in the same order, converted a chunk at a time so that no
// grid needs to fit in memory.
int bil2float(const Args& a) {
    const ByteOrder order = machineByteOrder();
    if (order == ByteOrder::Unknown)
        return fail(statusByteOrder, "FATAL: this machine appears to be neither little nor big-endian!");
    if (order == ByteOrder::Big) {
        std::cerr << "WARNING: this is a big-endian machine" << std::endl
                  << " and this program isn't tested on those." << std::endl;
    }
    const int64_t size = fileSize(a[0]);
    // A missing input has no size and is refused here too.
    if (size < 0 || size % 2 != 0 || exactSquareRoot(size / 2) < 0)
        return fail(statusBadShortsSize, "File size invalid (must contain a square number of shorts)");
    if (size == 0) return fail(statusBadShortsSize, "File " + a[0] + " is empty: it holds no grid.");
    if (!outputsSpareInputs({a[1]}, {a[0]})) return statusFile;
    File in = myfopen(a[0], "rb");
    if (!in) return statusFile;
    File out(std::fopen(a[1].c_str(), "wb"), std::fclose);
    if (!out) return fail(statusFile, "Error writing to file " + a[1]);
    std::vector<int16_t> shorts(shortsPerChunk);
    std::vector<float> floats(shortsPerChunk);
    for (int64_t left = size / 2; left > 0;) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(left, shortsPerChunk));
        if (std::fread(shorts.data(), sizeof(int16_t), count, in.get()) != count)
            return fail(statusShortRead, "Error reading source file.");
        std::transform(shorts.begin(), shorts.begin() + count, floats.begin(),
                       [&](int16_t v) { return toFloat(v, order == ByteOrder::Big); });
        if (std::fwrite(floats.data(), sizeof(float), count, out.get()) != count)
            return fail(statusFile, "Error writing to file " + a[1]);
        left -= static_cast<int64_t>(count);
    }
    if (std::fflush(out.get()) != 0) return fail(statusFile, "Error writing to file " + a[1]);
    return 0;
}

int grd2bil(const Args& a) {
    if (!outputsSpareInputs({a[1] + ".hdr", a[1] + ".mtd", a[1] + ".bil"}, {a[0]})) return statusFile;
    osg::ref_ptr<osg::HeightField> hf = readGridAndPrintOrigin(a[0]);
    if (!hf || !writeMtdAndHdr(*hf, a[1])) return statusFile;
    const std::string bil = a[1] + ".bil";
    File f(std::fopen(bil.c_str(), "wb"), std::fclose);
    const int columns = hf->getNumColumns();
    std::vector<float> line(columns);
    bool ok = bool(f);
    for (int row = hf->getNumRows() - 1; ok && row >= 0; --row) {
        for (int col = 0; col < columns; ++col) {
            const float h = hf->getHeight(col, row);
            line[col] = std::fabs(h) > noDataAbove ? std::numeric_limits<float>::quiet_NaN() : h;
        }
        ok = std::fwrite(line.data(), sizeof(float), line.size(), f.get()) == line.size();
    }
    if (!ok || std::fflush(f.get()) != 0) return fail(statusFile, "Error writing to file " + bil);
    return 0;
}

unsigned char overlayAlpha(float h) {
    if (isNoData(h)) return 0;
    return static_cast<unsigned char>(
        std::clamp(std::lround(h * overlayAlphaPerMetre + overlayAlphaAtZero), overlayAlphaMin, overlayAlphaMax));
}

int grd2tiff(const Args& a) {
    if (!outputsSpareInputs({a[1] + ".hdr", a[1] + ".mtd", a[1] + ".tiff"}, {a[0]})) return statusFile;
    osg::ref_ptr<osg::HeightField> hf = readGridAndPrintOrigin(a[0]);
    if (!hf || !writeMtdAndHdr(*hf, a[1])) return statusFile;
    const int columns = hf->getNumColumns(), rows = hf->getNumRows();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(columns, rows, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            unsigned char* pixel = image->data(col, row);
            pixel[0] = 0;
            pixel[1] = 0;
            pixel[2] = 255;
            pixel[3] = overlayAlpha(hf->getHeight(col, row));
        }
    }
    const std::string tiff = a[1] + ".tiff";
    if (!osgDB::writeImageFile(*image, tiff)) return fail(statusFile, "Error writing to file " + tiff);
    return 0;
}

int bil2grd(const Args& a) {
    File info(std::fopen(a[1].c_str(), "r"), std::fclose);
    if (!info) return fail(statusFile, "Error reading file " + a[1]);
    int columns = 0, rows = 0;
    double ox, oy, psx, psy;
    if (std::fscanf(info.get(), "Size is %d, %d\nOrigin = (%lf,%lf)\nPixel Size = (%lf,%lf)", &columns, &rows, &ox, &oy,
                    &psx, &psy) != 6 ||
        columns <= 0 || rows <= 0 || !std::isfinite(ox) || !std::isfinite(oy) || !(psx > 0) || !(psy < 0) ||
        !std::isfinite(psx) || !std::isfinite(psy))
        return fail(statusBadGeoInfo, "Invalid geo info file " + a[1]);
    // Only the Surfer 6 writer takes height fields: its limits are known before gigabytes are read.
    if (!ReaderWriterGrd6().acceptsExtension(osgDB::getLowerCaseFileExtension(a[2])))
        return fail(statusFile, "Error writing to file " + a[2] + ": grids are written as Surfer 6 grids (.grd) only");
    if (columns > Grd6Header::maxCount || rows > Grd6Header::maxCount)
        return fail(statusFile, "Error writing to file " + a[2] + ": a GRD file cannot hold a grid of " +
                                    std::to_string(columns) + " x " + std::to_string(rows) + " (at most " +
                                    std::to_string(Grd6Header::maxCount) + " columns and rows)");
    if (!outputsSpareInputs({a[2]}, {a[0], a[1]})) return statusFile;

    File raster = myfopen(a[0], "rb");
    if (!raster) return statusFile;
    // The sizes come from a text file: the raster must really hold them before anything is allocated.
    const int64_t samples = int64_t(columns) * rows;  // below 2^62
    if (std::fseek(raster.get(), 0, SEEK_END) != 0 || std::ftell(raster.get()) / int64_t(sizeof(float)) < samples ||
        std::fseek(raster.get(), 0, SEEK_SET) != 0)
        return fail(statusFile, "Error reading file " + a[0]);

    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(columns, rows);
    hf->setOrigin(osg::Vec3(static_cast<float>(ox), static_cast<float>(oy + rows * psy), 0));
    hf->setXInterval(static_cast<float>(psx));
    hf->setYInterval(static_cast<float>(-psy));
    std::vector<float> line(columns);
    for (int row = rows - 1; row >= 0; --row) {
        if (std::fread(line.data(), sizeof(float), line.size(), raster.get()) != line.size())
            return fail(statusFile, "Error reading file " + a[0]);
        for (int col = 0; col < columns; ++col) hf->setHeight(col, row, line[col]);
    }
    if (!osgDB::writeHeightFieldFile(*hf, a[2])) return fail(statusFile, "Error writing to file " + a[2]);
    return 0;
}

int grd2ive(const Args& a) {
    osg::Vec4 colour = surfaceColour;
    colour.a() = defaultSurfaceAlpha;
    if (a.size() > 2) {
        double alpha = 0;
        // clamp passes NaN through, and no opacity follows from an infinity.
        if (!numberArgument(a[2], "alpha", "0 to 1", alpha)) return statusBadArgument;
        colour.a() = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    }
    if (!outputsSpareInputs({a[1]}, {a[0]})) return statusFile;
    osg::ref_ptr<osg::HeightField> hf = readGrid(a[0]);
    if (!hf) return statusSurfaceInput;
    osg::ref_ptr<osg::Node> surface =
        osgCreateTransparentSurface(hf.get(), false, colour, std::numeric_limits<float>::quiet_NaN(), nullptr);
    if (!osgDB::writeNodeFile(*surface, a[1])) return fail(statusFile, "Error writing to file " + a[1]);
    return 0;
}

struct Command {
    const char* name;
    size_t arguments;  // at least
    const char* usage;
    int (*run)(const Args&);
};

const Command commands[] = {
    {"wgs2gkr", 2, "latitude longitude", wgs2gkr},
    {"gkr2wgs", 2, "x y", gkr2wgs},
    {"findbbox", 1, "pointfile", findbbox},
    {"point2raw", 4, "pointfile bboxfile res outfile", point2raw},
    {"getelev", 5, "pointfile bboxfile res longitude latitude", getelev},
    {"bil2float", 2, "infile outfile", bil2float},
    {"grd2bil", 2, "ingrid outbase", grd2bil},
    {"grd2tiff", 2, "ingrid outbase", grd2tiff},
    {"bil2grd", 3, "inraster geoinfofile outgrid", bil2grd},
    {"grd2ive", 2, "ingrid outfile [alpha]", grd2ive},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail(statusMissingCommand, "Missing command.");
    const Args args(argv + 2, argv + argc);
    for (const Command& command : commands) {
        if (std::strcmp(argv[1], command.name) != 0) continue;
        if (args.size() < command.arguments)
            return fail(statusMissingCommand,
                        std::string("Usage: omviwind-reproject ") + command.name + " " + command.usage);
        return command.run(args);
    }
    return fail(statusInvalidCommand, "Invalid command.");
}
