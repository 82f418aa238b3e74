#include "omvilib/world/drapesurface.h"

#include <limits>

DrapeSurface::DrapeSurface(const UnitKey& key, osg::ref_ptr<const TerrainSamples> samples,
                           std::vector<PlanRect> squares)
    : key(key), samples(std::move(samples)), squares(std::move(squares)) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    extent = PlanRect{osg::Vec2d(inf, inf), osg::Vec2d(-inf, -inf)};
    for (const PlanRect& s : this->squares) {
        extent.expandBy(s.lo);
        extent.expandBy(s.hi);
    }
}

const PlanRect* DrapeSurface::squareOwning(const osg::Vec2d& p) const {
    for (const PlanRect& s : squares)
        if (s.owns(p)) return &s;
    return nullptr;
}

bool DrapeSurface::sameAs(const DrapeSurface& other) const {
    if (squares.size() != other.squares.size()) return false;
    for (size_t i = 0; i < squares.size(); ++i)
        if (squares[i].lo != other.squares[i].lo || squares[i].hi != other.squares[i].hi) return false;
    return samples == other.samples || samples->sameAs(*other.samples);
}
