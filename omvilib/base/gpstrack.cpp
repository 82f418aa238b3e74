/*
 * Reads GPX tracks as a stream: readGpx enters only trk and trkseg elements, expands each trkpt or
 * omvispeed into a small tree for addTrkPt or parseSpeed, then skips past it. parseTrkPt projects
 * latitude and longitude to Gauss-Krueger metres. parseGpx rolls back the points of a failed read,
 * and one EntityExpansion per file bounds what the expanded entity references may add up to.
 */
#include "omvilib/base/gpstrack.h"

#include <libxml/xmlreader.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "omvilib/base/entityexpansion.h"
#include "omvilib/base/xmlparser.h"
#include "omvilib/base/xputils.h"
#include "proj4/cs2cs.h"

namespace {

// Depths below the document of the GPX elements read: a track, a track's segment or speed, a segment's point.
constexpr int trackDepth = 1;
constexpr int segmentDepth = 2;
constexpr int pointDepth = 3;

struct ReaderFreer {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// Whether the reader stands on an element of that local name (namespaces are not looked at).
bool onElement(xmlTextReaderPtr reader, const char* name) {
    const xmlChar* localName = xmlTextReaderConstLocalName(reader);
    return xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && localName &&
           std::strcmp(reinterpret_cast<const char*>(localName), name) == 0;
}

// The whole text as one number: NaN when anything follows it; an empty text reads as 0.
double wholeNumber(const std::string& text) {
    // Anything after the number, as in "12m", makes the result NaN.
    const char* end = nullptr;
    const double value = parseDoubleC(text.c_str(), &end);
    return *end == '\0' ? value : NAN;
}

}  // namespace

const char* const GpsTrack::typeName = "GpsTrack";

GpsTrack::GpsTrack() : speed(NAN) {}

void GpsTrack::addPoint(const Coords::GaussKr& g) {
    points.emplace_back(static_cast<float>(g.x), static_cast<float>(g.y), NAN);
}

bool GpsTrack::parseGpx(const char* fileName) {
    // Reset first, so speed and getSkippedPoints tell of this file only.
    speed = NAN;
    skippedPoints = 0;
    const size_t before = points.size();
    if (readGpx(fileName)) {
        points.shrink_to_fit();
        return true;
    }
    // Drops only what this read appended; earlier points stay.
    points.resize(before);
    speed = NAN;
    return false;
}

// A stream reader holds one point's elements at a time: the document of a long track would take a hundred times
// the memory of its points.
bool GpsTrack::readGpx(const char* fileName) {
    const FilePtr file = openDocument(fileName, XmlParser::anySize);
    const std::unique_ptr<xmlTextReader, ReaderFreer> reader(
        file ? xmlReaderForFd(fileno(file.get()), fileName, nullptr, XML_PARSE_NONET) : nullptr);
    if (!reader) {
        logMessage(LOG_ERROR, "error parsing %s", fileName);
        return false;
    }
    xmlTextReader* const r = reader.get();
    xmlTextReaderSetStructuredErrorHandler(r, logXmlError, nullptr);
    int status = xmlTextReaderRead(r);
    while (status == 1 && xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) status = xmlTextReaderRead(r);
    if (status != 1) {
        logMessage(LOG_ERROR, "error parsing %s", fileName);
        return false;
    }
    if (!onElement(r, "gpx")) {
        logMessage(LOG_WARNING, "root node is not %s", "gpx");
        return false;
    }
    // One budget for the file: every expanded point belongs to the reader's one document, so sizes
    // add across points.
    EntityExpansion entities(xmlTextReaderCurrentNode(r)->doc);
    status = xmlTextReaderRead(r);
    while (status == 1) {
        const int depth = xmlTextReaderDepth(r);
        // Only trk and trkseg are entered; any other element, an expanded point included, is
        // skipped whole by xmlTextReaderNext below.
        const bool descend =
            (depth == trackDepth && onElement(r, "trk")) || (depth == segmentDepth && onElement(r, "trkseg"));
        const bool isSpeed = depth == segmentDepth && onElement(r, "omvispeed");
        if (isSpeed || (depth == pointDepth && onElement(r, "trkpt"))) {
            const xmlNodePtr node = xmlTextReaderExpand(r);
            // A refused expansion ends the loop as an error, so parseGpx rolls the points back.
            if (!node || !entities.add(node)) {
                if (node) logEntitiesRefused(fileName);
                status = -1;
                break;
            }
            if (isSpeed)
                parseSpeed(node);
            else
                addTrkPt(node);
        }
        status = descend ? xmlTextReaderRead(r) : xmlTextReaderNext(r);
    }
    // The loop leaves with 0 at the document's end, or with a negative status on error or refusal.
    if (status != 0) logMessage(LOG_ERROR, "error parsing %s", fileName);
    return status == 0;
}

void GpsTrack::parseSpeed(xmlNodePtr omvispeed) {
    const std::string text = XmlParser::getText(omvispeed);
    const double value = wholeNumber(text);
    // An empty text reads as 0 through wholeNumber, so it is refused by name.
    if (text.empty() || std::isnan(value)) {
        logMessage(LOG_WARNING, "Can't parse omvispeed in GPX file");
        speed = NAN;
        return;
    }
    speed = static_cast<float>(value);
}

void GpsTrack::addTrkPt(xmlNodePtr trkpt) {
    const osg::Vec3f p = parseTrkPt(trkpt);
    // Infinity is parseTrkPt's mark for a point the projection refused.
    if (std::isinf(p.x()) || std::isinf(p.y())) {
        // Kept, it would stand for Gauss-Krueger (0, 0), hundreds of kilometres from any world.
        logMessage(LOG_WARNING, "Track point at latitude %s, longitude %s lies outside the projection; skipped",
                   XmlParser::getAttr(trkpt, "lat").value_or("").c_str(),
                   XmlParser::getAttr(trkpt, "lon").value_or("").c_str());
        ++skippedPoints;
        return;
    }
    // Points with an unreadable coordinate are kept as NaN, with a warning.
    if (std::isnan(p.x()) || std::isnan(p.y()))
        logMessage(LOG_WARNING, "invalid track point: %f, %f, %f", p.x(), p.y(), p.z());
    points.push_back(p);
}

osg::Vec3f GpsTrack::parseTrkPt(xmlNodePtr trkpt) {
    const std::optional<std::string> lat = XmlParser::getAttr(trkpt, "lat");
    const std::optional<std::string> lon = XmlParser::getAttr(trkpt, "lon");
    // A missing attribute or one with trailing text gives NaN; an empty one reads as 0.
    const double latit = lat ? wholeNumber(*lat) : NAN;
    const double longit = lon ? wholeNumber(*lon) : NAN;

    float ele = NAN;
    // Only direct children count; of several ele elements the last one wins.
    for (xmlNodePtr child = trkpt->children; child; child = child->next)
        if (XmlParser::isElement(child, "ele")) ele = static_cast<float>(wholeNumber(XmlParser::getText(child)));

    double x = INFINITY, y = INFINITY;
    Cs2cs::wgs84ToGaussKrSlo(longit, latit, x, y);
    return osg::Vec3f(static_cast<float>(x), static_cast<float>(y), ele);
}
