/*
 * Computes where the sun and moon stand in the sky for a place and time, reads map markers from an
 * XML document, and reads elevation samples from point-grid files. The astronomy turns the time
 * into days since J2000.0, derives a declination and an hour angle, and passes both to toHorizon;
 * none of it touches shared state. The grid readers share the namespace's description variables:
 * getPointBaseData fills them from a directory's pointbase.xy, getQuad reloads them for its
 * factor, and getArea uses whatever was loaded last. Missing samples come back as NaN, not as
 * errors.
 */
#include "omvilib/base/pointdata.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>

#include "omvilib/base/xmlparser.h"
#include "omvilib/base/xputils.h"

namespace Pointdata {

// All zero until a description loads, so a reader run before then sees a zero spacing, which
// samplesPer turns into -1, and the reader returns null.
double quadSize = 0;
double xunit = 0;
double yunit = 0;
double startX = 0;
double startY = 0;
double endX = 0;
double endY = 0;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double j2000 = 2451545.0;
constexpr double degreesPerHour = 15;
constexpr double minutesPerHour = 60;
constexpr double hoursPerDay = 24;

// Low-precision solar coordinates (U.S. Naval Observatory).
constexpr double sunAnomaly0 = 357.529, sunAnomalyRate = 0.98560028;
constexpr double sunLongitude0 = 280.459, sunLongitudeRate = 0.98564736;
constexpr double sunCentre1 = 1.915, sunCentre2 = 0.020;
constexpr double obliquity0 = 23.439, obliquityRate = 0.00000036;

// Low-precision lunar terms.
constexpr double moonLongitude0 = 218.316, moonLongitudeRate = 13.176396;
constexpr double moonAnomaly0 = 134.963, moonAnomalyRate = 13.064993;
constexpr double moonLatitudeArg0 = 93.272, moonLatitudeArgRate = 13.229350;
constexpr double moonCentre = 6.289, moonLatitudeAmplitude = 5.128;
constexpr double moonObliquity = 23.4397;
// Greenwich mean sidereal time in degrees from days since J2000.0.
constexpr double siderealAngle0 = 280.46061837, siderealRate = 360.98564736629;

// The description file of a factor directory holds six numbers; more text than this is not a description.
constexpr std::streamsize maxPointBaseBytes = 4096;
// Largest tile side and window, in samples, that the readers allocate for.
constexpr int64_t maxSamplesPerSide = 4096;
constexpr int64_t maxSamples = maxSamplesPerSide * maxSamplesPerSide;
constexpr int64_t sampleBytes = sizeof(float);
// Bounds an index so that column * globalY plus the row, counted in bytes, stays far inside int64.
constexpr double maxGridIndex = 1e9;
const char* const pointBaseName = "pointbase.xy";
const int probedFactors[] = {8, 4, 2};

double sinDeg(double a) { return std::sin(a * pi / 180); }
double cosDeg(double a) { return std::cos(a * pi / 180); }
double tanDeg(double a) { return std::tan(a * pi / 180); }
double asinDeg(double x) { return std::asin(x) * 180 / pi; }
double atanDeg(double x) { return std::atan(x) * 180 / pi; }
double atan2Deg(double y, double x) { return std::atan2(y, x) * 180 / pi; }

// Azimuth from south (positive west) and altitude of a body at hour angle ha and declination delta, seen at phi.
void toHorizon(double ha, double delta, double phi, double& azimuth, double& altitude) {
    // asin keeps the altitude in -90..90; atan2 gives the azimuth in -180..180, 0 for a body on
    // the meridian south of the zenith.
    altitude = asinDeg(sinDeg(phi) * sinDeg(delta) + cosDeg(phi) * cosDeg(delta) * cosDeg(ha));
    azimuth = atan2Deg(sinDeg(ha), cosDeg(ha) * sinDeg(phi) - tanDeg(delta) * cosDeg(phi));
}

// The calendar fields of rawtime in UTC, in storage of the caller's own.
struct tm utcFields(time_t rawtime) {
    struct tm fields = {};
#ifdef _WIN32
    gmtime_s(&fields, &rawtime);
#else
    gmtime_r(&rawtime, &fields);
#endif
    return fields;
}

std::string factorDir(const std::string& baseDirName, int factor) {
    return baseDirName + std::to_string(factor) + dirSlash;
}

bool fileOpens(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Whole samples per spacing, or -1 when the numbers give no sensible count.
int64_t samplesPer(double metres, double unit) {
    const double n = metres / unit;
    // NaN fails these negated tests too, so a bad unit or span gives -1; 1001 m at 2 m gives
    // 500.5, truncated to 500.
    if (!(unit > 0) || !(n >= 0 && n <= double(maxSamples))) return -1;
    return static_cast<int64_t>(n);
}

std::unique_ptr<float[]> noDataSamples(int64_t count) {
    std::unique_ptr<float[]> samples(new float[count]);
    std::fill(samples.get(), samples.get() + count, NAN);
    return samples;
}

// Reads count samples; those past the end of the file get the no-data marker.
void readSamples(FILE* f, float* into, int64_t count) {
    // fread counts whole samples: a file holding 60 of 100 requested leaves the last 40 NaN.
    const int64_t read = static_cast<int64_t>(std::fread(into, sampleBytes, count, f));
    std::fill(into + read, into + count, NAN);
}

// A grid index from metres, or nothing when it is far outside any grid.
std::optional<int64_t> gridIndex(double metres, double unit) {
    // trunc rounds toward zero: -3 m at a 2 m spacing gives -1, not -2.
    const double index = std::trunc(metres / unit);
    if (!(std::fabs(index) <= maxGridIndex)) return std::nullopt;
    return static_cast<int64_t>(index);
}

}  // namespace

double toJulianDate(time_t rawtime) {
    const struct tm t = utcFields(rawtime);
    const double year = t.tm_year + 1900.0;
    const double month = t.tm_mon + 1.0;
    // Months count from March (a is 1 for January and February, which become months 10 and 11 of
    // the year before), so a leap day falls at the year's end. Example: 2000-01-01 12:00 UTC gives
    // a = 1, y = 6799, m = 10 and 306 + 1 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545, plus (12 -
    // 12) / 24, which is exactly j2000.
    const double a = std::floor((14 - month) / 12);
    const double y = year + 4800 - a;
    const double m = month + 12 * a - 3;
    const double jdn = std::floor((153 * m + 2) / 5) + t.tm_mday + 365 * y + std::floor(y / 4) - std::floor(y / 100) +
                       std::floor(y / 400) - 32045;
    return jdn + (t.tm_hour - 12 + t.tm_min / minutesPerHour) / hoursPerDay;
}

void FeatureInfo::getSunPosition(const Coords::GaussKr& place, time_t when, double& azimuth, double& altitude) {
    const Coords::WGS84 w = place.toWGS84();
    const struct tm t = utcFields(when);
    const double d = toJulianDate(when) - j2000;

    const double g = sunAnomaly0 + sunAnomalyRate * d;
    const double q = sunLongitude0 + sunLongitudeRate * d;
    double l = q + sunCentre1 * sinDeg(g) + sunCentre2 * sinDeg(2 * g);
    l -= 360 * std::floor(l / 360);
    const double e = obliquity0 - obliquityRate * d;

    const double ra = atanDeg(cosDeg(e) * sinDeg(l) / cosDeg(l));
    const double delta = asinDeg(sinDeg(e) * sinDeg(l));
    // atan above folded ra into -90..90; this moves it into l's quadrant: l = 100 gives ra of
    // about -79.1, then -79.1 + 90 + 90 = 100.9.
    const double alpha = ra + 90 * std::floor(l / 90) - 90 * std::floor(ra / 90);
    // Hour angle: 15 degrees per UTC hour plus 180, so at 12:00 UTC on the Greenwich meridian it
    // is 360, due south, when l equals alpha; the longitude then shifts it. toHorizon uses only
    // sines and cosines, so no reduction mod 360 is needed.
    const double ha = degreesPerHour * (t.tm_hour + t.tm_min / minutesPerHour) + (l - alpha + 180) + w.longit;
    toHorizon(ha, delta, w.latit, azimuth, altitude);
}

void FeatureInfo::getMoonPosition(const Coords::GaussKr& place, time_t when, double& azimuth, double& altitude) {
    const Coords::WGS84 w = place.toWGS84();
    const double d = toJulianDate(when) - j2000;

    const double meanLongitude = moonLongitude0 + moonLongitudeRate * d;
    const double meanAnomaly = moonAnomaly0 + moonAnomalyRate * d;
    const double latitudeArg = moonLatitudeArg0 + moonLatitudeArgRate * d;
    const double lambda = meanLongitude + moonCentre * sinDeg(meanAnomaly);
    const double beta = moonLatitudeAmplitude * sinDeg(latitudeArg);

    // Ecliptic latitude beta and longitude lambda go to equatorial coordinates with a fixed
    // obliquity; atan2 keeps ra in its true quadrant, with no correction step as in the sun's
    // path.
    const double delta =
        asinDeg(sinDeg(beta) * cosDeg(moonObliquity) + cosDeg(beta) * sinDeg(moonObliquity) * sinDeg(lambda));
    const double ra =
        atan2Deg(sinDeg(lambda) * cosDeg(moonObliquity) - tanDeg(beta) * sinDeg(moonObliquity), cosDeg(lambda));
    // Local hour angle: the Greenwich sidereal angle, with d carrying the time of day, plus the
    // longitude minus the right ascension.
    const double ha = siderealAngle0 + siderealRate * d + w.longit - ra;
    toHorizon(ha, delta, w.latit, azimuth, altitude);
}

int FeatureInfo::getMarkerPositions(const std::string& url, std::vector<osg::Vec3d>& list,
                                    std::vector<std::string>& list_labels) {
    XmlParser parser;
    if (!parser.parse(url)) return -1;
    // Each marker's attributes come from its own element, so a marker lacking one cannot shift the others.
    list_labels.clear();
    // Positions collect here and reach list only when at least one marker qualifies, so a result
    // of -1 leaves list as it was; list_labels, though, is already cleared by then.
    std::vector<osg::Vec3d> found;
    for (xmlNodePtr marker : parser.getElements("marker")) {
        const std::optional<std::string> lng = XmlParser::getAttr(marker, "lng");
        if (!lng) continue;
        const std::optional<std::string> lat = XmlParser::getAttr(marker, "lat");
        const float longit = static_cast<float>(parseDoubleC(lng->c_str()));
        const float latit = lat ? static_cast<float>(parseDoubleC(lat->c_str())) : NAN;
        const Coords::GaussKr g = Coords::WGS84(longit, latit).toGaussKr();
        found.emplace_back(g.x, g.y, 0);
        // Labels go in step with found, so label i belongs to the i-th position appended; a
        // missing label becomes an empty string.
        list_labels.push_back(XmlParser::getAttr(marker, "label").value_or(""));
    }
    if (found.empty()) return -1;
    list.insert(list.end(), found.begin(), found.end());
    return static_cast<int>(found.size());
}

bool Elevations::getPointBaseData(const std::string& dirName) {
    const std::string path = dirName + pointBaseName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logMessage(LOG_ERROR, "Failed opening '%s'!\n", path.c_str());
        return false;
    }
    // Reads at most 4096 bytes and ignores the rest; the string is cut to the bytes actually read,
    // and c_str still ends them with a NUL.
    std::string text(maxPointBaseBytes, '\0');
    in.read(&text[0], maxPointBaseBytes);
    text.resize(static_cast<size_t>(in.gcount()));

