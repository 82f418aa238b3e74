/*
 * Builds an OpenSceneGraph group from a KML file. The file is read in chunks through an attribute
 * filter, which refuses encodings that are not ASCII-compatible and documents that declare
 * entities, and libxml2's streaming reader walks the filtered bytes. Each parse function starts
 * with the reader on its element's start and leaves it at that element's end, using nextChild and
 * skipTag. Folders, placemarks and shapes become groups and Geodes, coloured by styles the parsing
 * context keeps by id and finds again through styleUrl. Geometry that follows the terrain goes to
 * one draped-source builder, which readFile turns into a single DrapedLayer. Document-wide bounds
 * on objects and coordinates stop the reading once they are reached.
 */
#include "kmlloader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <osg/LineWidth>
#include <osg/PolygonMode>
#include <osg/Shape>
#include <osgUtil/SmoothingVisitor>
#include <osgUtil/Tessellator>

#include "omvilib/base/regularfile.h"
#include "omvilib/base/xmlparser.h"
#include "omvilib/base/xputils.h"
#include "omvilib/formats/xmlattributefilter.h"
#include "omvilib/scene/osgutils.h"
#include "omvilib/scene/outlinecrossing.h"
#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/layerset.h"
#include "omvilib/world/relativealtitudegroup.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldmargin.h"
#include "proj4/cs2cs.h"

