#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <vector>

#include "omvilib/world/planarea.h"
#include "omvilib/world/terrainsamples.h"

// A part of the terrain that draped data is cut for on its own: a tile that shows a fine model, or the coarse part
// of a block of tiles (u and v then count blocks).
struct UnitKey {
    enum Kind { Tile, Block };
    Kind kind = Tile;
    int u = 0, v = 0;

    bool operator==(const UnitKey& o) const { return kind == o.kind && u == o.u && v == o.v; }
    bool operator!=(const UnitKey& o) const { return !(*this == o); }
};
struct UnitKeyHash {
    size_t operator()(const UnitKey& k) const {
        const uint64_t place = uint64_t(static_cast<uint32_t>(k.u)) << 32 | static_cast<uint32_t>(k.v);
        return std::hash<uint64_t>()(place * 2 + k.kind);
    }
};

// What a unit draws at one moment: its samples and the squares of tiles it draws them over (a block leaves out its
// tiles that show their own model). Immutable, so that cuts on any thread read it.
class DrapeSurface : public osg::Referenced {
public:
    DrapeSurface(osg::ref_ptr<const TerrainSamples> samples, std::vector<PlanRect> squares);

    const TerrainSamples& getSamples() const { return *samples; }
    const std::vector<PlanRect>& getSquares() const { return squares; }

protected:
    ~DrapeSurface() override = default;

private:
    osg::ref_ptr<const TerrainSamples> samples;
    std::vector<PlanRect> squares;
};
