#pragma once

#include <string>

#include "zdlloader.h"

// Marks a number the document has not given (yet).
constexpr float zdlNotSet = 1e30f;

// Per-object state that gathers the character data since the last start tag.
class ZDLTextContext : public ZDLLoaderPluginContext {
public:
    std::string tmp;
};

// The current plug-in context of the loader context that a callback receives.
template <class T>
T* zdlContextOf(void* userData) {
    return static_cast<T*>(static_cast<ZDLLoaderContext*>(userData)->getPluginContext());
}

// Slots shared by the plug-ins whose contexts are ZDLTextContexts: every start tag empties the text,
// character data is appended to it.
void zdlClearText(void* userData, const xmlChar* name, const xmlChar** atts);
void zdlAppendText(void* userData, const xmlChar* ch, int len);

// Reads "%f,%f": each number read is stored, the others keep their values.
void zdlReadLocation(const std::string& text, float& x, float& y);
// Terrain height under (x, y); 0 without a world.
double zdlTerrainHeight(const ZDLLoaderContext* ctx, float x, float y);
// True when both coordinates are finite; otherwise the element is refused with a warning.
bool zdlIsFinitePlace(const char* element, float x, float y);