namespace {

// Colour of a point symbol when its placemark has no current style; with a style, the symbol takes
// the style's label colour instead.
const osg::Vec4 defaultPointColour(1, 0.25f, 0.25f, 1);
// A tuple whose longitude or latitude lies beyond these magnitudes ends its coordinate list.
constexpr double maxLongitude = 180;
constexpr double maxLatitude = 90;
// Colour of a line without a style; when such a line is extruded, its walls take this colour too.
const osg::Vec4 defaultLineColour(0.75f, 1, 0.5f, 1);
// A marker a few metres across is never more than a few dozen pixels: 16 segments round and 8 rows up (of the scene
// library's 40 and 20) draw it round and let hundreds of thousands of them draw quickly.
constexpr float pointSymbolDetail = 0.4f;
// An extrusion's segment is drawn as a wall and an outline.
constexpr size_t objectsPerWall = 2;

// Only these four characters separate words and tuples; any other character counts as part of a
// word.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Needs NUL-terminated text: the terminator is not a blank, so the loop always stops at the latest
// there.
const char* skip_blanks(const char* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// One hexadecimal digit; anything else counts as 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Two digits as a colour component in 0..1; digits missing at the end of the text count as 0.
float parseHexa(const std::string& text, size_t at) {
    // For "ff8000" at 2: hi is 8 and lo is 0, which gives 128 / 255 ≈ 0.502.
    const int hi = at < text.size() ? hexDigit(text[at]) : 0;
    const int lo = at + 1 < text.size() ? hexDigit(text[at + 1]) : 0;
    return (hi * 16 + lo) / 255.0f;
}

// The match ignores case, so "placemark" matches "Placemark"; a null name never matches.
bool nameIs(const xmlChar* name, const char* want) {
    return name && strcasecmp(reinterpret_cast<const char*>(name), want) == 0;
}

// Whitespace nodes count as text, so an element that holds only blanks still gives that text to
// getTextData.
bool isTextNode(int type) {
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE;
}

// Moves to the next child element of the element of that name at depth; false at the element's end, on a read
// error, at the end of the document or once the document has reached a bound.
bool nextChild(KMLParsingContext& ctx, int depth, const std::string& name) {
    // Once ctx.full is set nothing more is read, so every parse loop built on this ends at once
    // and the rest of the document is dropped.
    while (!ctx.full && xmlTextReaderRead(ctx.reader) == 1) {
        const int type = xmlTextReaderNodeType(ctx.reader);
        const int at = xmlTextReaderDepth(ctx.reader);
        // An element ends only on an end node with both its depth and its name. An empty element
        // gives no end node, which is why every caller checks xmlTextReaderIsEmptyElement before
        // it loops.
        if (type == XML_READER_TYPE_END_ELEMENT && at == depth &&
            nameIs(xmlTextReaderConstLocalName(ctx.reader), name.c_str()))
            return false;
        // Only elements one level down are returned; text, comments and deeper nodes are read
        // past.
        if (type == XML_READER_TYPE_ELEMENT && at == depth + 1) return true;
    }
    return false;
}

// Local name of the current element.
std::string localName(KMLParsingContext& ctx) {
    // An empty name when the reader gives none, so callers can compare it without a null check.
    const xmlChar* n = xmlTextReaderConstLocalName(ctx.reader);
    return n ? reinterpret_cast<const char*>(n) : "";
}

// Reads the current element up to its own end.
void skipTag(KMLParsingContext& ctx) {
    // An empty element has no content and no end node, so reading on would consume its following
    // siblings.
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return;
    const int depth = xmlTextReaderDepth(ctx.reader);
    // Each child is skipped recursively, so the loop below ends only at this element's own end, or
    // when reading stops.
    const std::string name = localName(ctx);
    while (nextChild(ctx, depth, name)) skipTag(ctx);
}

// The text that opens the current element, which is then read up to its end; none for an empty element or one
// that starts with an element.
std::optional<std::string> getTextData(KMLParsingContext& ctx) {
    // Only the first node after the start counts as text: "<a>x<b/>y</a>" gives "x", and
    // everything else up to </a> is read past.
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return std::nullopt;
    const int depth = xmlTextReaderDepth(ctx.reader);
    const std::string name = localName(ctx);
    // On a read error, none is returned and nothing more is read.
    if (xmlTextReaderRead(ctx.reader) != 1) return std::nullopt;
    const int type = xmlTextReaderNodeType(ctx.reader);
    std::optional<std::string> text;
    if (isTextNode(type)) {
        const xmlChar* value = xmlTextReaderConstValue(ctx.reader);
        text = value ? reinterpret_cast<const char*>(value) : "";
    }
    // In "<a></a>" the first node is already the end, so there is no text and nothing left to
    // read.
    if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(ctx.reader) == depth) return text;
    // The reader already stands on this child, and nextChild reads onward from the current node
    // and would never return it, so the child is skipped here.
    if (type == XML_READER_TYPE_ELEMENT) skipTag(ctx);
    while (nextChild(ctx, depth, name)) skipTag(ctx);
    return text;
}

// Only a leading '1' counts: "true", " 1" and "01" are all false.
bool startsWithOne(const std::optional<std::string>& text) { return text && !text->empty() && (*text)[0] == '1'; }

// Values must match exactly, including case; any other value, a missing one, or one with
// surrounding blanks means absolute.
KMLLoader::AltitudeMode parseAltitudeMode(const std::optional<std::string>& text) {
    if (text && *text == "clampToGround") return KMLLoader::ALTITUDE_CLAMPED;
    if (text && *text == "relativeToGround") return KMLLoader::ALTITUDE_RELATIVE;
    return KMLLoader::ALTITUDE_ABSOLUTE;
}

// Reads one number that must end at stop characters; false when the text holds none there or it is not finite.
bool readNumber(const char*& p, double& value, const char* stops) {
    const char* end = nullptr;
    value = parseDoubleC(p, &end);
    // For "7.5,46" with stops ",", the number 7.5 ends at the comma and is taken, and p is left on
    // that comma. "7.5x" is refused, because 'x' is not a stop. The end of the text always counts
    // as a stop. On failure p does not move.
    if (end == p || !std::isfinite(value) || (*end != '\0' && !strchr(stops, *end))) return false;
    p = end;
    return true;
}

// The blank-separated words of the text from p on.
size_t countWords(const char* p) {
    // "1,2 3,4  5,6" holds three words: each run of non-blanks counts once, however many blanks
    // lie between.
    size_t n = 0;
    for (p = skip_blanks(p); *p; p = skip_blanks(p)) {
        ++n;
        while (*p && !isBlank(*p)) ++p;
    }
    return n;
}

// Ends the reading of a document that reaches a bound, with its one ERROR.
void refuseRest(KMLParsingContext& ctx) {
    if (!ctx.full)
        logMessage(LOG_ERROR, "KML file %s holds more than %zu objects or %zu coordinates; the rest of it is not read",
                   ctx.fileName, KMLLoader::maxObjects, KMLLoader::maxCoordinates);
    ctx.full = true;
}

// Counts the drawn objects of a shape against the document's bound; false (and the reading ends) past it.
bool takeObjects(KMLParsingContext& ctx, size_t n) {
    if (ctx.full || ctx.objects + n > KMLLoader::maxObjects) {
        refuseRest(ctx);
        return false;
    }
    ctx.objects += n;
    return true;
}

// Tuples "lon,lat[,alt]" separated by blanks; the first tuple that is not made of finite numbers, or that lies
// outside the projection's domain or far from the world, ends the list.
osg::Vec3Array* parseCoordinates(KMLParsingContext& ctx, const std::optional<std::string>& text,
                                 KMLLoader::AltitudeMode mode, const World* world) {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // Missing text, or text longer than maxCoordinatesLength, gives an empty array without
    // parsing, and nothing counts against the bounds. The array is never null, and it is released
    // unreferenced for the caller to hold.
    if (!text || text->size() > KMLLoader::maxCoordinatesLength) return vertices.release();
    static const char* const tupleEnd = " \t\r\n";
    static const char* const numberEnd = ", \t\r\n";
    for (const char* p = skip_blanks(text->c_str()); *p; p = skip_blanks(p)) {
        double lon = 0, lat = 0, alt = 0;
        // The longitude must be followed directly by a comma: in "7.5 46" the blank is not a stop
        // for it, so the list ends there.
        if (!readNumber(p, lon, ",") || *p != ',') break;
        ++p;
        // The latitude may end at a comma, a blank or the end of the text.
        if (!readNumber(p, lat, numberEnd)) break;
        // The altitude is optional, but a comma after the latitude must be followed by a number:
        // "7.5,46," ends the list.
        if (*p == ',' && !readNumber(++p, alt, tupleEnd)) break;
        double x = 0, y = 0;
        // The checks run in this order, so the projection is asked only about tuples within ±180
        // longitude and ±90 latitude, and the world only about points the projection could place.
        if (std::fabs(alt) > WorldMargin::planeLimit || std::fabs(lon) > maxLongitude || std::fabs(lat) > maxLatitude ||
            !Cs2cs::wgs84ToGaussKrSlo(lon, lat, x, y) || !WorldMargin::isNear(world, x, y)) {
            // Only the first far tuple of the document is logged.
            if (!ctx.warnedFarTuple)
                logMessage(LOG_WARNING, "KML file %s: coordinates %g,%g lie outside the world; the rest are skipped",
                           ctx.fileName, lon, lat);
            ctx.warnedFarTuple = true;
            // The far tuple and every blank-separated word after it count as skipped: with "5,6
            // 7,8" left after it, farTuples grows by 3.
            ctx.farTuples += 1 + countWords(p);
            break;
        }
        // placedTuples is shared by every list of the document, so reaching the bound ends the
        // whole reading, not just this list.
        if (ctx.placedTuples >= KMLLoader::maxCoordinates) {
            refuseRest(ctx);
            break;
        }
        ++ctx.placedTuples;
        // A clamped tuple loses its altitude and gets z 0; relative and absolute tuples keep the
        // altitude they were given.
        vertices->push_back(osg::Vec3(x, y, mode == KMLLoader::ALTITUDE_CLAMPED ? 0 : alt));
    }
    return vertices.release();
}

void setColour(osg::Geometry* geometry, const osg::Vec4& colour) {
    // A one-element array bound overall gives the whole geometry a single colour.
    geometry->setColorArray(new osg::Vec4Array(1, &colour), osg::Array::BIND_OVERALL);
    osgBlendIfTranslucent(geometry, colour);
}

osg::ref_ptr<osg::Geometry> makeGeometry(osg::Vec3Array* vertices, GLenum primitive, const osg::Vec4& colour) {
    // One primitive set spans every vertex, and the geometry holds the caller's array itself
    // rather than a copy of it.
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(vertices);
    g->addPrimitiveSet(new osg::DrawArrays(primitive, 0, vertices->size()));
    setColour(g.get(), colour);
    return g;
}

// Fills colour and returns the width of a PolyStyle, LineStyle or LabelStyle; the colour is transparent black
// when the sub-style names none.
float parseColorWidthStyle(KMLParsingContext& ctx, const std::string& name, osg::Vec4& colour) {
    // Width starts at 1 and colour at transparent black, so a sub-style that gives neither still
    // overwrites any earlier colour of its kind.
    float width = 1;
    colour.set(0, 0, 0, 0);
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return width;
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (nameIs(BAD_CAST child.c_str(), "color")) {
            const std::optional<std::string> text = getTextData(ctx);
            // An empty color element, or one that opens with an element, leaves the colour as it
            // stands.
            if (!text) continue;
            // Leading blanks are dropped, then the digits are taken by position: "7f0000ff" gives
            // red 1, green 0, blue 0 and alpha 127 / 255 ≈ 0.498. Components missing from a short
            // text are 0.
            const std::string hex = skip_blanks(text->c_str());
            // aabbggrr
            colour.set(parseHexa(hex, 6), parseHexa(hex, 4), parseHexa(hex, 2), parseHexa(hex, 0));
        } else if (nameIs(BAD_CAST child.c_str(), "width")) {
            const std::optional<std::string> text = getTextData(ctx);
            const char* p = text ? text->c_str() : "";
            double w = 0;
            // A width must be a finite number followed by a blank or the end of the text;
            // otherwise the width keeps its earlier value.
            if (text && readNumber(p, w, " \t\r\n")) width = static_cast<float>(w);
        } else {
            skipTag(ctx);
        }
    }
    return width;
}

