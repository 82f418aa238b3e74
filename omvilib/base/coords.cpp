#include "omvilib/base/coords.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "proj4/cs2cs.h"

namespace Coords {

namespace {
constexpr char firstLetter = 'A';
constexpr char lastLetter = 'L';
constexpr int firstBand = 19;
constexpr int lastBand = 30;
constexpr int firstSheet = 1;
constexpr int lastSheet = 50;
// One letter spans 10 sheet columns, one band 5 sheet rows; the sheets of a block are numbered from the north-west.
constexpr int columnsPerLetter = 10;
constexpr int rowsPerBand = 5;
constexpr int northWestSheet = 41;
constexpr double pixelsPerMetre = 1 / OrtoPhoto5::pixelSize;
constexpr double gridPixelsX = double(lastLetter - firstLetter + 1) * columnsPerLetter * OrtoPhoto5::sheetW;
constexpr double gridPixelsY = double(lastBand - firstBand + 1) * rowsPerBand * OrtoPhoto5::sheetH;

bool isFinite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }
}  // namespace

WGS84 GaussKr::toWGS84() const {
    WGS84 w(0, 0);
    Cs2cs::gaussKrSloTowgs84(x, y, w.longit, w.latit);
    return w;
}

std::optional<WGS84> GaussKr::tryToWGS84() const {
    WGS84 w(0, 0);
    if (!isFinite(x, y) || !Cs2cs::gaussKrSloTowgs84(x, y, w.longit, w.latit) || !isFinite(w.longit, w.latit))
        return std::nullopt;
    return w;
}

WGS84::WGS84(const GaussKr& p) : WGS84(p.toWGS84()) {}

GaussKr WGS84::toGaussKr() const {
    GaussKr g(0, 0);
    Cs2cs::wgs84ToGaussKrSlo(longit, latit, g.x, g.y);
    return g;
}

std::optional<GaussKr> WGS84::tryToGaussKr() const {
    GaussKr g(0, 0);
    if (!isFinite(longit, latit) || !Cs2cs::wgs84ToGaussKrSlo(longit, latit, g.x, g.y) || !isFinite(g.x, g.y))
        return std::nullopt;
    return g;
}

const OrtoPhoto5 OrtoPhoto5::reference("A1941", 0, sheetH - 1);

bool OrtoPhoto5::isSheetValid(const char* sheetName) {
    if (!sheetName || std::strlen(sheetName) != sheetNameLen) return false;
    if (sheetName[0] < firstLetter || sheetName[0] > lastLetter) return false;
    // Each pair reads as "%d" would: a blank or sign may lead and reading stops at a non-digit.
    const char pairs[] = {sheetName[1], sheetName[2], ' ', sheetName[3], sheetName[4], '\0'};
    int band = 0, number = 0;
    if (std::sscanf(pairs, "%d %d", &band, &number) != 2) return false;
    return band >= firstBand && band <= lastBand && number >= firstSheet && number <= lastSheet;
}

OrtoPhoto5::OrtoPhoto5(const char* sheetName, int u, int v) : sheet(), u(u), v(v) {
    assert(isSheetValid(sheetName));
    std::memcpy(sheet, sheetName, sheetNameLen);
}

OrtoPhoto5::OrtoPhoto5(const GaussKr& p) : sheet(), u(0), v(0) {
    const double dx = (p.x - GaussKr::reference.x) * pixelsPerMetre;
    const double dy = (p.y - GaussKr::reference.y) * pixelsPerMetre;
    // Offsets truncate toward zero, so up to one pixel west or south of the origin still lies on the grid.
    if (!(dx > -1 && dx < gridPixelsX && dy > -1 && dy < gridPixelsY)) return;
    const int px = static_cast<int>(dx);
    const int py = static_cast<int>(dy);
    const int col = px / sheetW;
    const int row = py / sheetH;
    u = px % sheetW;
    v = sheetH - 1 - py % sheetH;
    // The bounds above keep every field at its width; the wider buffer only spares the compiler's doubt.
    char name[16];
    std::snprintf(name, sizeof(name), "%c%02d%02d", firstLetter + col / columnsPerLetter, firstBand + row / rowsPerBand,
                  northWestSheet + col % columnsPerLetter - columnsPerLetter * (row % rowsPerBand));
    std::memcpy(sheet, name, sheetNameLen);
    assert(isSheetValid(sheet));
}

}  // namespace Coords
