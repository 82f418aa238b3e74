/*
 * Converts points between WGS84 longitude/latitude and a transverse Mercator grid by building PROJ
 * objects from a cs2cs-style argument list. initialize splits the words at "+to" into source and
 * target definitions, then creates a private context, both CRSs and one operation, all kept in
 * file-scope pointers that every Cs2cs member reaches only under projMutex. Conversions set up
 * once through ensureInitLocked and then call convert. deInitialize frees everything and clears
 * the flag, so the next call builds it again.
 */
#include "cs2cs.h"

#include <proj.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The parameters in the form of PROJ's cs2cs command line: program name, source system, "+to", target system.
const char* const wgs2GKPars[] = {
    "cs2cs.exe",     "+datum=WGS84", "+proj=longlat",         "+to",         "+proj=tmerc",
    "+lat_0=0",      "+lon_0=15",    "+k=0.999900",           "+x_0=500000", "+y_0=-5000000",
    "+ellps=bessel", "+units=m",     "+towgs84=668,-205,472", "+no_defs"};
constexpr int wgs2GKParCount = sizeof(wgs2GKPars) / sizeof(wgs2GKPars[0]);
// Caps the words kept per list; extra words are dropped after a message.
constexpr size_t maxWordsPerList = 100;

std::mutex projMutex;
PJ_CONTEXT* projContext = nullptr;
PJ* fromProj = nullptr;
PJ* toProj = nullptr;
// The operation from fromProj to toProj, axes in longitude/latitude degrees and easting/northing metres.
PJ* fromToProj = nullptr;

// For example {"proj=tmerc", "k=0.9999"} becomes "+proj=tmerc +k=0.9999 +type=crs". This restores
// the "+" that initialize stripped, and +type=crs makes proj_create build a CRS rather than an
// operation.
std::string definition(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += "+" + w + " ";
    return text + "+type=crs";
}

void reportFailure(const char* which, const std::vector<std::string>& words) {
    std::printf("Using %s definition: ", which);
    for (const std::string& w : words) std::printf("%s ", w.c_str());
    const char* cause = proj_errno_string(proj_context_errno(projContext));
    std::printf("\nprojection initialization failure\ncause: %s\n", cause ? cause : "unknown");
}

void destroy(PJ*& pj) {
    if (pj) proj_destroy(pj);
    pj = nullptr;
}

// The operation goes first, then the CRSs, then the context they were all created in.
void freeProjections() {
    destroy(fromToProj);
    destroy(toProj);
    destroy(fromProj);
    // Destroying our own context also drops the grids and database handles it loaded.
    if (projContext) proj_context_destroy(projContext);
    projContext = nullptr;
}

void initialize(int argc, const char* const* argv) {
    std::vector<std::string> fromWords, toWords;
    std::vector<std::string>* current = &fromWords;
    // Starts at 1 to skip the program name; words without a leading "+" are ignored.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "+to") == 0) {
            current = &toWords;
        } else if (argv[i][0] == '+') {
            if (current->size() < maxWordsPerList)
                current->push_back(argv[i] + 1);
            else
                std::printf("overflowed + argument table\n");
        }
    }

    projContext = proj_context_create();
    if (!projContext) return;
    // A failed conversion is not logged; set-up failures are reported below.
    proj_log_level(projContext, PJ_LOG_NONE);

    fromProj = proj_create(projContext, definition(fromWords).c_str());
    if (!fromProj) {
        reportFailure("from", fromWords);
        return;
    }
    // With no "+to" words, the target is the geodetic CRS of the source.
    toProj = toWords.empty() ? proj_crs_get_geodetic_crs(projContext, fromProj)
                             : proj_create(projContext, definition(toWords).c_str());
    if (!toProj) {
        reportFailure("to", toWords);
        return;
    }
    PJ* op = proj_create_crs_to_crs_from_pj(projContext, fromProj, toProj, nullptr, nullptr);
    if (op) {
        // Normalizing puts longitude first even when a CRS declares latitude first. The
        // unnormalized operation is destroyed right after.
        fromToProj = proj_normalize_for_visualization(projContext, op);
        proj_destroy(op);
    }
    // fromToProj stays null on failure, so convert refuses every finite point until deInitialize.
    if (!fromToProj) reportFailure("to", toWords);
}

// Converts one point in place; only called with projMutex held.
bool convert(double& x, double& y, PJ_DIRECTION direction) {
    // PROJ would turn NaN into infinity; NaN stays NaN, so that callers can tell an invalid input.
    if (std::isnan(x) || std::isnan(y)) {
        x = y = NAN;
        return true;
    }
    // Infinite input is refused before PROJ sees it.
    if (std::isinf(x) || std::isinf(y)) return false;
    if (!fromToProj) return false;
    PJ_COORD c = proj_coord(x, y, 0, 0);
    // PROJ's error number persists across calls, so without the reset an earlier failure would
    // mark this point failed too.
    proj_errno_reset(fromToProj);
    c = proj_trans(fromToProj, direction, c);
    if (proj_errno(fromToProj) != 0 || std::isinf(c.xy.x) || std::isinf(c.xy.y)) return false;
    x = c.xy.x;
    y = c.xy.y;
    return true;
}

}  // namespace

bool Cs2cs::isInitialized = false;

void Cs2cs::ensureInitLocked() {
    if (isInitialized) return;
    // The built-in list maps WGS84 longlat to tmerc on the Bessel ellipsoid with a towgs84 shift.
    initialize(wgs2GKParCount, wgs2GKPars);
    isInitialized = true;
}

void Cs2cs::ensureInit() {
    std::lock_guard<std::mutex> lock(projMutex);
    ensureInitLocked();
}

void Cs2cs::deInitialize() {
    std::lock_guard<std::mutex> lock(projMutex);
    freeProjections();
    isInitialized = false;
}

bool Cs2cs::wgs84ToGaussKrSlo(double lon, double lat, double& x, double& y) {
    std::lock_guard<std::mutex> lock(projMutex);
    ensureInitLocked();
    // convert works on the copies lon and lat, so x and y are written only on success.
    if (!convert(lon, lat, PJ_FWD)) return false;
    x = lon;
    y = lat;
    return true;
}

bool Cs2cs::gaussKrSloTowgs84(double x, double y, double& lon, double& lat) {
    std::lock_guard<std::mutex> lock(projMutex);
    ensureInitLocked();
    if (!convert(x, y, PJ_INV)) return false;
    lon = x;
    lat = y;
    return true;
}
