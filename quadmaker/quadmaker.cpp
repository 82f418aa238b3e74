// quadmaker: cuts a text file of scanned terrain points (x y height, Gauss-Krueger metres) into ".quad" height
// tiles, a coarse ".quad" model of the whole area and the grid description pointbase.xy.

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "omvilib/base/samefile.h"
#include "omvilib/base/xputils.h"
#include "omvilib/formats/pointfile.h"

namespace {

// Exit statuses. Wrong arguments and input that cannot be gridded share the first.
constexpr int exitBadInput = -1;
constexpr int exitNanIsANumber = -123;
constexpr int exitCreateQuad = -4;
constexpr int exitWriteQuad = -3;
constexpr int exitCreateCoarse = -5;
constexpr int exitWriteCoarse = -2;

constexpr size_t maxWrite = 100;      // the most tile files kept open at once
constexpr int progressEvery = 10000;  // points between progress lines
constexpr float boundStart = 1e30f;   // start of the bounding rectangle
constexpr double metresPerKm = 1000.0;
constexpr size_t copyChunk = 1 << 20;  // bytes copied at once from a pipe
// Tile corners and sizes go into 32-bit header fields.
constexpr double coordLimit = 2147483647.0;
// Largest grid, tile or coarse body held in memory (4 GiB of floats).
constexpr int64_t maxCells = int64_t(1) << 30;
// Header limits of the tile readers, and the length that a resolution counts samples over.
constexpr int64_t maxHeaderSize = 10000000;
constexpr int64_t resolutionSpan = 1000;

float quadSize = -1.0f;
std::string destDir;
std::string sourceName;
float xunit = 100.0f;
float yunit = 100.0f;
int coarseFac = 1;
float startX = 0.0f;
float startY = 0.0f;
float endX = 1000000.0f;
float endY = 1000000.0f;

struct Vector2 {
    double x, y;
};

// The open-file cache, newest first; the two lists are kept in step.
std::list<FILE*> fWrite;
std::list<Vector2> locations;

const char* const usageText =
    "Usage: quadmaker <quad-size> <dest-dir> <source-file> <unit> <coarse-fac> [<startx> <starty> <endx> "
    "<endy>]\n"
    "\n"
    "  quad-size - size of the quad that goes into one file (in metres)\n"
    "  dest-dir - destination directory for quad files\n"
    "  source-file - file containing original scanned points\n"
    "  unit - point grid resolution (in metres)\n"
    "  coarse-fac - the factor by which the resolution should be reduced for the coarse model\n"
    "  startx, starty, endx, endy - reference frame for beginning and end of coordinates (in metres, Gauss-Krueger "
    "coordinates)\n"
    "\n";

void usage() { fputs(usageText, stderr); }

bool isWhole(double v) { return v == std::floor(v); }

// A unit that does not divide a kilometre into whole cells cannot be written in the tiles' header, whose
// resolution counts samples per kilometre: their data would lie elsewhere than the header says. The same holds for
// the coarse model's unit.
bool dividesKm(double unit) { return isWhole(metresPerKm / unit); }

double coarseUnit() { return double(coarseFac) * xunit; }

// The coarse factors whose coarse unit divides a kilometre with the unit given, e.g. "1, 2, 5 or 10".
std::string workingCoarseFactors() {
    std::string list;
    const int most = static_cast<int>(metresPerKm / xunit);
    for (int factor = 1; factor <= most; ++factor) {
        if (!dividesKm(double(factor) * xunit)) continue;
        if (!list.empty()) list += factor == most ? " or " : ", ";
        list += std::to_string(factor);
    }
    return list;
}

// Tiles hold whole coarse cells and begin on whole metres, which their header's integers count; the coarse
// model, whose edge is a number of tiles, then agrees with its header too.
bool quadSizeFitsUnits() {
    return isWhole(quadSize) && isWhole(double(quadSize) / coarseUnit()) && quadSize < maxHeaderSize;
}

// The smallest quad size that fits the coarse unit: the first whole number of metres among its multiples.
double smallestQuadSize() {
    double size = coarseUnit();
    while (!isWhole(size)) size += coarseUnit();
    return size;
}

// False after a message naming what works when the units would put data elsewhere than the headers say.
bool unitsFitHeaders() {
    if (!dividesKm(xunit)) {
        fprintf(stderr,
                "Refusing the unit %g m: it does not divide 1000 m into whole cells, so the tiles' data would not lie "
                "where their header says. Units that work divide 1000 m exactly, for example 1, 2, 2.5, 4, 5, 10, "
                "12.5, 20, 25, 50, 100, 125, 200, 250, 500 or 1000 m.\n",
                double(xunit));
        return false;
    }
    if (!dividesKm(coarseUnit())) {
        fprintf(stderr,
                "Refusing the coarse factor %d: the coarse unit (coarse factor x unit = %g m) does not divide 1000 m "
                "into whole cells, so the coarse model's data would not lie where its header says. Coarse factors "
                "that work with the unit %g m: %s.\n",
                coarseFac, coarseUnit(), double(xunit), workingCoarseFactors().c_str());
        return false;
    }
    if (!quadSizeFitsUnits()) {
        fprintf(stderr,
                "Refusing the quad size %g m: a tile must be a whole number of metres below 10000000 and a whole "
                "multiple of the coarse unit (coarse factor x unit = %g m), so that its corner and heights lie where "
                "its header says. Quad sizes that work are multiples of %g m, such as 1000 m.\n",
                double(quadSize), coarseUnit(), smallestQuadSize());
        return false;
    }
    return true;
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The point file is read twice; a pipe cannot be rewound, so its bytes are first copied into a temporary file.
// Null after a message.
File openPoints(const std::string& name) {
    File f(fopen(name.c_str(), "rb"), fclose);
    if (!f) {
        printf("Failed opening file %s for reading: %s.\n", name.c_str(), strerror(errno));
        return f;
    }
    struct stat st;
    if (fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) return f;
    File copy(tmpfile(), fclose);
    std::vector<char> chunk(copyChunk);
    bool ok = bool(copy);
    size_t got = 0;
    while (ok && (got = fread(chunk.data(), 1, chunk.size(), f.get())) > 0)
        ok = fwrite(chunk.data(), 1, got, copy.get()) == got;
    if (ferror(f.get())) {
        fprintf(stderr, "Failed reading file %s.\n", name.c_str());
        return File(nullptr, fclose);
    }
    if (!ok || fflush(copy.get()) != 0 || fseek(copy.get(), 0, SEEK_SET) != 0) {
        fprintf(stderr, "Failed writing a temporary copy of %s: %s.\n", name.c_str(), strerror(errno));
        return File(nullptr, fclose);
    }
    return copy;
}

// The whole text as a finite number; "1000m" is refused rather than read as 1000.
bool parseFloat(const char* text, float& value) {
    char* end = nullptr;
    value = strtof(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

bool parseInt(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool argumentsInLimits() {
    return xunit >= 1.0f && quadSize >= xunit && quadSize < coordLimit && coarseFac >= 1 &&
           std::fabs(startX) < coordLimit && std::fabs(startY) < coordLimit && std::fabs(endX) < coordLimit &&
           std::fabs(endY) < coordLimit;
}

// Samples a side of a tile file as its header describes them, or -1 for a header the readers refuse.
int64_t headerSamples(int64_t size, int64_t resol) {
    if (size <= 0 || size >= maxHeaderSize || resol <= 0 || size * resol > INT32_MAX ||
        (size * resol) % resolutionSpan != 0)
        return -1;
    return size * resol / resolutionSpan + 1;
}

// The coarse model's edge is a whole number of tiles, so its header describes its body unless the area is too
// wide for the header's limits; false after a message then.
bool coarseHeaderFits(double edge) {
    const int64_t resol = static_cast<int64_t>(metresPerKm / coarseUnit());
    if (headerSamples(static_cast<int64_t>(edge), resol) == static_cast<int64_t>(edge / coarseUnit()) + 1) return true;
    fprintf(stderr, "Refusing the coarse model of %.0f m: a tile header cannot describe an area this wide.\n", edge);
    return false;
}

// The source file would be emptied by writing over it (the same name, or a link to it); true after a message.
bool overwritesSource(const std::string& name) {
    if (!isSameFile(name, sourceName)) return false;
    fprintf(stderr, "Refusing to write %s over the source file %s.\n", name.c_str(), sourceName.c_str());
    return true;
}

// Set when pointbase.xy opened but could not be written in full (a full disk): the run must not report success.
bool pointBaseBroken = false;

bool savePointBase() {
    const std::string name = destDir + "pointbase.xy";
    if (overwritesSource(name)) {
        pointBaseBroken = true;
        return false;
    }
    FILE* f = fopen(name.c_str(), "w");
    if (!f) {
        printf("\nFailed opening pointbase.xy file for writing!\n");
        return false;
    }
    bool ok = true;
    for (double v : {double(quadSize), double(xunit), double(startX), double(startY), double(endX), double(endY)})
        ok = fprintf(f, "%lf\n", v) > 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        pointBaseBroken = true;
        return false;
    }
    printf("\n*** Saving settings into pointbase.xy:\n");
    printf("quadSize=%lf\n", double(quadSize));
    printf("xunit=%lf\n", double(xunit));
    return true;
}

// Closes the oldest cached file; false when its buffered bytes could not be written.
bool closeOldest() {
    const bool ok = fclose(fWrite.back()) == 0;
    fWrite.pop_back();
    locations.pop_back();
    return ok;
}

// Creates (or empties) a tile or coarse file, writes its header and puts it at the front of the cache.
// Sets evictFailed when closing the file pushed out of the cache failed.
bool openFile(int locX, int locY, int qsize, float res, const char* mode, bool& evictFailed) {
    const int pointsPerKm = static_cast<int>(metresPerKm / res);
    const std::string name = destDir + "q-" + std::to_string(qsize) + "-" + std::to_string(pointsPerKm) + "-" +
                             std::to_string(locX) + "-" + std::to_string(locY) + ".quad";
    if (overwritesSource(name)) return false;
    FILE* f = fopen(name.c_str(), mode);
    if (!f) {
        printf("\nFailed opening file '%s' for writing!\n", name.c_str());
        return false;
    }
    const int32_t header[4] = {qsize, pointsPerKm, locX, locY};
    if (fwrite(header, sizeof header, 1, f) != 1) {
        fclose(f);
        printf("\nFailed opening file '%s' for writing!\n", name.c_str());
        return false;
    }
    fWrite.push_front(f);
    locations.push_front({double(locX), double(locY)});
    evictFailed = false;
    if (fWrite.size() > maxWrite) evictFailed = !closeOldest();
    return true;
}

// Closes every cached file, newest first; false when one of them could not be written.
bool closeAll() {
    bool ok = true;
    while (!fWrite.empty()) {
        ok = fclose(fWrite.front()) == 0 && ok;
        fWrite.pop_front();
        locations.pop_front();
    }
    return ok;
}

int fail(const char* message, int status) {
    fputs(message, stderr);
    closeAll();
    return status;
}

// Progress lines overwrite each other; the next message begins on a line of its own.
void endProgressLine(int64_t count) {
    if (count >= progressEvery) printf("\n");
}

bool tooLarge(const char* what, double a, double b) {
    if (a * b <= double(maxCells)) return false;
    fprintf(stderr, "Refusing the %s of %.0f x %.0f values: too large to allocate.\n", what, a, b);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || (argc >= 7 && argc <= 9)) {
        usage();
        return exitBadInput;
    }
    bool parsed = parseFloat(argv[1], quadSize) && parseFloat(argv[4], xunit) && parseInt(argv[5], coarseFac);
    if (parsed && argc >= 10) {
        parsed = parseFloat(argv[6], startX) && parseFloat(argv[7], startY) && parseFloat(argv[8], endX) &&
                 parseFloat(argv[9], endY);
    }
    yunit = xunit;
    if (!parsed || !argumentsInLimits()) {
        usage();
        return exitBadInput;
    }
    if (!unitsFitHeaders()) return exitBadInput;
    destDir = argv[2];
    if (destDir.empty() || destDir.back() != dirSlash) destDir += dirSlash;

    sourceName = argv[3];
    File source = openPoints(sourceName);
    if (!source) return exitBadInput;

    // First pass: the bounding rectangle of the points.
    PointFileReader scan(source.get());
    float x, y, h;
    bool more = scan.next(x, y, h);
    if (more) printf("Scanning original points dimensions...\n");
    float minx = boundStart, miny = boundStart, maxx = -boundStart, maxy = -boundStart;
    int64_t count = 0;  // scanner files may hold more points than an int counts
    for (; more; more = scan.next(x, y, h)) {
        if (++count % progressEvery == 0) {
            printf("\rPoints scanned: %lld           ", static_cast<long long>(count));
            fflush(stdout);
        }
        // A point without a finite position can neither widen the area nor fall into a cell.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (x < minx) minx = x;
        if (y < miny) miny = y;
        if (x > maxx) maxx = x;
        if (y > maxy) maxy = y;
    }
    endProgressLine(count);
    if (scan.readError()) {
        fprintf(stderr, "Failed reading file %s.\n", sourceName.c_str());
        return exitBadInput;
    }
    const std::string skipped = scan.badLinesReport(sourceName);
    if (!skipped.empty()) fprintf(stderr, "%s\n", skipped.c_str());
    if (count == 0) {
        fprintf(stderr, "No point could be read from file %s.\n", sourceName.c_str());
        return exitBadInput;
    }
    printf("minX %lf minY %lf maxX %lf maxY %lf\n", double(minx), double(miny), double(maxx), double(maxy));

    // The window: its start snaps down to a tile corner, its end up to a whole number of tiles.
    startX = std::max(startX, minx);
    startY = std::max(startY, miny);
    const float ex = std::min(maxx, endX);
    const float ey = std::min(maxy, endY);
    startX = quadSize * std::floor(startX / quadSize);
    startY = quadSize * std::floor(startY / quadSize);
    endX = startX + quadSize * std::ceil((ex - startX) / quadSize);
    endY = startY + quadSize * std::ceil((ey - startY) / quadSize);
    printf("SX %lf SY %lf EX %lf EY %lf\n", double(startX), double(startY), double(endX), double(endY));

    if (!(endX > startX) || !(endY > startY)) {
        fprintf(stderr, "The window holds no grid cell: no point lies between its start and its end.\n");
        return exitBadInput;
    }
    if (!(std::fabs(startX) < coordLimit && std::fabs(startY) < coordLimit && std::fabs(endX) < coordLimit &&
          std::fabs(endY) < coordLimit)) {
        fprintf(stderr, "The window lies beyond the range of tile corners.\n");
        return exitBadInput;
    }

    // Grid size: a window that is a whole number of cells gets a node on its closing edge. The test is made with
    // the unit itself, so that units of a fraction of a metre (12.5 m) keep that node too.
    const double wX = std::ceil(double(endX - startX));
    const double wY = std::ceil(double(endY - startY));
    const double numXd = std::ceil(float(wX) / xunit) + (std::fmod(wX, double(xunit)) == 0 ? 1 : 0);
    const double numYd = std::ceil(float(wY) / yunit) + (std::fmod(wY, double(yunit)) == 0 ? 1 : 0);
    const int p = static_cast<int>(quadSize / xunit);
    const double coarseSide = std::floor(std::max(wX, wY) / xunit / coarseFac) + 1;
    if (tooLarge("grid", numXd, numYd) || tooLarge("tile", p + 1.0, p + 1.0) ||
        tooLarge("coarse model", coarseSide, coarseSide) || !coarseHeaderFits(std::max(endX - startX, endY - startY)))
        return exitBadInput;
    const int numX = static_cast<int>(numXd);
    const int numY = static_cast<int>(numYd);

    if (!savePointBase() && pointBaseBroken) {
        fprintf(stderr, "Failed to write pointbase.xy.\n");
        return exitBadInput;
    }

    // NaN marks empty cells, so it must really not compare equal to itself.
    volatile float zero = endX - endX;
    const float nan = zero / zero;
    if (nan == nan) {
        printf("It seems NaN is a number... Aborting!\n");
        return exitNanIsANumber;
    }
    printf("NaN is really not a number!\n");

    printf("Allocating %d lines of %d floats...\n", numX, numY);
    std::vector<float> lines;
    try {
        lines.assign(size_t(numX) * size_t(numY), nan);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "Refusing the grid of %d x %d values: too large to allocate.\n", numX, numY);
        return exitBadInput;
    }
    auto cell = [&](int k, int m) -> float& { return lines[size_t(k) * size_t(numY) + size_t(m)]; };

    // Second pass: the first point of a cell gives the cell its height.
    if (fseek(source.get(), 0, SEEK_SET) != 0) {
        fprintf(stderr, "Failed rewinding file %s: %s.\n", sourceName.c_str(), strerror(errno));
        return exitBadInput;
    }
    PointFileReader second(source.get());
    const int64_t scanned = count;
    count = 0;
    while (second.next(x, y, h)) {
        if (++count % progressEvery == 0) {
            printf("\rPoints read: %lld           ", static_cast<long long>(count));
            fflush(stdout);
        }
        // Checked before truncation, so points just left of or below the window are skipped too.
        const float fk = (x - startX) / xunit;
        const float fm = (y - startY) / yunit;
        if (!(fk >= 0 && fk < numX && fm >= 0 && fm < numY)) continue;
        // A height that is not finite is no data, like NaN: the cell stays free for a later point.
        float& c = cell(static_cast<int>(fk), static_cast<int>(fm));
        if (std::isnan(c) && std::isfinite(h)) c = h;
    }
    endProgressLine(count);
    if (second.readError()) {
        fprintf(stderr, "Failed reading file %s.\n", sourceName.c_str());
        return exitBadInput;
    }
    if (count != scanned) {
        fprintf(stderr, "File %s changed while it was read: %lld points at first, %lld the second time.\n",
                sourceName.c_str(), static_cast<long long>(scanned), static_cast<long long>(count));
        return exitBadInput;
    }

    // Tiles, whose edge samples repeat their neighbour's.
    const int quadsX = (numX + p - 1) / p;
    const int quadsY = (numY + p - 1) / p;
    const float xquadoffset = std::floor(startX / quadSize);
    const float yquadoffset = std::floor(startY / quadSize);
    const int tileSize = static_cast<int>(quadSize);
    auto findFile = [](int cx, int cy) -> FILE* {
        auto loc = locations.begin();
        for (FILE* f : fWrite) {
            if (static_cast<int>(loc->x) == cx && static_cast<int>(loc->y) == cy) return f;
            ++loc;
        }
        return nullptr;
    };
    std::vector<float> tile(size_t(p + 1) * size_t(p + 1));
    int files = 0, nanfiles = 0;
    for (int i = 0; i < quadsX; ++i) {
        for (int j = 0; j < quadsY; ++j) {
            const int cx = static_cast<int>((xquadoffset + i) * quadSize);
            const int cy = static_cast<int>((yquadoffset + j) * quadSize);
            FILE* f = findFile(cx, cy);
            if (!f) {
                bool evictFailed = false;
                if (!openFile(cx, cy, tileSize, xunit, "wb", evictFailed))
                    return fail("Failed to create quad file.\n", exitCreateQuad);
                if (evictFailed) return fail("Failed to write quad file.\n", exitWriteQuad);
                f = fWrite.front();
            }
            int innans = 0, outnans = 0;
            size_t v = 0;
            for (int k = i * p; k <= i * p + p; ++k) {
                for (int m = j * p; m <= j * p + p; ++m) {
                    float value = nan;
                    if (k >= numX || m >= numY) {
                        ++outnans;
                    } else {
                        value = cell(k, m);
                        if (std::isnan(value)) ++innans;
                    }
                    tile[v++] = value;
                }
            }
            if (fwrite(tile.data(), sizeof(float), tile.size(), f) != tile.size())
                return fail("Failed to write quad file.\n", exitWriteQuad);
            if (size_t(innans) + size_t(outnans) == tile.size()) {
                fprintf(stderr, "*** WARNING: only NANs (in %d, out %d) in file %d-%d-%d-%d\n", innans, outnans,
                        tileSize, static_cast<int>(xunit), cx, cy);
                ++nanfiles;
            }
            ++files;
        }
    }
    printf("Total files written %d, only nans in %d\n", files, nanfiles);
    printf("%d\n", 0);
    if (!closeAll()) return fail("Failed to write quad file.\n", exitWriteQuad);

    // Coarse model: every coarse-factor-th node of the grid over the whole square area.
    quadSize = std::max(endX - startX, endY - startY);
    const int coarseSize = static_cast<int>(quadSize);
    const float lastNode = coarseSize / xunit;
    std::vector<float> column;
    for (int m = 0; m <= lastNode; m += coarseFac) column.push_back(0);
    bool evictFailed = false;
    if (!openFile(static_cast<int>(startX), static_cast<int>(startY), coarseSize, static_cast<float>(coarseUnit()),
                  "wb", evictFailed))
        return fail("Failed to open coarse model file...\n", exitCreateCoarse);
    FILE* coarse = fWrite.front();
    for (int k = 0; k <= lastNode; k += coarseFac) {
        size_t v = 0;
        for (int m = 0; m <= lastNode; m += coarseFac) column[v++] = (k >= numX || m >= numY) ? nan : cell(k, m);
        if (fwrite(column.data(), sizeof(float), column.size(), coarse) != column.size())
            return fail("Failed to write coarse model.\n", exitWriteCoarse);
    }
    if (!closeAll()) return fail("Failed to write coarse model.\n", exitWriteCoarse);

    lines.clear();
    printf("\n*** Done\n");
    return 0;
}
