/*
 * Accepts a point only if it is finite and lies within the margin around the world's lower-left
 * and upper-right grid corners, or within the plane's range when there is no world.
 */
#include "omvilib/world/worldmargin.h"

#include <cmath>

#include "omvilib/world/world.h"

bool WorldMargin::isNear(const World* world, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (world == nullptr) return std::fabs(x) <= planeLimit && std::fabs(y) <= planeLimit;
    const Coords::GaussKr ll = world->getLLPointOfWorld();
    const Coords::GaussKr ur = world->getURPointOfWorld();
    return x >= ll.x - margin && x <= ur.x + margin && y >= ll.y - margin && y <= ur.y + margin;
}