    // Filled in this order; at the first text that gives no number the loop stops, so earlier
    // fields take new values and later ones keep their old ones.
    double* const fields[] = {&quadSize, &xunit, &startX, &startY, &endX, &endY};
    const char* next = text.c_str();
    for (double* field : fields) {
        const char* end = nullptr;
        const double value = parseDoubleC(next, &end);
        if (end == next) break;
        *field = value;
        next = end;
    }
    // Copied even when xunit kept its old value; a file that opens counts as success whatever it
    // held.
    yunit = xunit;
    return true;
}

int Elevations::getQuadSize(const std::string& dirName) {
    const std::string dir = factorDir(dirName, 1);
    if (!getPointBaseData(dir)) return -1;
    // Checked before the conversion, which is undefined for values outside int (inf, NaN, 1e30).
    if (!(quadSize >= INT_MIN && quadSize <= INT_MAX)) {
        logMessage(LOG_ERROR, "Invalid quad size in '%s%s'.", dir.c_str(), pointBaseName);
        return -1;
    }
    return static_cast<int>(quadSize);
}

double Elevations::getMaxResolution(const std::string& dirName) {
    if (!getPointBaseData(factorDir(dirName, 1))) return -1.0;
    return xunit;
}

int Elevations::getMinResolution(const std::string& dirName) {
    for (int factor : probedFactors)
        if (fileOpens(factorDir(dirName, factor) + pointBaseName)) return factor;
    return 1;
}