// Sub-styles that are absent keep the values the style already had, while each one present is read
// anew. The widths of PolyStyle and LabelStyle are read and then dropped.
void modifyStyle(KMLParsingContext& ctx, const std::string& name, KMLStyle& style) {
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return;
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (nameIs(BAD_CAST child.c_str(), "PolyStyle")) {
            parseColorWidthStyle(ctx, child, style.polyColour);
        } else if (nameIs(BAD_CAST child.c_str(), "LineStyle")) {
            style.lineWidth = parseColorWidthStyle(ctx, child, style.lineColour);
        } else if (nameIs(BAD_CAST child.c_str(), "LabelStyle")) {
            parseColorWidthStyle(ctx, child, style.labelColour);
        } else {
            skipTag(ctx);
        }
    }
}

std::string idAttribute(KMLParsingContext& ctx) {
    // libxml2 hands over a copy of the attribute for the caller to free; a missing id gives an
    // empty string.
    xmlChar* id = xmlTextReaderGetAttribute(ctx.reader, BAD_CAST "id");
    std::string value = id ? reinterpret_cast<const char*>(id) : "";
    xmlFree(id);
    return value;
}

void parseStyle(KMLParsingContext& ctx, const std::string& name) {
    const std::string id = idAttribute(ctx);
    KMLStyle style;
    modifyStyle(ctx, name, style);
    // A style without an id cannot be referred to and is dropped, and a repeated id replaces the
    // earlier style.
    if (!id.empty()) ctx.styles[id] = style;
}

// The style URL of a pair whose key is "normal", else none.
std::optional<std::string> parseStyleMapPair(KMLParsingContext& ctx, const std::string& name) {
    // When a pair holds several keys or styleUrls, the last of each decides.
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return std::nullopt;
    const int depth = xmlTextReaderDepth(ctx.reader);
    bool normal = false;
    std::optional<std::string> url;
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (nameIs(BAD_CAST child.c_str(), "key")) {
            const std::optional<std::string> key = getTextData(ctx);
            normal = key && strcasecmp(key->c_str(), "normal") == 0;
        } else if (nameIs(BAD_CAST child.c_str(), "styleUrl")) {
            url = getTextData(ctx);
        } else {
            skipTag(ctx);
        }
    }
    return normal ? url : std::nullopt;
}

void parseStyleMap(KMLParsingContext& ctx, const std::string& name) {
    const std::string id = idAttribute(ctx);
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return;
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (!nameIs(BAD_CAST child.c_str(), "pair")) {
            skipTag(ctx);
            continue;
        }
        const std::optional<std::string> url = parseStyleMapPair(ctx, child);
        // The URL's first character is dropped, so "#red" names the style "red". URLs shorter than
        // two characters and maps without an id are ignored, and a URL naming no known style adds
        // nothing. When several normal pairs match, the last one wins.
        if (!url || url->size() < 2 || id.empty()) continue;
        const auto found = ctx.styles.find(url->substr(1));
        // Copy first: the map entry may be the one being replaced.
        if (found != ctx.styles.end()) {
            const KMLStyle copy = found->second;
            ctx.styles[id] = copy;
        }
    }
}

void emptyStyleMap(KMLParsingContext& ctx) {
    // currentStyle may point into the map, so it is cleared together with it.
    ctx.styles.clear();
    ctx.currentStyle = nullptr;
}

// Polygons the tessellator fills in bounded time: not too long, their rings not crossing too often.
bool isTessellable(KMLParsingContext& ctx, const KMLLoader::PolygonRings& polygon) {
    // Each ring is flattened to x and y, and fillRefusal then judges the outer ring and the holes
    // together.
    std::vector<std::vector<osg::Vec2d>> rings;
    size_t points = 0;
    const auto take = [&](const osg::Vec3Array& ring) {
        std::vector<osg::Vec2d>& outline = rings.emplace_back();
        outline.reserve(ring.size());
        for (const osg::Vec3& v : ring) outline.emplace_back(v.x(), v.y());
        points += ring.size();
    };
    take(*polygon.outer);
    for (const auto& hole : polygon.holes) take(*hole);
    const FillRefusal refusal = fillRefusal(rings);
    if (refusal == FillRefusal::NONE) return true;
    // Only the first refused polygon of the document is logged; later ones are skipped without a
    // message.
    if (!ctx.warnedPolygon) {
        const std::string problem = refusal == FillRefusal::TOO_MANY_POINTS
                                        ? "has too many points"
                                        : "crosses itself more than " + std::to_string(maxFillCrossings) + " times";
        logMessage(LOG_WARNING, "KML file %s: a polygon that %s (%zu points) is skipped", ctx.fileName, problem.c_str(),
                   points);
    }
    ctx.warnedPolygon = true;
    return false;
}

