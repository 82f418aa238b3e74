/*
 * Reads the stored height fields for the tiles under an area once, in the constructor, and answers
 * heights from them afterwards. A field is kept by tile (u, v) only when it fits its tile.
 * heightAt finds a point's tile through the world and interpolates within that tile's field.
 */
#include "omvilib/world/storedterrain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "omvilib/storage/storage.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"

StoredTerrain::StoredTerrain(const World* world, WorldStorage* storage, const osg::Vec4& area) : world(world) {
    if (world == nullptr || storage == nullptr) return;
    // The finest resolution among the levels before the terminator; when none is positive, nothing
    // is read.
    for (const DetailLevel* level = world->getCurrentDetailLevelSet()->levels; !isTerminatorLevel(level); ++level)
        resolution = std::max(resolution, level->hfResolution);
    const QuadC a = world->getQuadFromPoint(area.x(), area.y());
    const QuadC b = world->getQuadFromPoint(area.x() + area.z(), area.y() + area.w());
    if (resolution <= 0) return;
    const QuadC ll = world->getLLQuadC(), ur = world->getURQuadC();
    const int size = static_cast<int>(world->getQuadSize());
    int read = 0;
    // The area's corner tiles, ordered and limited to the world's lower-left and upper-right
    // tiles.
    for (int u = std::max(ll.u, std::min(a.u, b.u)); u <= std::min(ur.u, std::max(a.u, b.u)); ++u) {
        for (int v = std::max(ll.v, std::min(a.v, b.v)); v <= std::min(ur.v, std::max(a.v, b.v)); ++v) {
            if (!world->hasTile(QuadC(u, v))) continue;
            // read counts only tiles that exist, so reaching the 65th of them ends the loop after
            // 64 reads.
            if (read++ == maxTiles) return;
            const Coords::GaussKr base = world->getLLPointOfQuad(QuadC(u, v));
            osg::ref_ptr<osg::HeightField> heights = storage->getQuad(resolution, size, base);
            if (QuadSingle::fitsTile(heights.get(), base, size, resolution)) tiles[{u, v}] = heights;
        }
    }
}

float StoredTerrain::heightAt(float x, float y) const {
    constexpr float none = std::numeric_limits<float>::quiet_NaN();
    if (tiles.empty()) return none;
    const QuadC q = world->getQuadFromPoint(x, y);
    const auto found = tiles.find({q.u, q.v});
    if (found == tiles.end()) return none;
    const osg::HeightField* hf = found->second.get();
    const int last = static_cast<int>(hf->getNumColumns()) - 1;
    // With fewer than two columns, the first sample is the height everywhere.
    if (last < 1) return hf->getOrigin().z() + hf->getHeight(0, 0);
    const double step = world->getQuadSize() / resolution;
    const double fx = std::min<double>(last, std::max(0.0, (x - hf->getOrigin().x()) / step));
    const double fy = std::min<double>(last, std::max(0.0, (y - hf->getOrigin().y()) / step));
    // Clamping i and j to last - 1 keeps i + 1 in range; at the far edge fx = last gives i = last
    // - 1 and tx = 1. With step 10 and x 25 m past the origin, fx = 2.5, i = 2 and tx = 0.5.
    const int i = std::min(last - 1, static_cast<int>(fx)), j = std::min(last - 1, static_cast<int>(fy));
    const double tx = fx - i, ty = fy - j;
    const double h = (1 - tx) * (1 - ty) * hf->getHeight(i, j) + tx * (1 - ty) * hf->getHeight(i + 1, j) +
                     (1 - tx) * ty * hf->getHeight(i, j + 1) + tx * ty * hf->getHeight(i + 1, j + 1);
    return static_cast<float>(hf->getOrigin().z() + h);
}
