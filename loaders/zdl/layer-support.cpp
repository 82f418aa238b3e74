#include "layer-support.h"

#include <cmath>

#include "omvilib/world.h"
#include "omvilib/xputils.h"

void zdlClearText(void* userData, const xmlChar*, const xmlChar**) {
    zdlContextOf<ZDLTextContext>(userData)->tmp.clear();
}

void zdlAppendText(void* userData, const xmlChar* ch, int len) {
    if (len > 0) zdlContextOf<ZDLTextContext>(userData)->tmp.append(reinterpret_cast<const char*>(ch), len);
}

void zdlReadLocation(const std::string& text, float& x, float& y) { zdlScan(text.c_str(), "%f,%f", &x, &y); }

double zdlTerrainHeight(const ZDLLoaderContext* ctx, float x, float y) {
    World* world = ctx->getWorld();
    return world != nullptr ? world->getTerrainHeight(x, y) : 0.0;
}

bool zdlIsFinitePlace(const char* element, float x, float y) {
    if (std::isfinite(x) && std::isfinite(y)) return true;
    logMessage(LOG_WARNING, "Layer element '%s' skipped: its location is not a finite number.", element);
    return false;
}