// The file as the reader sees it: through the attribute filter.
struct FilteredInput {
    FilePtr file;
    XmlAttributeFilter filter;
    std::string pending;  // filtered bytes not handed out yet, from offset on
    // Index in pending of the next byte to hand out; pending is refilled only once this index
    // reaches its end.
    size_t offset = 0;
    const char* fileName = "";
    // Set once the filter has been finished at the end of the file, after which no more bytes
    // come.
    bool ended = false;
    bool readError = false;
    // Keeps the warning about dropped attributes to one per document.
    bool warnedDropped = false;
};

// Bytes taken from the file by each fread. A chunk may leave no filtered bytes at all, which is
// why fillPending loops.
constexpr size_t readChunkSize = 16384;

// Reads the file on until filtered bytes are pending; false at its end, on a read error and when it is refused.
bool fillPending(FilteredInput* in) {
    // Pending is cleared only once it has all been handed out, so no filtered byte is lost between
    // reads.
    while (in->offset == in->pending.size()) {
        if (in->ended) return false;
        in->pending.clear();
        in->offset = 0;
        char chunk[readChunkSize];
        // A short count is not taken as the end: only a zero count without a stream error finishes
        // the filter.
        const size_t count = fread(chunk, 1, sizeof chunk, in->file.get());
        if (count > 0) {
            in->filter.feed(chunk, count, in->pending);
        } else if (ferror(in->file.get())) {
            in->readError = true;
            return false;
        } else {
            in->filter.finish(in->pending);
            in->ended = true;
        }
        // The refusals are checked after every chunk, so false comes back even when bytes are
        // pending, and readFiltered then reports failure rather than the end.
        if (in->filter.isUnsupportedEncoding()) {
            logMessage(LOG_ERROR, "KML file %s refused: its encoding is not ASCII-compatible", in->fileName);
            return false;
        }
        if (in->filter.declaresEntities()) {
            logMessage(LOG_ERROR, "KML file %s refused: it declares entities", in->fileName);
            return false;
        }
    }
    return true;
}

bool isRefused(const FilteredInput* in) { return in->filter.isUnsupportedEncoding() || in->filter.declaresEntities(); }

// A read error, or a document refused.
bool hasFailed(const FilteredInput* in) { return in->readError || isRefused(in); }

// libxml2's messages about the document, with its place in the file. A refused document has its one ERROR: what
// libxml2 then says about the input cut short would mislead.
void reportXmlError(void* arg, const char* msg, xmlParserSeverities severity, xmlTextReaderLocatorPtr locator) {
    // arg is the FilteredInput that readFile registers together with this handler.
    const auto* in = static_cast<const FilteredInput*>(arg);
    if (isRefused(in)) return;
    // Both warning severities become WARNINGs, and every other severity becomes an ERROR.
    const LogLevel level = severity == XML_PARSER_SEVERITY_WARNING || severity == XML_PARSER_SEVERITY_VALIDITY_WARNING
                               ? LOG_WARNING
                               : LOG_ERROR;
    const std::string text = msg ? msg : "";
    // Trailing newlines are cut off the message. A message made only of newlines becomes empty,
    // because npos + 1 wraps to 0.
    logMessage(level, "KML file %s, line %d: %s", in->fileName, xmlTextReaderLocatorLineNumber(locator),
               text.substr(0, text.find_last_not_of('\n') + 1).c_str());
}

// The read callback through which libxml2 pulls the document. It returns up to len filtered bytes,
// 0 at the end of the file, and -1 once reading has failed or the document has been refused, which
// libxml2 treats as an input error.
int readFiltered(void* context, char* buffer, int len) {
    auto* in = static_cast<FilteredInput*>(context);
    if (hasFailed(in)) return -1;
    if (!fillPending(in)) return hasFailed(in) ? -1 : 0;
    // The warning is logged on the first read at which the filter reports a dropped attribute, and
    // not again while it keeps reporting one.
    if (in->filter.hasDropped() && !in->warnedDropped)
        logMessage(LOG_WARNING, "KML file %s: attributes past the %u of an element are skipped", in->fileName,
                   XmlAttributeFilter::maxAttributes);
    in->warnedDropped = in->filter.hasDropped();
    // n is at least 1 here, since fillPending returned true only with bytes pending: with 10000
    // pending and len 4096, 4096 are handed out and 5904 remain.
    const size_t n = std::min(static_cast<size_t>(len), in->pending.size() - in->offset);
    memcpy(buffer, in->pending.data() + in->offset, n);
    in->offset += n;
    return static_cast<int>(n);
}

// Ignores case like nameIs, but works on a name already copied out of the reader.
bool isNamed(const std::string& name, const char* want) { return strcasecmp(name.c_str(), want) == 0; }

// Reads the altitude settings that geometries share; true when the child was one of them. Points do not
// tessellate, so only lines and polygons let "tessellate" clamp them to the ground.
bool readAltitudeSetting(KMLParsingContext& ctx, const std::string& child, bool tessellates,
                         KMLLoader::AltitudeMode& mode, bool& extrude) {
    // A setting applies only to shape children read after it: an altitudeMode that follows the
    // coordinates does not change them.
    if (isNamed(child, "altitudeMode")) {
        mode = parseAltitudeMode(getTextData(ctx));
    } else if (tessellates && isNamed(child, "tessellate")) {
        // tessellate can only clamp: "0" leaves the mode as it was, and a later altitudeMode can
        // change it again.
        if (startsWithOne(getTextData(ctx))) mode = KMLLoader::ALTITUDE_CLAMPED;
    } else if (isNamed(child, "extrude")) {
        // Each extrude replaces the one before it, so "0" after "1" turns extrusion off.
        extrude = startsWithOne(getTextData(ctx));
    } else {
        return false;
    }
    return true;
}

}  // namespace

KMLLoader::KMLLoader() : LayerLoader("application/vnd.google-earth.kml+xml") {}

Layer* KMLLoader::loadLayer(const std::string& fileName, LayerLoaderContext* ctx) {
    // The context's world is kept for every later read, since points, lines and polygons are
    // placed and draped against it. The layer is made even when readFile returns null.
    worldReference = ctx->getWorld();
    Layer* layer = new Layer(readFile(fileName.c_str()));
    layer->setName("KML object");
    return layer;
}

