/*
 * Loads ZDL layer documents by reading the file in chunks, passing them through an attribute
 * filter, and pushing the result into a libxml2 SAX push parser. The callbacks share one
 * ZDLLoaderContext, which tracks element depth: depth 1 is the root, depth 2 elements are
 * dispatched by name to a registered plug-in with a fresh per-object context, and deeper ones go
 * to that plug-in when it expects them. A nonzero skippedDepth silences a whole subtree until its
 * element closes. The context also counts objects and water points against per-document bounds,
 * warns once per bound, and collects nodes and handlers that loadLayer puts on the returned layer.
 */
#include "zdlloader.h"

#include <libxml/tree.h>
#include <locale.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "layer-building.h"
#include "layer-info.h"
#include "layer-model.h"
#include "layer-text.h"
#include "layer-vectors.h"
#include "layer-water-surface.h"
#include "layer-weather.h"
#include "omvilib/base/pathcheck.h"
#include "omvilib/base/regularfile.h"
#include "omvilib/base/xputils.h"
#include "omvilib/formats/xmlattributefilter.h"

namespace {

const char* const zdlMimeType = "application/vnd.sefo-gis.zdl+xml";
const char* const rootElement = "objects";
// depth is incremented before these comparisons, so the root's start sees 1 and an object's start
// sees 2.
constexpr int rootDepth = 1;
constexpr int objectDepth = 2;
constexpr size_t readChunkSize = 16384;

std::string formatParserMessage(const char* msg, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // A va_list can be traversed once, so the length is measured on a copy and the original is
    // kept for the real write.
    int length = vsnprintf(nullptr, 0, msg, copy);
    va_end(copy);
    if (length < 0) return std::string();
    // One extra byte for vsnprintf's terminator, removed again by the resize.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&text[0], text.size(), msg, args);
    text.resize(static_cast<size_t>(length));
    // The parser ends its messages with a newline; the log adds its own.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The parser's messages name the document and the line, so that one of many documents of a run can be found.
void logParserMessage(LogLevel level, void* userData, const char* msg, va_list args) {
    // The push parser is created with the ZDLLoaderContext as its user data, so every report
    // arrives with it.
    const auto* context = static_cast<const ZDLLoaderContext*>(userData);
    logMessage(level, "Layer document %s, line %d: %s", printableName(context->getFileName()).c_str(),
               context->parserLine(), formatParserMessage(msg, args).c_str());
}

#ifndef _WIN32
locale_t cNumericLocale() {
    // Made on first use; uselocale only reads it, so all threads share this one.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}
#endif

// The unique_ptr deleter in parse, so every early return frees the parser and its document.
struct ParserFreer {
    void operator()(xmlParserCtxt* parser) const {
        // The parser keeps a document of its own for entity declarations even in SAX mode.
        xmlFreeDoc(parser->myDoc);
        xmlFreeParserCtxt(parser);
    }
};

}  // namespace

// sax() zero-fills the table, so every slot not set below is null and libxml2 leaves it out.
ZDLLoader::ZDLLoader() : LayerLoader(zdlMimeType), sax() {
    xmlInitParser();
    // A first-generation table: text, whitespace and CDATA all arrive through characters.
    sax.initialized = 1;
    sax.startElement = startElement;
    sax.endElement = endElement;
    sax.characters = characters;
    sax.warning = warning;
    sax.error = error;
    sax.fatalError = fatalError;
    // Registration order is the order in which startElement tries the names at object depth.
    registerPlugin(std::make_unique<LayerBuildingPlugin>());
    registerPlugin(std::make_unique<LayerTextPlugin>());
    registerPlugin(std::make_unique<LayerInfoPlugin>());
    registerPlugin(std::make_unique<LayerModelPlugin>());
    registerPlugin(std::make_unique<LayerWaterSurfacePlugin>());
    registerPlugin(std::make_unique<LayerVectorsPlugin>());
    registerPlugin(std::make_unique<LayerWeatherPlugin>());
}

bool ZDLLoader::registerPlugin(std::unique_ptr<ZDLLoaderPlugin> plugin) {
    for (const auto& registered : plugins) {
        // On a duplicate name the rejected plug-in is destroyed when its unique_ptr leaves this
        // function.
        if (registered->element() == plugin->element()) return false;
    }
    plugins.push_back(std::move(plugin));
    return true;
}

std::unique_ptr<ZDLLoaderPlugin> ZDLLoader::unregisterPlugin(const std::string& element) {
    for (auto it = plugins.begin(); it != plugins.end(); ++it) {
        if ((*it)->element() == element) {
            // Moved out before erase, which would otherwise destroy it.
            std::unique_ptr<ZDLLoaderPlugin> plugin = std::move(*it);
            plugins.erase(it);
            return plugin;
        }
    }
    return nullptr;
}

Layer* ZDLLoader::loadLayer(const std::string& fileName, LayerLoaderContext* ctx) {
    osg::ref_ptr<Layer> layer = new Layer;
    // An empty file, or one whose size cannot be read, gives an empty layer without parsing.
    if (xpGetFileSize(fileName) < 1) return layer.release();
    ZDLLoaderContext context(plugins, ctx, fileName);
    // On failure the context takes everything built so far with it.
    if (!parse(fileName, &context)) return layer.release();
    // The layer now holds the group, which outlives the context destroyed on return.
    layer->setNode(context.layerNodes.get());
    for (auto& handlers : context.layerEventHandlers) layer->addEventHandlers(handlers.get());
    return layer.release();
}

// The file is fed to a push parser so that the parser opens nothing itself and every report reaches our table.
bool ZDLLoader::parse(const std::string& fileName, ZDLLoaderContext* context) const {
    std::string why;
    const FilePtr file = openRegularFile(fileName, why).file;
    if (!file) return false;
    std::unique_ptr<xmlParserCtxt, ParserFreer> parser(
        xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(&sax), context, nullptr, 0, fileName.c_str()));
    if (!parser) return false;
    context->parser = parser.get();
    // XML_PARSE_NONET stops libxml2 from fetching anything over the network.
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET);
    std::vector<char> chunk(readChunkSize);
    XmlAttributeFilter filter;
    bool optionsSet = false;
    // Hands the filtered bytes to the parser; false when the document is refused or the parser gave up.
    auto parseFiltered = [&](const std::string& filtered) {
        if (filter.isUnsupportedEncoding()) {
            logMessage(LOG_ERROR, "Layer document %s refused: its encoding is not ASCII-compatible.", fileName.c_str());
            return false;
        }
        if (filter.hasDropped()) {
            context->warnOnce(ZDLBound::ATTRIBUTES, "Layer document %s: attributes past the %u of an element skipped.",
                              fileName.c_str(), XmlAttributeFilter::maxAttributes);
        }
        // Once the filter has decoded input, the parser is told to ignore the document's encoding
        // declaration; this is set only once.
        if (filter.isDecoded() && !optionsSet) {
            xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
            optionsSet = true;
        }
        // xmlParseChunk returns 0 while parsing goes on; any error code ends the parse.
        return xmlParseChunk(parser.get(), filtered.data(), static_cast<int>(filtered.size()), 0) == 0;
    };
    std::string filtered;
    size_t count;
    while ((count = fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        // Cleared so that each call hands the parser only the output of this chunk.
        filtered.clear();
        filter.feed(chunk.data(), count, filtered);
        if (!parseFiltered(filtered)) return false;
    }
    // fread returns 0 on a read error as well as at the end, so ferror tells the two apart.
    if (ferror(file.get())) return false;
    filtered.clear();
    // Flushes whatever the filter still holds before the parser is told the input has ended.
    filter.finish(filtered);
    if (!parseFiltered(filtered)) return false;
    xmlParseChunk(parser.get(), nullptr, 0, 1);
    // The terminating call's return is ignored; well-formedness decides the result.
    return parser->wellFormed != 0;
}

void ZDLLoader::startElement(void* userData, const xmlChar* name, const xmlChar** atts) {
    auto* context = static_cast<ZDLLoaderContext*>(userData);
    const char* elementName = reinterpret_cast<const char*>(name);
    // Incremented even while skipping, so that endElement's decrement keeps the depths balanced.
    context->depth++;
    if (context->skippedDepth > 0) return;
    // Inside an object. With no current plug-in, because the object's name matched none or it was
    // refused, nothing is forwarded and nothing is skipped.
    if (context->depth > objectDepth) {
        ZDLLoaderPlugin* plugin = context->currentPlugin;
        if (plugin && !context->expects(elementName)) {
            context->skippedDepth = context->depth;
            context->warnOnce(ZDLBound::UNEXPECTED_ELEMENT,
                              "Layer element '%s' skipped inside '%s': not expected there.", elementName,
                              plugin->element().c_str());
            return;
        }
        if (plugin && plugin->sax.startElement) plugin->sax.startElement(context, name, atts);
    } else if (context->depth == rootDepth) {
        // A wrong root only warns; its children are still dispatched as objects.
        if (strcmp(elementName, rootElement) != 0) {
            logMessage(LOG_WARNING, "Not a layer file: top-level element is not 'objects'.");
        }
    } else {
        for (const auto& plugin : context->plugins) {
            if (plugin->element() != elementName) continue;
            // Past maxObjects, the object and its subtree are skipped, and currentPlugin stays
            // null.
            if (!context->takeObject()) {
                context->skippedDepth = context->depth;
                break;
            }
            context->currentPlugin = plugin.get();
            // Replaces, and so destroys, any state left from an earlier object.
            context->pluginContext.reset(plugin->createPluginContext());
            if (plugin->sax.startElement) plugin->sax.startElement(context, name, atts);
            break;
        }
    }
}

void ZDLLoader::endElement(void* userData, const xmlChar* name) {
    auto* context = static_cast<ZDLLoaderContext*>(userData);
    if (context->skippedDepth > 0) {
        // Only the end of the element that started the skip clears it; ends of its descendants
        // just unwind depth.
        if (context->depth == context->skippedDepth) context->skippedDepth = 0;
        context->depth--;
        return;
    }
    ZDLLoaderPlugin* plugin = context->currentPlugin;
    // The root's end is never forwarded. The object's own end reaches the plug-in before its
    // context is dropped, so the plug-in can still read that context.
    if (context->depth > rootDepth && plugin) {
        if (plugin->sax.endElement) plugin->sax.endElement(context, name);
        if (context->depth == objectDepth) {
            context->currentPlugin = nullptr;
            context->pluginContext.reset();
        }
    }
    context->depth--;
}

void ZDLLoader::characters(void* userData, const xmlChar* ch, int len) {
    auto* context = static_cast<ZDLLoaderContext*>(userData);
    ZDLLoaderPlugin* plugin = context->currentPlugin;
    if (context->skippedDepth > 0) return;
    // Text directly under the root is dropped; text at object depth and below goes to the plug-in.
    if (context->depth > rootDepth && plugin && plugin->sax.characters) plugin->sax.characters(context, ch, len);
}

bool ZDLLoaderContext::expects(const char* element) const {
    const std::vector<std::string>& children = currentPlugin->childElements;
    if (children.empty()) return true;
    // With a child list, only those names directly below the object pass. For example, an element
    // inside a water-surface point is at depth 4 and is skipped.
    return depth == objectDepth + 1 && std::find(children.begin(), children.end(), element) != children.end();
}

bool ZDLLoaderContext::takeObject() {
    if (objects < maxObjects) {
        ++objects;
        return true;
    }
    // Only the first refusal logs; every later object is refused silently.
    if (!objectsRefused)
        logMessage(LOG_ERROR, "Layer document %s holds more than %zu objects; the rest are not built.",
                   printableName(fileName).c_str(), maxObjects);
    objectsRefused = true;
    return false;
}

void ZDLLoaderContext::warnOnce(ZDLBound bound, const char* format, ...) {
    // One bit per ZDLBound value; the seven values fit in an unsigned.
    const unsigned bit = 1u << static_cast<unsigned>(bound);
    if (warned & bit) return;
    warned |= bit;
    va_list args;
    va_start(args, format);
    // Formatted through formatParserMessage, which also strips trailing newlines.
    logMessage(LOG_WARNING, "%s", formatParserMessage(format, args).c_str());
    va_end(args);
}

int ZDLLoaderContext::parserLine() const { return parser && parser->input ? parser->input->line : 0; }

bool ZDLLoaderContext::takeWaterPoints(double points) {
    // Counts all grids of the document together. For example, after a 4,000,000-point grid, one of
    // 200,000 would reach 4,200,000 and be refused, while one of 194,304 would still fit.
    if (waterPoints + points > maxWaterPoints) {
        warnOnce(ZDLBound::WATER_POINTS, "Water surface skipped: the document's water grids exceed %g points.",
                 maxWaterPoints);
        return false;
    }
    // Only accepted grids are counted, so a refused one leaves room for smaller ones later.
    waterPoints += points;
    return true;
}

void ZDLLoader::warning(void* userData, const char* msg, ...) {
    va_list args;
    va_start(args, msg);
    logParserMessage(LOG_WARNING, userData, msg, args);
    va_end(args);
}

void ZDLLoader::error(void* userData, const char* msg, ...) {
    va_list args;
    va_start(args, msg);
    logParserMessage(LOG_ERROR, userData, msg, args);
    va_end(args);
}

// A broken document must not end the process: it is an ERROR and the layer stays empty.
void ZDLLoader::fatalError(void* userData, const char* msg, ...) {
    va_list args;
    va_start(args, msg);
    // Logged like error; nothing here stops the process, and the parse ends through
    // xmlParseChunk's result and wellFormed.
    logParserMessage(LOG_ERROR, userData, msg, args);
    va_end(args);
}

int zdlScan(const char* text, const char* format, ...) {
#ifdef _WIN32
    // Windows has no locale of a thread's own to switch to: the thread's locale is made its own, set to C for
    // the scan, and restored.
    const int mode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    // Copied because setlocale returns storage that the next call may overwrite.
    const std::string previous = setlocale(LC_NUMERIC, nullptr);
    setlocale(LC_NUMERIC, "C");
#else
    // uselocale changes only the calling thread's locale, so other threads keep theirs during the
    // scan.
    locale_t previous = uselocale(cNumericLocale());
#endif
    va_list args;
    va_start(args, format);
    // The return is vsscanf's count of fields assigned, or EOF when the input ends before the
    // first conversion; callers compare it with the number they need.
    int count = vsscanf(text, format, args);
    va_end(args);
#ifdef _WIN32
    setlocale(LC_NUMERIC, previous.c_str());
    _configthreadlocale(mode);
#else
    uselocale(previous);
#endif
    return count;
}
