/*
 * Measures how many characters the entity references below a node stand for, without expanding
 * them, into one running total per document. add covers an element's attributes and children;
 * addReferences descends through elements and attributes and passes each reference's entity to
 * entitySize, which counts its replacement text and recurses into the references inside it. Each
 * entity's size is cached in sizes, so one referenced thousands of times is measured once.
 */
#include "omvilib/base/entityexpansion.h"

#include <libxml/entities.h>

#include <algorithm>
#include <cstring>
#include <string>

bool EntityExpansion::add(xmlNodePtr node) {
    if (node->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
            addReferences(reinterpret_cast<xmlNodePtr>(attr));
    addReferences(node);
    return total <= maxCharacters;
}

void EntityExpansion::addReferences(xmlNodePtr node) {
    for (xmlNodePtr child = node->children; child && total <= maxCharacters; child = child->next) {
        if (child->type == XML_ENTITY_REF_NODE) {
            addSize(entitySize(xmlGetDocEntity(doc, child->name), 0));
        } else if (child->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr attr = child->properties; attr; attr = attr->next)
                addReferences(reinterpret_cast<xmlNodePtr>(attr));
            addReferences(child);
        }
    }
}

// Capped at maxCharacters + 1, so the total stops just past the bound rather than wrapping.
void EntityExpansion::addSize(size_t size) { total = std::min(total + size, maxCharacters + 1); }

size_t EntityExpansion::entitySize(xmlEntityPtr entity, int depth) {
    if (!entity || !entity->content) return 0;
    if (depth > maxNesting) return maxCharacters + 1;
    const auto known = sizes.find(entity);
    if (known != sizes.end()) return known->second;
    size_t size = 0;
    const char* text = reinterpret_cast<const char*>(entity->content);
    for (const char* p = text; *p && size <= maxCharacters;) {
        // A '&' followed by '#', or with no ';' after it, is counted as plain text.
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
    size = std::min(size, maxCharacters + 1);
    sizes[entity] = size;
    return size;
}