osg::Group* KMLLoader::readFile(const char* fileName) {
    // The counters and the error describe only the last read; a file that cannot be opened leaves
    // the counters at 0.
    placedCoordinates = farCoordinates = 0;
    error.clear();
    KMLParsingContext ctx;
    ctx.fileName = fileName;
    // One set of shared sphere symbols serves every point of this document; ctx.pointSymbols
    // points to it only while this call runs.
    SharedSpheres symbols(pointSymbolDetail);
    ctx.pointSymbols = &symbols;
    FilteredInput input;
    input.fileName = fileName;
    // The reason logged when no reader exists; it is handed to openRegularFile together with the
    // file name.
    std::string why = "its reader cannot start";
    input.file = openRegularFile(fileName, why).file;
    if (input.file) {
        // The first bytes tell whether the reader gets the document decoded, and must ignore its declared encoding.
        fillPending(&input);
        // XML_PARSE_NONET keeps libxml2 from fetching anything over the network.
        const int options = XML_PARSE_NONET | (input.filter.isDecoded() ? XML_PARSE_IGNORE_ENC : 0);
        // The reader pulls its bytes through readFiltered without a close callback. input stays
        // owned here and must outlive the reader, which is freed below.
        ctx.reader = xmlReaderForIO(readFiltered, nullptr, &input, fileName, nullptr, options);
    }
    if (!ctx.reader) {
        logMessage(LOG_ERROR, "KML file %s cannot be opened: %s", fileName, why.c_str());
        error = "it cannot be opened";
        return nullptr;
    }
    // Registered before the first read, so every parse message passes through reportXmlError with
    // input's file name.
    xmlTextReaderSetErrorHandler(ctx.reader, reportXmlError, &input);
    osg::ref_ptr<osg::Group> result;
    // Only the first kml element is parsed: anything before it is read past, and nothing after it
    // is read at all.
    while (xmlTextReaderRead(ctx.reader) == 1) {
        if (xmlTextReaderNodeType(ctx.reader) == XML_READER_TYPE_ELEMENT && isNamed(localName(ctx), "kml")) {
            result = parseGroup(ctx, localName(ctx));
            break;
        }
    }
    // A refused document has already logged its ERROR in fillPending, so only the error text is
    // set here; a document without a kml element logs an ERROR of its own.
    if (!result && input.filter.isUnsupportedEncoding()) {
        error = "its encoding is not ASCII-compatible";
    } else if (!result && input.filter.declaresEntities()) {
        error = "it declares entities";
    } else if (!result) {
        logMessage(LOG_ERROR, "KML file %s holds no kml element", fileName);
        error = "it holds no kml element";
    }
    // All draped geometry of the document goes into one DrapedLayer child, made only when
    // something was draped.
    if (result && ctx.draped && !ctx.draped->empty())
        result->addChild(new DrapedLayer(ctx.draped->finish(), worldReference));
    // Freed while input, which the reader draws from, still exists.
    xmlFreeTextReader(ctx.reader);
    emptyStyleMap(ctx);
    // The counts are copied out even when no kml element was found.
    placedCoordinates = ctx.placedTuples;
    farCoordinates = ctx.farTuples;
    return result.release();
}

osg::Group* KMLLoader::parseGroup(KMLParsingContext& ctx, const std::string& name) {
    // Styles and StyleMaps only fill ctx.styles, which belongs to the whole document, so a style
    // defined inside one folder is found from any later folder too.
    osg::ref_ptr<osg::Group> group = new osg::Group;
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return group.release();
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (isNamed(child, "name")) {
            // A name element without text leaves the name unchanged, and a later name replaces it.
            if (auto text = getTextData(ctx)) group->setName(*text);
        } else if (isNamed(child, "Placemark")) {
            group->addChild(parsePlacemark(ctx, child));
        } else if (isNamed(child, "Folder") || isNamed(child, "Document")) {
            group->addChild(parseGroup(ctx, child));
        } else if (isNamed(child, "Style")) {
            parseStyle(ctx, child);
        } else if (isNamed(child, "StyleMap")) {
            parseStyleMap(ctx, child);
        } else {
            skipTag(ctx);
        }
    }
    return group.release();
}

osg::Group* KMLLoader::parsePlacemark(KMLParsingContext& ctx, const std::string& name) {
    // MultiGeometry and GeometryCollection recurse into this function with the same context, so
    // they start with the enclosing placemark's style, and their own Style or styleUrl holds only
    // inside them.
    osg::ref_ptr<osg::Group> group = new osg::Group;
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return group.release();
    // An inline Style starts from default values, not from a style given by an earlier styleUrl.
    KMLStyle local;
    // The style current on entry is restored on the way out, so a placemark's style never reaches
    // its siblings, and local, which dies with this call, is never left in ctx.currentStyle.
    KMLStyle* const saved = ctx.currentStyle;
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (isNamed(child, "name")) {
            if (auto text = getTextData(ctx)) group->setName(*text);
        } else if (isNamed(child, "visibility")) {
            // A visibility element hides whatever follows it in the placemark.
            skipTag(ctx);
            while (nextChild(ctx, depth, name)) skipTag(ctx);
            // The value of visibility is never read, so whatever value it has, the shapes built
            // before it stay in the group.
            break;
        } else if (isNamed(child, "Style")) {
            modifyStyle(ctx, child, local);
            // Shapes after this Style use it, while those before it keep the style they were built
            // with.
            ctx.currentStyle = &local;
        } else if (isNamed(child, "styleUrl")) {
            const std::optional<std::string> url = getTextData(ctx);
            // The URL's first character is dropped, as in "#red". A style defined later in the
            // document is not in the map yet and is not found; an empty or unknown URL leaves the
            // current style as it was.
            const auto found = url && !url->empty() ? ctx.styles.find(url->substr(1)) : ctx.styles.end();
            if (found != ctx.styles.end()) ctx.currentStyle = &found->second;
        } else if (isNamed(child, "Point")) {
            group->addChild(parsePoint(ctx, child));
        } else if (isNamed(child, "LineString")) {
            group->addChild(parseLineString(ctx, child));
        } else if (isNamed(child, "Polygon")) {
            group->addChild(parsePolygon(ctx, child));
        } else if (isNamed(child, "GeometryCollection") || isNamed(child, "MultiGeometry")) {
            group->addChild(parsePlacemark(ctx, child));
        } else {
            skipTag(ctx);
        }
    }
    ctx.currentStyle = saved;
    return group.release();
}

