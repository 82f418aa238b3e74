#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "omvilib/base/regularfile.h"

// Reads a decimal floating-point number in the "C" numeric locale, whatever the process locale is, as strtod does:
// leading white space is skipped and *end (when given) points after the number, or at text when none was read.
double parseDoubleC(const char* text, const char** end = nullptr);

// Opens a document for reading; null, with an ERROR, when it is not a regular file (a FIFO would block the reader) or
// is larger than maxBytes.
FilePtr openDocument(const std::string& fileName, int64_t maxBytes);
// libxml2's report on a document, as one log entry naming the document and the line; its structured error handler.
void logXmlError(void* userData, xmlErrorPtr error);
// The ERROR that a document is refused for what its entity references expand to.
void logEntitiesRefused(const std::string& fileName);

// Keeps one parsed XML document (libxml2 tree) and offers a few lookups. Network access is never used.
class XmlParser {
public:
    XmlParser() = default;
    virtual ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    static constexpr int64_t anySize = INT64_MAX;

    // Frees the previous document and parses the file; logs an ERROR and returns false when it is not a regular
    // file (a FIFO would block the reader), is larger than maxBytes, cannot be parsed, or its entity references
    // would expand to more than a megabyte of text.
    bool parse(const std::string& fileName, int64_t maxBytes = anySize);

    // The first direct child element of node with that name, or null.
    xmlNodePtr getChild(xmlNodePtr node, const char* name) const;
    // The first direct child element of the root with that name; null without a document.
    xmlNodePtr getChild(const char* name) const;
    // That attribute of the root's first child of that name, or "" when any of them is missing.
    std::string getNodeAttrValue(const char* elementName, const char* attrName) const;
    // Fills list with the attribute of every such element below the root in document order; the count, or -1
    // without a document.
    int getListNodeAttrVals(const char* elementName, const char* attrName, std::vector<std::string>& list) const;
    // Every element of that name below the root, in document order.
    std::vector<xmlNodePtr> getElements(const char* elementName) const;

    // Whether node is an element of that name (namespaces are not looked at).
    static bool isElement(xmlNodePtr node, const char* name);
    // The attribute's value, or nothing when the element lacks it.
    static std::optional<std::string> getAttr(xmlNodePtr node, const char* attrName);
    // The element's text with entities substituted.
    static std::string getText(xmlNodePtr node);

protected:
    void traverseNodeVals(xmlNodePtr node, const char* elementName, const char* attrName,
                          std::vector<std::string>& list) const;

    xmlDocPtr doc = nullptr;
};
