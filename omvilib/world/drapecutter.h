#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <osg/Geometry>
#include <osg/ref_ptr>
#include <unordered_map>
#include <utility>
#include <vector>

#include "omvilib/world/drapedsource.h"
#include "omvilib/world/drapesurface.h"

// The geometries of a draped source over one unit (or, drawn at its own vertices, over all of them): one per batch
// that has something there, its state not yet attached (that is the main thread's), and the bytes of their arrays.
struct DrapedPiece {
    std::vector<std::pair<uint16_t, osg::ref_ptr<osg::Geometry>>> geometries;
    size_t bytes = 0;
};

// How a cut ends.
enum class CutOutcome { Done, Cancelled, OverBudget };

class DrapeBudget;

// What a cut asks of the one that runs it: whether to stop (asked on the cutting thread), and the bound it takes
// the bytes of its arrays from.
struct CutControl {
    std::function<bool()> cancelled;
    DrapeBudget* budget;
};

// The heights of the terrain under draped data drawn at its own vertices: the unit that owns each point, or the
// fallback (the coarse model) where no unit exists.
class TerrainLookup {
public:
    TerrainLookup(double tileSize, std::function<double(double x, double y)> fallback);
    void add(osg::ref_ptr<const DrapeSurface> surface);
    double heightAt(double x, double y) const;

private:
    double tileSize;
    std::function<double(double, double)> fallback;
    std::vector<osg::ref_ptr<const DrapeSurface>> surfaces;
    std::unordered_map<long long, const DrapeSurface*> byTile;
};

// Cuts draped sources into geometry lying on the terrain. Any thread; it reads only immutable sources and surfaces.
class DrapeCutter {
public:
    // Lift above the terrain, so that the geometry is not hidden in it.
    static constexpr double terrainClearance = 0.5;
    // How far (metres) the terrain may bend away under an uncut edge or triangle shorter than its samples' spacing.
    static constexpr double bendTolerance = 0.25;
    // Bytes a cut reserves of the total bound at a time.
    static constexpr size_t reserveStep = size_t(1) << 18;

    // The primitives of the source over the unit's squares, cut along its samples where they are longer than their
    // spacing or the terrain under them bends away; pieces over holes of the terrain are left out. The bytes of the
    // result are taken from the budget; on any other outcome nothing stays taken.
    static CutOutcome cut(const DrapedSource& source, const DrapeSurface& surface, const CutControl& control,
                          DrapedPiece& piece);
    // The primitives of the source uncut, each vertex at its height above the terrain under it.
    static CutOutcome placeOwnVertices(const DrapedSource& source, const TerrainLookup& terrain,
                                       const CutControl& control, DrapedPiece& piece);
};