// Clamped and relative geometry follow the terrain only when a world is known; without one, the
// caller places them as absolute, and the first such case of the document logs a WARNING.
bool KMLLoader::followsTerrain(KMLParsingContext& ctx, AltitudeMode mode) {
    if (mode == ALTITUDE_ABSOLUTE) return false;
    if (!worldReference) {
        if (!ctx.warnedNoWorld)
            logMessage(LOG_WARNING, "KML file %s: no world to lay ground-relative geometry on", ctx.fileName);
        ctx.warnedNoWorld = true;
        return false;
    }
    return true;
}

DrapedSourceBuilder& KMLLoader::draped(KMLParsingContext& ctx) {
    // Made on first use, so a document with nothing draped adds no DrapedLayer.
    if (!ctx.draped) ctx.draped = std::make_unique<DrapedSourceBuilder>(ctx.fileName);
    return *ctx.draped;
}

void KMLLoader::drapeLine(KMLParsingContext& ctx, const osg::Vec3Array& vertices, const osg::Vec4& colour,
                          float width) {
    DrapedSourceBuilder& builder = draped(ctx);
    const uint16_t batch = builder.batch(DrapeStyle{DrapeStyle::Line, true, colour.a() < 1, width});
    uint32_t previous = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        uint32_t at;
        // A vertex the builder refuses ends the line: segments already added stay, and the rest
        // are dropped.
        if (!builder.vertex(vertices[i], colourBytes(colour), at)) return;
        // Each vertex after the first joins its predecessor, so n vertices give n - 1 segments.
        if (i > 0) builder.segment(batch, previous, at);
        previous = at;
    }
}

void KMLLoader::drapeWalls(KMLParsingContext& ctx, const osg::Vec3Array& vertices, const osg::Vec4& fillColour,
                           const osg::Vec4& lineColour, ExtrudeMode kind) {
    const size_t n = vertices.size();
    // A line of fewer than two vertices has no wall to drape.
    if (kind == EXTRUDE_LINE && n < 2) return;
    DrapedSourceBuilder& builder = draped(ctx);
    const uint16_t walls = builder.batch(DrapeStyle{DrapeStyle::Wall, true, fillColour.a() < 1, 1});
    const uint16_t outlines = builder.batch(DrapeStyle{DrapeStyle::Line, true, lineColour.a() < 1, 1});
    // Every vertex is added twice, once in each colour; if any is refused, no post, wall or
    // segment is added.
    std::vector<uint32_t> fill(n), line(n);
    for (size_t i = 0; i < n; ++i)
        if (!builder.vertex(vertices[i], colourBytes(fillColour), fill[i]) ||
            !builder.vertex(vertices[i], colourBytes(lineColour), line[i]))
            return;
    // A ring closes back to its first vertex; a line ends at its last, which gets a post of its own.
    const size_t segments = kind == EXTRUDE_POINT ? 0 : kind == EXTRUDE_LINE ? n - 1 : n;
    // A line of 3 gets posts at 0 and 1 here and at 2 below, with walls 0–1 and 1–2. A ring of 3
    // gets 3 posts and walls 0–1, 1–2 and 2–0. A point gets one post and no wall.
    for (size_t i = 0; i < std::max<size_t>(segments, 1); ++i) builder.post(outlines, line[i]);
    if (kind == EXTRUDE_LINE) builder.post(outlines, line[n - 1]);
    for (size_t i = 0; i < segments; ++i) {
        builder.wall(walls, fill[i], fill[(i + 1) % n]);
        builder.segment(outlines, line[i], line[(i + 1) % n]);
    }
}

osg::Group* KMLLoader::parseShape(KMLParsingContext& ctx, const std::string& name, bool tessellates,
                                  const char* shapeChild, ShapeBuilder build) {
    // The shared loop of Point and LineString. Altitude settings are read as they come, and each
    // shapeChild is built with the settings read so far, so a Point with two coordinates elements
    // gives two symbols.
    osg::ref_ptr<osg::Group> group = new osg::Group;
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return group.release();
    AltitudeMode mode = ALTITUDE_ABSOLUTE;
    bool extrude = false;
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (readAltitudeSetting(ctx, child, tessellates, mode, extrude)) continue;
        if (!isNamed(child, shapeChild)) {
            skipTag(ctx);
            continue;
        }
        // build is called as a member of this loader; a null result, as for draped geometry, adds
        // nothing.
        osg::ref_ptr<osg::Node> shape = (this->*build)(ctx, child, mode, extrude);
        if (shape) group->addChild(shape.get());
    }
    return group.release();
}

osg::Group* KMLLoader::parsePoint(KMLParsingContext& ctx, const std::string& name) {
    return parseShape(ctx, name, false, "coordinates", &KMLLoader::buildPoint);
}

osg::ref_ptr<osg::Node> KMLLoader::buildPoint(KMLParsingContext& ctx, const std::string&, AltitudeMode mode,
                                              bool extrude) {
    // Only the first tuple is used, but every tuple is still parsed and counts against the
    // coordinate bound.
    osg::ref_ptr<osg::Vec3Array> vertices = parseCoordinates(ctx, getTextData(ctx), mode, worldReference);
    if (vertices->empty()) return nullptr;
    const KMLStyle* style = ctx.currentStyle;
    // Extrusion needs a style, since the walls take its colours; without a style, extrude is
    // ignored.
    const bool extruded = extrude && style;
    // A point is one object, or three when extruded: the symbol plus one wall and one outline.
    if (!takeObjects(ctx, 1 + (extruded ? objectsPerWall : 0))) return nullptr;
    osg::ref_ptr<osg::Node> symbol =
        placeSymbol(ctx, vertices->front(), mode, style ? style->labelColour : defaultPointColour);
    if (!extruded) return symbol;
    osg::ref_ptr<osg::Vec3Array> base = new osg::Vec3Array(1, &vertices->front());
    // A point that follows the terrain returns its symbol alone; any walls it has go to the draped
    // builder.
    if (followsTerrain(ctx, mode)) {
        // A clamped point has no height to extrude.
        if (mode == ALTITUDE_RELATIVE) drapeWalls(ctx, *base, style->polyColour, style->lineColour, EXTRUDE_POINT);
        return symbol;
    }
    osg::ref_ptr<osg::Group> point = new osg::Group;
    point->addChild(symbol.get());
    osg::ref_ptr<osg::Geode> walls = new osg::Geode;
    // An absolute point's outline is the single vertical edge from the point down to
    // extrusionFoot.
    ExtrudeVertices(walls.get(), base.get(), style->polyColour, style->lineColour, EXTRUDE_POINT);
    point->addChild(walls.get());
    return point;
}

