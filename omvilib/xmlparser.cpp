#include "xmlparser.h"

#include <libxml/parser.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "pathcheck.h"
#include "regularfile.h"
#include "xputils.h"

namespace {

// libxml2 must be set up once on the main thread before any worker parses; static initialisers run there.
const bool libxmlReady = (xmlInitParser(), true);

// Walks elements only: entity references share their content, and following them could multiply the work.
void collectElements(xmlNodePtr node, const char* name, std::vector<xmlNodePtr>& found) {
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (XmlParser::isElement(child, name)) found.push_back(child);
        collectElements(child, name, found);
    }
}

// Characters that the entity references of one document may stand for, all told. The tree keeps references, and
// every read of a text or attribute expands them again: a few thousand references to a large entity would cost
// gigabytes.
constexpr size_t maxEntityExpansion = 1 << 20;
// Entities nested deeper than this are not measured: the document is refused.
constexpr int maxEntityNesting = 16;

// Adds up what the entity references of a document expand to, stopping once past the bound.
class EntityExpansion {
public:
    explicit EntityExpansion(xmlDocPtr doc) : doc(doc) {}

    // Whether the references in the document stay within the bound.
    bool withinBound() {
        addReferences(reinterpret_cast<xmlNodePtr>(doc));
        return total <= maxEntityExpansion;
    }

private:
    // Walks elements and attributes; references are measured, not followed.
    void addReferences(xmlNodePtr node) {
        for (xmlNodePtr child = node->children; child && total <= maxEntityExpansion; child = child->next) {
            if (child->type == XML_ENTITY_REF_NODE) {
                add(entitySize(xmlGetDocEntity(doc, child->name), 0));
            } else if (child->type == XML_ELEMENT_NODE) {
                for (xmlAttrPtr attr = child->properties; attr; attr = attr->next)
                    addReferences(reinterpret_cast<xmlNodePtr>(attr));
                addReferences(child);
            }
        }
    }

    void add(size_t size) { total = std::min(total + size, maxEntityExpansion + 1); }

    // The characters an entity's replacement text stands for, its own references expanded; over the bound when
    // it nests too deep.
    size_t entitySize(xmlEntityPtr entity, int depth) {
        if (!entity || !entity->content) return 0;
        if (depth > maxEntityNesting) return maxEntityExpansion + 1;
        const auto known = sizes.find(entity);
        if (known != sizes.end()) return known->second;
        size_t size = 0;
        const char* text = reinterpret_cast<const char*>(entity->content);
        for (const char* p = text; *p && size <= maxEntityExpansion;) {
            const char* semicolon = *p == '&' && p[1] != '#' ? std::strchr(p, ';') : nullptr;
            if (semicolon) {
                const std::string name(p + 1, semicolon);
                size += entitySize(xmlGetDocEntity(doc, reinterpret_cast<const xmlChar*>(name.c_str())), depth + 1);
                p = semicolon + 1;
            } else {
                ++size;
                ++p;
            }
        }
        size = std::min(size, maxEntityExpansion + 1);
        sizes[entity] = size;
        return size;
    }

    xmlDocPtr doc;
    size_t total = 0;
    std::map<xmlEntityPtr, size_t> sizes;
};

}  // namespace

double parseDoubleC(const char* text, const char** end) {
    char* stop = nullptr;
#ifdef _WIN32
    static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
    const double value = _strtod_l(text, &stop, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const double value = strtod_l(text, &stop, cLocale);
#endif
    if (end) *end = stop;
    return value;
}

XmlParser::~XmlParser() {
    if (doc) xmlFreeDoc(doc);
}

bool XmlParser::parse(const std::string& fileName, int64_t maxBytes) {
    (void)libxmlReady;
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
    std::string why;
    const RegularFile file = openRegularFile(fileName, why);
    if (file.file && file.size > maxBytes) why = "it is larger than " + std::to_string(maxBytes) + " bytes";
    if (!file.file || file.size > maxBytes) {
        logMessage(LOG_ERROR, "Document '%s' refused: %s.", printableName(fileName).c_str(), why.c_str());
        return false;
    }
    doc = xmlReadFd(fileno(file.file.get()), fileName.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc) {
        logMessage(LOG_ERROR, "Document not parsed successfully. \n");
        return false;
    }
    if (!EntityExpansion(doc).withinBound()) {
        logMessage(LOG_ERROR, "Document '%s' refused: its entities expand to more than %zu characters.",
                   printableName(fileName).c_str(), maxEntityExpansion);
        xmlFreeDoc(doc);
        doc = nullptr;
        return false;
    }
    return true;
}

xmlNodePtr XmlParser::getChild(xmlNodePtr node, const char* name) const {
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
    return getAttr(node, attrName).value_or("");
}

int XmlParser::getListNodeAttrVals(const char* elementName, const char* attrName,
                                   std::vector<std::string>& list) const {
    list.clear();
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
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::optional<std::string> XmlParser::getAttr(xmlNodePtr node, const char* attrName) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attrName));
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string XmlParser::getText(xmlNodePtr node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return "";
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}
