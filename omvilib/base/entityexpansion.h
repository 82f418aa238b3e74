#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <map>

// Adds up what the entity references of one document stand for, measured without expanding them. A parsed document
// keeps its references, and every read of a text or attribute expands them again: a few thousand references to a
// large entity would cost gigabytes.
class EntityExpansion {
public:
    // Characters that the references of one document may stand for, all told.
    static constexpr size_t maxCharacters = 1 << 20;
    // Entities nested deeper than this are not measured: the document is past the bound.
    static constexpr int maxNesting = 16;

    explicit EntityExpansion(xmlDocPtr doc) : doc(doc) {}

    // Adds the references in node's attributes and below it; whether the document's total is still within the bound.
    bool add(xmlNodePtr node);

private:
    // Walks elements and attributes below node; references are measured, not followed.
    void addReferences(xmlNodePtr node);
    void addSize(size_t size);
    // The characters an entity's replacement text stands for, its own references expanded; past the bound when it
    // nests too deep.
    size_t entitySize(xmlEntityPtr entity, int depth);

    xmlDocPtr doc;
    size_t total = 0;
    std::map<xmlEntityPtr, size_t> sizes;
};
