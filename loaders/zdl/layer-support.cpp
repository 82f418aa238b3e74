/*
 * Shared helpers for the text-gathering plug-ins. The start-tag slot empties tmp, and the
 * character slot appends to it, up to zdlMaxTextLength bytes. zdlReadLocation parses "x,y", and
 * zdlIsUsablePlace screens a location before any node is built from it.
 */
#include "layer-support.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "omvilib/base/xputils.h"
#include "omvilib/world/worldmargin.h"

void zdlClearText(void* userData, const xmlChar*, const xmlChar**) {
    zdlContextOf<ZDLTextContext>(userData)->tmp.clear();
}

void zdlAppendText(void* userData, const xmlChar* ch, int len) {
    if (len <= 0) return;
    std::string& text = zdlContextOf<ZDLTextContext>(userData)->tmp;
    // room is what tmp may still take; the min keeps it from wrapping once tmp is full. With 4090
    // bytes held and 10 arriving, room is 6.
    size_t room = zdlMaxTextLength - std::min(text.size(), zdlMaxTextLength);
    if (static_cast<size_t>(len) > room) {
        // Cut before a character whose UTF-8 bytes would not all fit.
        while (room > 0 && (ch[room] & 0xC0) == 0x80) --room;
        // The blanks between elements also arrive here; losing those cuts nothing.
        const bool cutsText = std::any_of(ch + room, ch + len, [](xmlChar c) { return !isspace(c); });
        // The warning is raised through warnOnce under ZDLBound::TEXT_LENGTH.
        if (cutsText) {
            static_cast<ZDLLoaderContext*>(userData)->warnOnce(
                ZDLBound::TEXT_LENGTH, "Layer document text cut to its first %zu bytes.", zdlMaxTextLength);
        }
    }
    // The whole piece is appended when it fits; otherwise only room bytes are, after backing off
    // to a character start, and nothing when room is zero.
    text.append(reinterpret_cast<const char*>(ch), std::min(static_cast<size_t>(len), room));
}

// zdlScan's count is ignored: "12.5" sets x only and leaves y as it was.
void zdlReadLocation(const std::string& text, float& x, float& y) { zdlScan(text.c_str(), "%f,%f", &x, &y); }

bool zdlIsUsablePlace(const ZDLLoaderContext* ctx, const char* element, float x, float y) {
    // Non-finite values are refused before the world margin test sees them.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        logMessage(LOG_WARNING, "Layer element '%s' skipped: its location is not a finite number.", element);
        return false;
    }
    // The refusal is only logged; the caller just sees false.
    if (!WorldMargin::isNear(ctx->getWorld(), x, y)) {
        logMessage(LOG_WARNING, "Layer element '%s' skipped: its location %g,%g lies far outside the world.", element,
                   x, y);
        return false;
    }
    return true;
}