osg::ref_ptr<osg::Node> KMLLoader::placeSymbol(KMLParsingContext& ctx, const osg::Vec3& at, AltitudeMode mode,
                                               const osg::Vec4& colour) {
    // A symbol that does not follow the terrain is placed at its coordinates. One that does shares
    // a symbol under a RelativeAltitudeGroup with the point's x, y and z, where z is 0 for a
    // clamped point.
    if (!followsTerrain(ctx, mode)) return ctx.pointSymbols->place(at, pointRadius, colour);
    osg::ref_ptr<RelativeAltitudeGroup> standing = new RelativeAltitudeGroup(
        osg::Vec2f(at.x(), at.y()), at.z(), worldReference, RelativeAltitudeGroup::Children::AroundReference);
    standing->addChild(ctx.pointSymbols->share(pointRadius, colour).get());
    return standing;
}

osg::Group* KMLLoader::parseLineString(KMLParsingContext& ctx, const std::string& name) {
    return parseShape(ctx, name, true, "coordinates", &KMLLoader::buildLineString);
}

osg::ref_ptr<osg::Node> KMLLoader::buildLineString(KMLParsingContext& ctx, const std::string&, AltitudeMode mode,
                                                   bool extrude) {
    osg::ref_ptr<osg::Vec3Array> vertices = parseCoordinates(ctx, getTextData(ctx), mode, worldReference);
    if (vertices->empty()) return nullptr;
    // Every segment of an extruded line adds a wall and an outline: 5 vertices cost 1 + 4 × 2 = 9
    // objects.
    const size_t walls = extrude ? vertices->size() - 1 : 0;
    if (!takeObjects(ctx, 1 + walls * objectsPerWall)) return nullptr;
    const KMLStyle* style = ctx.currentStyle;
    const osg::Vec4 colour = style ? style->lineColour : defaultLineColour;
    // Walls take the style's polygon colour, and without a style the line's own colour.
    const osg::Vec4 wallColour = style ? style->polyColour : colour;
    if (followsTerrain(ctx, mode)) {
        // A line that follows the terrain is draped and adds no node, so the null returned below
        // does not mean failure.
        drapeLine(ctx, *vertices, colour, style ? style->lineWidth : 1);
        // A clamped line has no height to extrude.
        if (extrude && mode == ALTITUDE_RELATIVE) drapeWalls(ctx, *vertices, wallColour, colour, EXTRUDE_LINE);
        return nullptr;
    }
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> line = makeGeometry(vertices.get(), GL_LINE_STRIP, colour);
    osg::StateSet* ss = line->getOrCreateStateSet();
    // Width comes from the LineStyle, and is 1 without a style.
    ss->setAttributeAndModes(new osg::LineWidth(style ? style->lineWidth : 1));
    ss->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
                             osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    geode->addDrawable(line.get());
    // The walls go into the same Geode, after the line.
    if (extrude) ExtrudeVertices(geode.get(), vertices.get(), wallColour, colour, EXTRUDE_LINE);
    return geode;
}

osg::Group* KMLLoader::parsePolygon(KMLParsingContext& ctx, const std::string& name) {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return group.release();
    AltitudeMode mode = ALTITUDE_ABSOLUTE;
    bool extrude = false;
    // An outer boundary is built once the inner boundaries that follow it are read.
    std::optional<PolygonRings> pending;
    const auto build = [&]() {
        if (!pending) return;
        osg::ref_ptr<osg::Node> shape = buildPolygon(ctx, *pending);
        if (shape) group->addChild(shape.get());
        pending.reset();
    };
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (readAltitudeSetting(ctx, child, true, mode, extrude)) continue;
        if (isNamed(child, "outerBoundaryIs")) {
            build();
            // A new outer boundary first builds the one before it, so a Polygon with two outer
            // boundaries gives two shapes, each with the holes read after it. Mode and extrude are
            // taken as they stand at this point.
            pending = PolygonRings{parseBoundaryIs(ctx, child, mode), {}, mode, extrude};
        } else if (pending && isNamed(child, "innerBoundaryIs")) {
            osg::ref_ptr<osg::Vec3Array> hole = parseBoundaryIs(ctx, child, mode);
            if (hole && hole->size() >= 3) pending->holes.push_back(hole);
        } else {
            skipTag(ctx);
        }
    }
    // Builds the last outer boundary at the polygon's end.
    build();
    return group.release();
}

