#pragma once

#include <string>

#include "zdlloader.h"

// Marks a number the document has not given (yet).
constexpr float zdlNotSet = 1e30f;
// Longer texts are cut: a label is laid out again every frame, and its text arrives in pieces of any number.
constexpr size_t zdlMaxTextLength = 4096;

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
// character data is appended to it up to zdlMaxTextLength bytes.
void zdlClearText(void* userData, const xmlChar* name, const xmlChar** atts);
void zdlAppendText(void* userData, const xmlChar* ch, int len);

// Reads "%f,%f": each number read is stored, the others keep their values.
void zdlReadLocation(const std::string& text, float& x, float& y);
// True when both coordinates are finite and near the world's grid; otherwise the element is refused with a warning.
bool zdlIsUsablePlace(const ZDLLoaderContext* ctx, const char* element, float x, float y);