std::unique_ptr<float[]> Elevations::getQuad(int u, int v, const std::string& baseDirName, int resolutionFactor) {
    const std::string dir = factorDir(baseDirName, resolutionFactor);
    // If the description does not open, the one loaded last stays, and the n check below judges
    // that instead.
    getPointBaseData(dir);
    // Example: quadSize 1000 and xunit 2 give n = 500, so 250,000 samples or 1,000,000 bytes.
    const int64_t n = samplesPer(quadSize, xunit);
    if (n < 0 || n > maxSamplesPerSide) {
        logMessage(LOG_ERROR, "Invalid point grid description in '%s'\n", dir.c_str());
        return nullptr;
    }
    const std::string path = dir + "pointquad_" + std::to_string(u) + "_" + std::to_string(v) + ".xyz";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        logMessage(LOG_ERROR, "Failed opening map file '%s'\n", path.c_str());
        return nullptr;
    }
    std::unique_ptr<float[]> samples(new float[n * n]);
    readSamples(f, samples.get(), n * n);
    std::fclose(f);
    return samples;
}

std::unique_ptr<float[]> Elevations::getArea(const Point& ref, int width, int height, FILE* f) {
    const int64_t numX = samplesPer(width, xunit);
    const int64_t numY = samplesPer(height, yunit);
    const int64_t globalY = samplesPer(endY - startY, yunit);
    // Uses the description as last loaded; the product check keeps the window within maxSamples.
    if (!f || numX < 0 || numY < 0 || globalY < 0 || numX * numY > maxSamples) {
        logMessage(LOG_ERROR, "Invalid point grid area %d x %d\n", width, height);
        return nullptr;
    }
    const std::optional<int64_t> column0 = gridIndex(ref.x - startX, xunit);
    const std::optional<int64_t> row0 = gridIndex(ref.y - startY, yunit);
    std::unique_ptr<float[]> samples = noDataSamples(numX * numY);
    if (!column0 || !row0) return samples;
    // Each column's samples lie one after another along y in the file; rows outside the grid are not read.
    const int64_t firstRow = std::max<int64_t>(0, -*row0);
    // Example: row0 = -3, numY = 10 and globalY = 100 give firstRow 3 and endRow 10, so window
    // rows 3..9 come from file rows 0..6.
    const int64_t endRow = std::min<int64_t>(numY, globalY - *row0);
    for (int64_t i = 0; i < numX && firstRow < endRow; ++i) {
        const int64_t column = *column0 + i;
        if (column < 0) continue;
        // Byte offset of the first row read: globalY 100, column 5 and file row 0 give (500 + 0) *
        // 4 = 2000; a column past the file's end reads nothing and stays NaN.
        const int64_t offset = (column * globalY + *row0 + firstRow) * sampleBytes;
        if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) continue;
        readSamples(f, &samples[i * numY + firstRow], endRow - firstRow);
    }
    return samples;
}

}  // namespace Pointdata