osg::ref_ptr<osg::Node> KMLLoader::buildPolygon(KMLParsingContext& ctx, const PolygonRings& rings) {
    const osg::Vec3Array* outer = rings.outer.get();
    // A missing, short or refused outer ring gives no shape, though its coordinates have already
    // counted against the bound.
    if (!outer || outer->size() < 3 || !isTessellable(ctx, rings)) return nullptr;
    size_t ringVertices = outer->size();
    for (const auto& hole : rings.holes) ringVertices += hole->size();
    // The fill is one object, and each ring vertex of an extruded polygon adds a wall and an
    // outline: an outer ring of 5 and a hole of 4 cost 1 + 9 × 2 = 19.
    if (!takeObjects(ctx, 1 + (rings.extrude ? ringVertices * objectsPerWall : 0))) return nullptr;
    const KMLStyle* style = ctx.currentStyle;
    if (!style) printf("parsePolygon:PolyColour:using Default colour\n");
    // Without a style, the polygon takes the default style's polygon colour.
    const osg::Vec4 colour = style ? style->polyColour : KMLStyle().polyColour;
    // The rings are contours of one polygon: filled where they enclose an odd number of times, so the holes stay
    // open whichever way they run.
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(outer->begin(), outer->end());
    osg::ref_ptr<osg::Geometry> polygon = makeGeometry(vertices.get(), GL_POLYGON, colour);
    for (const auto& hole : rings.holes) {
        // Each hole is its own contour, starting where the rings before it end: after an outer
        // ring of 5, the first hole starts at index 5.
        polygon->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, vertices->size(), hole->size()));
        vertices->insert(vertices->end(), hole->begin(), hole->end());
    }
    // Marked dirty because the array grew after the geometry took it.
    vertices->dirty();
    osg::ref_ptr<osgUtil::Tessellator> tessellator = new osgUtil::Tessellator;
    tessellator->setTessellationType(osgUtil::Tessellator::TESS_TYPE_GEOMETRY);
    tessellator->setWindingType(osgUtil::Tessellator::TESS_WINDING_ODD);
    // All the contours are tessellated together as one geometry, and their primitive sets are
    // replaced by the filled result.
    tessellator->retessellatePolygons(*polygon);
    const osg::Vec4 lineColour = style ? style->lineColour : colour;
    // A polygon that follows the terrain is draped as a fill and returns no node.
    if (followsTerrain(ctx, rings.mode)) {
        DrapedSourceBuilder& builder = draped(ctx);
        builder.addGeometry(*polygon, {builder.batch(DrapeStyle{DrapeStyle::Fill, true, colour.a() < 1, 1})}, false);
        // A clamped polygon has no height to extrude.
        if (rings.extrude && rings.mode == ALTITUDE_RELATIVE) {
            drapeWalls(ctx, *outer, colour, lineColour, EXTRUDE_POLYGON);
            for (const auto& hole : rings.holes) drapeWalls(ctx, *hole, colour, lineColour, EXTRUDE_POLYGON);
        }
        return nullptr;
    }
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(polygon.get());
    // Every ring gets walls of its own, holes included, each closing back to its first vertex.
    if (rings.extrude) {
        ExtrudeVertices(geode.get(), outer, colour, lineColour, EXTRUDE_POLYGON);
        for (const auto& hole : rings.holes)
            ExtrudeVertices(geode.get(), hole.get(), colour, lineColour, EXTRUDE_POLYGON);
    }
    // The walls render only as triangles.
    for (unsigned i = 1; i < geode->getNumDrawables(); ++i) {
        if (osg::Geometry* g = geode->getDrawable(i)->asGeometry()) {
            osg::ref_ptr<osgUtil::Tessellator> walls = new osgUtil::Tessellator;
            walls->setTessellationType(osgUtil::Tessellator::TESS_TYPE_POLYGONS);
            walls->retessellatePolygons(*g);
        }
    }
    // Normals are generated for the fill and for the walls, so that all of them are lit.
    osgUtil::SmoothingVisitor smoothing;
    geode->accept(smoothing);
    return geode;
}

osg::Vec3Array* KMLLoader::parseBoundaryIs(KMLParsingContext& ctx, const std::string& name, AltitudeMode mode) {
    // Only the last LinearRing of the boundary is kept; null comes back for an empty element or
    // one without a LinearRing.
    osg::ref_ptr<osg::Vec3Array> ring;
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return nullptr;
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        const std::string child = localName(ctx);
        if (isNamed(child, "LinearRing")) {
            ring = parseLinearRing(ctx, child, mode);
        } else {
            skipTag(ctx);
        }
    }
    return ring.release();
}

osg::Vec3Array* KMLLoader::parseLinearRing(KMLParsingContext& ctx, const std::string& name, AltitudeMode mode) {
    osg::ref_ptr<osg::Vec3Array> vertices;
    if (xmlTextReaderIsEmptyElement(ctx.reader)) return nullptr;
    const int depth = xmlTextReaderDepth(ctx.reader);
    while (nextChild(ctx, depth, name)) {
        // Only the first coordinates element is read; later ones are skipped and do not count
        // against the bound.
        if (!vertices && isNamed(localName(ctx), "coordinates")) {
            vertices = parseCoordinates(ctx, getTextData(ctx), mode, worldReference);
        } else {
            skipTag(ctx);
        }
    }
    return vertices.release();
}

// Each wall is a quad from a vertex and its successor down to extrusionFoot, outlined by the
// vertical edge at the current vertex and the top edge. A line stops one short and adds the last
// vertical edge, while a ring wraps back to its first vertex.
void KMLLoader::ExtrudeVertices(osg::Geode* geode, const osg::Vec3Array* vertices, const osg::Vec4& fillColour,
                                const osg::Vec4& lineColour, ExtrudeMode kind) {
    const int n = static_cast<int>(vertices->size());
    // A line of 3 vertices runs i = 0 and 1; rings and points run up to n - 1.
    const int last = kind == EXTRUDE_LINE ? n - 2 : n - 1;
    for (int i = 0; i <= last; ++i) {
        const osg::Vec3 cur = (*vertices)[i];
        const osg::Vec3 next = (*vertices)[(i + 1) % n];
        const osg::Vec3 curLow(cur.x(), cur.y(), extrusionFoot);
        const osg::Vec3 nextLow(next.x(), next.y(), extrusionFoot);

        osg::ref_ptr<osg::Vec3Array> wallVertices = new osg::Vec3Array;
        // The quad's corners go in the order next, cur, curLow, nextLow.
        for (const osg::Vec3& p : {next, cur, curLow, nextLow}) wallVertices->push_back(p);
        osg::ref_ptr<osg::Geometry> wall = makeGeometry(wallVertices.get(), GL_POLYGON, fillColour);

        osg::ref_ptr<osg::Vec3Array> edges = new osg::Vec3Array;
        edges->push_back(cur);
        edges->push_back(curLow);
        if (kind != EXTRUDE_POINT) {
            // The top edge runs back from next to cur; a point has no top edge, only its vertical
            // one.
            edges->push_back(next);
            edges->push_back(cur);
        }
        // The closing vertical edge at the line's end vertex, where no wall starts.
        if (kind == EXTRUDE_LINE && i == last) {
            edges->push_back(next);
            edges->push_back(nextLow);
        }
        osg::ref_ptr<osg::Geometry> outline = makeGeometry(edges.get(), GL_LINES, lineColour);

        // Each segment adds its wall and then its outline, after any drawables already in the
        // Geode.
        geode->addDrawable(wall.get());
        geode->addDrawable(outline.get());
    }
}
