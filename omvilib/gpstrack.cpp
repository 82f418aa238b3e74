/*
 * Reads the track of a GPX document into a GpsTrack. parseGpx parses the file, checks that the
 * root is gpx and walks its trk elements: omvispeed sets speed, and each trkseg adds its trkpt
 * points through parseTrkPt. Each point's lat and lon go through Cs2cs::wgs84ToGaussKrSlo and are
 * stored as floats, with the ele value as z. speed and skippedPoints start over on each parse,
 * while points are appended to those already held.
 */
#include "gpstrack.h"

#include <cmath>

#include "proj4/cs2cs.h"
#include "xputils.h"

namespace {

// The whole text as one number: NaN when anything follows it; an empty text reads as 0.
double wholeNumber(const std::string& text) {
    const char* end = nullptr;
    const double value = parseDoubleC(text.c_str(), &end);
    return *end == '\0' ? value : NAN;
}

}  // namespace

const char* const GpsTrack::typeName = "GpsTrack";

GpsTrack::GpsTrack() : speed(NAN) {}

void GpsTrack::addPoint(const Coords::GaussKr& g) {
    // Points added this way have no elevation: z is NaN, and x and y are narrowed to float.
    points.emplace_back(static_cast<float>(g.x), static_cast<float>(g.y), NAN);
}

bool GpsTrack::parseGpx(const char* fileName) {
    speed = NAN;
    skippedPoints = 0;
    if (!parse(fileName)) {
        logMessage(LOG_ERROR, "error parsing %s", fileName);
        return false;
    }
    const xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root || !isElement(root, "gpx")) {
        logMessage(LOG_WARNING, "root node is not %s", "gpx");
        return false;
    }
    for (xmlNodePtr trk = root->children; trk; trk = trk->next) {
        if (!isElement(trk, "trk")) continue;
        for (xmlNodePtr child = trk->children; child; child = child->next) {
            // Each omvispeed replaces speed, so the last one wins, and an unreadable one resets it
            // to NaN.
            if (isElement(child, "omvispeed"))
                parseSpeed(child);
            else if (isElement(child, "trkseg"))
                parseSegment(child);
        }
    }
    return true;
}

void GpsTrack::parseSpeed(xmlNodePtr omvispeed) {
    const std::string text = getText(omvispeed);
    const double value = wholeNumber(text);
    // The empty text is refused on its own, since wholeNumber reads it as 0.
    if (text.empty() || std::isnan(value)) {
        logMessage(LOG_WARNING, "Can't parse omvispeed in GPX file");
        speed = NAN;
        return;
    }
    speed = static_cast<float>(value);
}

void GpsTrack::parseSegment(xmlNodePtr trkseg) {
    for (xmlNodePtr child = trkseg->children; child; child = child->next) {
        if (!isElement(child, "trkpt")) continue;
        const osg::Vec3f p = parseTrkPt(child);
        if (std::isinf(p.x()) || std::isinf(p.y())) {
            // Kept, it would stand for Gauss-Krueger (0, 0), hundreds of kilometres from any world.
            logMessage(LOG_WARNING, "Track point at latitude %s, longitude %s lies outside the projection; skipped",
                       getAttr(child, "lat").value_or("").c_str(), getAttr(child, "lon").value_or("").c_str());
            ++skippedPoints;
            continue;
        }
        // A NaN coordinate, unlike an infinite one, is kept after the warning.
        if (std::isnan(p.x()) || std::isnan(p.y()))
            logMessage(LOG_WARNING, "invalid track point: %f, %f, %f", p.x(), p.y(), p.z());
        points.push_back(p);
    }
}

osg::Vec3f GpsTrack::parseTrkPt(xmlNodePtr trkpt) const {
    const std::optional<std::string> lat = getAttr(trkpt, "lat");
    const std::optional<std::string> lon = getAttr(trkpt, "lon");
    const double latit = lat ? wholeNumber(*lat) : NAN;
    const double longit = lon ? wholeNumber(*lon) : NAN;

    float ele = NAN;
    // The last ele child gives z; without one z stays NaN, and text that is not a whole number
    // also gives NaN.
    for (xmlNodePtr child = trkpt->children; child; child = child->next)
        if (isElement(child, "ele")) ele = static_cast<float>(wholeNumber(getText(child)));

    // If the conversion leaves x or y as it was, the point is infinite and parseSegment skips and
    // counts it.
    double x = INFINITY, y = INFINITY;
    Cs2cs::wgs84ToGaussKrSlo(longit, latit, x, y);
    return osg::Vec3f(static_cast<float>(x), static_cast<float>(y), ele);
}
