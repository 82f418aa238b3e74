/*
 * Parses one XML file into a libxml2 tree held by XmlParser and answers element and attribute
 * lookups on it. parse first frees any earlier tree and opens the file through openDocument with
 * its size limit. It then reads the file from its descriptor with network access off and libxml2's
 * reports routed to logXmlError, checks the tree with EntityExpansion, and drops the tree and
 * returns false when that check fails. The lookups start from the root element: getChild looks at
 * direct children only, while getElements and getListNodeAttrVals walk the whole element tree
 * through collectElements in document order.
 */
#include "omvilib/base/xmlparser.h"

#include <libxml/parser.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "omvilib/base/entityexpansion.h"
#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"

namespace {

// libxml2 must be set up once on the main thread before any worker parses; static initialisers run there.
const bool libxmlReady = (xmlInitParser(), true);

// Walks elements only: entity references share their content, and following them could multiply the work.
void collectElements(xmlNodePtr node, const char* name, std::vector<xmlNodePtr>& found) {
    // Depth-first and pre-order: an element is pushed before its descendants, so results come in
    // document order; the starting node itself is never matched, only what lies below it.
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (XmlParser::isElement(child, name)) found.push_back(child);
        collectElements(child, name, found);
    }
}

// Deleter for the unique_ptr in parse, so the parser context is freed on every return path while
// the document it produced stays with XmlParser.
struct ParserFreer {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

}  // namespace

double parseDoubleC(const char* text, const char** end) {
    char* stop = nullptr;
#ifdef _WIN32
    // Created once on the first call (a static local) and kept for the process; the "C" locale
    // makes '.' the decimal point, so "1.5" reads as 1.5 even where the process locale uses ','.
    static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
    const double value = _strtod_l(text, &stop, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const double value = strtod_l(text, &stop, cLocale);
#endif
    // strtod sets stop even when no number is read (it then equals text), so callers can detect
    // that case by comparing.
    if (end) *end = stop;
    return value;
}

FilePtr openDocument(const std::string& fileName, int64_t maxBytes) {
    std::string why;
    RegularFile file = openRegularFile(fileName, why);
    // why is set here only for the size refusal; otherwise it holds what openRegularFile left
    // there. With maxBytes 1000, a 1001-byte file is refused and a 1000-byte one accepted.
    if (file.file && file.size > maxBytes) why = "it is larger than " + std::to_string(maxBytes) + " bytes";
    if (file.file && file.size <= maxBytes) return std::move(file.file);
    logMessage(LOG_ERROR, "Document '%s' refused: %s.", printableName(fileName).c_str(), why.c_str());
    return nullptr;
}

void logXmlError(void*, xmlErrorPtr error) {
    const LogLevel level = error->level == XML_ERR_WARNING ? LOG_WARNING : LOG_ERROR;
    std::string message = error->message ? error->message : "";
    // libxml2 ends its messages with a newline; the log adds its own.
    message.erase(message.find_last_not_of('\n') + 1);
    logMessage(level, "Document '%s', line %d: %s", printableName(error->file ? error->file : "").c_str(), error->line,
               message.c_str());
}

void logEntitiesRefused(const std::string& fileName) {
    logMessage(LOG_ERROR, "Document '%s' refused: its entities expand to more than %zu characters.",
               printableName(fileName).c_str(), EntityExpansion::maxCharacters);
}

XmlParser::~XmlParser() {
    if (doc) xmlFreeDoc(doc);
}

bool XmlParser::parse(const std::string& fileName, int64_t maxBytes) {
    (void)libxmlReady;
    // parse may be called again on the same object; the old tree goes first, so a failed parse
    // leaves doc null rather than stale.
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
    const FilePtr file = openDocument(fileName, maxBytes);
    if (!file) return false;
    // A null context leaves doc null and falls into the failure branch below.
    const std::unique_ptr<xmlParserCtxt, ParserFreer> parser(xmlNewParserCtxt());
    if (parser) {
        parser->sax->serror = logXmlError;
        // Parsing from the descriptor of the file already checked means that same file is read;
        // fileName serves only as the URL in messages, and XML_PARSE_NONET forbids network
        // fetches.
        doc = xmlCtxtReadFd(parser.get(), fileno(file.get()), fileName.c_str(), nullptr, XML_PARSE_NONET);
    }
    if (!doc) {
        logMessage(LOG_ERROR, "Document not parsed successfully. \n");
        return false;
    }
    // A refused document is freed and doc reset, so later lookups behave as if no document was
    // ever parsed.
    if (!EntityExpansion(doc).add(reinterpret_cast<xmlNodePtr>(doc))) {
        logEntitiesRefused(fileName);
        xmlFreeDoc(doc);
        doc = nullptr;
        return false;
    }
    return true;
}

xmlNodePtr XmlParser::getChild(xmlNodePtr node, const char* name) const {
    // Null is accepted so that getChild(name) can pass a missing root straight through.
    if (!node) return nullptr;
    for (xmlNodePtr child = node->children; child; child = child->next)
        if (XmlParser::isElement(child, name)) return child;
    return nullptr;
}

xmlNodePtr XmlParser::getChild(const char* name) const {
    if (!doc) return nullptr;
    return getChild(xmlDocGetRootElement(doc), name);
}

std::string XmlParser::getNodeAttrValue(const char* elementName, const char* attrName) const {
    const xmlNodePtr node = getChild(elementName);
    if (!node) return "";
    // An element present without the attribute gives the same "" as a missing element.
    return getAttr(node, attrName).value_or("");
}

int XmlParser::getListNodeAttrVals(const char* elementName, const char* attrName,
                                   std::vector<std::string>& list) const {
    list.clear();
    // list is cleared first, so even the -1 result leaves it empty.
    if (!doc) return -1;
    const xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root) traverseNodeVals(root, elementName, attrName, list);
    return static_cast<int>(list.size());
}

void XmlParser::traverseNodeVals(xmlNodePtr node, const char* elementName, const char* attrName,
                                 std::vector<std::string>& list) const {
    std::vector<xmlNodePtr> elements;
    collectElements(node, elementName, elements);
    for (xmlNodePtr element : elements) {
        std::optional<std::string> value = getAttr(element, attrName);
        if (value) list.push_back(std::move(*value));
    }
}

std::vector<xmlNodePtr> XmlParser::getElements(const char* elementName) const {
    std::vector<xmlNodePtr> found;
    const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (root) collectElements(root, elementName, found);
    return found;
}

bool XmlParser::isElement(xmlNodePtr node, const char* name) {
    // Compares libxml2's local name only, so a prefixed element like a:item matches "item".
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::optional<std::string> XmlParser::getAttr(xmlNodePtr node, const char* attrName) {
    // xmlGetProp returns a copy that must be freed with xmlFree; it is copied into a std::string
    // first so the buffer can be released before returning.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attrName));
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string XmlParser::getText(xmlNodePtr node) {
    // xmlNodeGetContent joins the text of all descendants, not only the direct text children.
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return "";
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}
