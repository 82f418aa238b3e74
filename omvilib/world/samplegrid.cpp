/*
 * Cuts triangles and segments into parts that each lie in one flat triangle of a sample grid. A
 * triangle becomes a convex piece whose corners carry weights on its three corners. The piece is
 * clipped to the rectangle one side at a time, then cut along the vertical, horizontal and
 * diagonal line families in that order, each pass re-cutting every piece the last one produced. A
 * segment is clipped by its parameter instead, and the parameters where it crosses the three
 * families are collected and sorted.
 */
#include "omvilib/world/samplegrid.h"

#include <algorithm>
#include <cmath>

namespace {

// Pieces smaller than this (square metres) are slivers left where a corner lies on a line; they are dropped.
constexpr double minPieceArea = 1e-6;

// Which coordinate of a crossing is set to the line's level; the diagonal family has none, since x
// + y = level fixes neither coordinate.
enum class Snap { None, X, Y };

// The line where n . p equals level; points cut on it get the snapped coordinate exactly.
struct CutLine {
    osg::Vec2d n;
    double level;
    Snap snap;
    double side(const osg::Vec2d& p) const { return n * p - level; }
};

// The point where the edge p-q crosses the line, computed from the lesser end so that both directions agree.
CutPoint crossing(const CutPoint& p, const CutPoint& q, const CutLine& line) {
    // Ordering the ends by x, then y, makes p-q and q-p interpolate from the same end with the
    // same t, so triangles sharing an edge get identical crossing points.
    const bool ordered = p.at.x() < q.at.x() || (p.at.x() == q.at.x() && p.at.y() <= q.at.y());
    const CutPoint& from = ordered ? p : q;
    const CutPoint& to = ordered ? q : p;
    // Callers pass only ends on strictly opposite sides, so the denominator is not zero; the
    // weights use the same t as the position.
    const double t = -line.side(from.at) / (line.side(to.at) - line.side(from.at));
    CutPoint x{from.at + (to.at - from.at) * t, from.weights + (to.weights - from.weights) * t};
    if (line.snap == Snap::X) x.at.x() = line.level;
    if (line.snap == Snap::Y) x.at.y() = line.level;
    return x;
}

// A corner on the line goes to both halves, and a crossing goes to both only where an edge changes
// strict sign, so both halves keep the corner order and stay convex; either half may end up with
// fewer than three points.
void split(const CutPiece& piece, const CutLine& line, CutPiece& below, CutPiece& above) {
    below.clear();
    above.clear();
    const size_t n = piece.size();
    for (size_t i = 0; i < n; ++i) {
        const CutPoint& p = piece[i];
        const CutPoint& q = piece[(i + 1) % n];
        const double sp = line.side(p.at), sq = line.side(q.at);
        if (sp <= 0) below.push_back(p);
        if (sp >= 0) above.push_back(p);
        if ((sp < 0 && sq > 0) || (sp > 0 && sq < 0)) {
            const CutPoint x = crossing(p, q, line);
            below.push_back(x);
            above.push_back(x);
        }
    }
}

double cross(const osg::Vec2d& a, const osg::Vec2d& b) { return a.x() * b.y() - a.y() * b.x(); }

double areaOf(const CutPiece& piece) {
    double twice = 0;
    for (size_t i = 0; i < piece.size(); ++i) twice += cross(piece[i].at, piece[(i + 1) % piece.size()].at);
    return std::fabs(twice) / 2;
}

bool usable(const CutPiece& piece) { return piece.size() >= 3 && areaOf(piece) > minPieceArea; }

// One family of parallel grid lines: n . p = offset + k * spacing for every integer k.
struct Family {
    osg::Vec2d n;
    double offset;
    Snap snap;
};

// Cuts every piece along the family's lines that cross it.
std::vector<CutPiece> cutAlong(std::vector<CutPiece> pieces, const Family& family, double spacing) {
    std::vector<CutPiece> out;
    CutPiece below, above;
    for (CutPiece& piece : pieces) {
        double lowest = family.n * piece.front().at, highest = lowest;
        for (const CutPoint& p : piece) {
            lowest = std::min(lowest, family.n * p.at);
            highest = std::max(highest, family.n * p.at);
        }
        // The first k whose level exceeds lowest: with spacing 10, offset 0 and a piece spanning 3
        // to 27, levels 10 and 20 split it before 30 stops the loop, giving three pieces; the
        // continue covers rounding that leaves a level at or below lowest.
        for (double k = std::floor((lowest - family.offset) / spacing) + 1;; ++k) {
            const double level = family.offset + k * spacing;
            if (level >= highest) break;
            if (level <= lowest) continue;
            split(piece, CutLine{family.n, level, family.snap}, below, above);
            if (usable(below)) out.push_back(below);
            // The part above becomes the piece that higher levels cut next; a sliver below is
            // dropped.
            piece.swap(above);
        }
        if (usable(piece)) out.push_back(std::move(piece));
    }
    return out;
}

// Keeps the part on the lower (or upper) side of a line.
bool clip(CutPiece& piece, const CutLine& line, bool keepBelow) {
    CutPiece below, above;
    split(piece, line, below, above);
    piece.swap(keepBelow ? below : above);
    return usable(piece);
}

bool finite(const osg::Vec2d& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

}  // namespace

void cutTriangle(const osg::Vec2d (&corners)[3], const osg::Vec2d& lo, const osg::Vec2d& hi, const SampleGrid& grid,
                 std::vector<CutPiece>& pieces) {
    if (!finite(corners[0]) || !finite(corners[1]) || !finite(corners[2])) return;
    // Unit weights on the corners make each later point's weights its barycentric coordinates on
    // the triangle.
    CutPiece piece = {
        {corners[0], osg::Vec3d(1, 0, 0)}, {corners[1], osg::Vec3d(0, 1, 0)}, {corners[2], osg::Vec3d(0, 0, 1)}};
    // The clip at lo keeps the part above and the one at hi the part below; the first one that
    // leaves no usable piece ends the cut with nothing appended.
    if (!clip(piece, CutLine{osg::Vec2d(1, 0), lo.x(), Snap::X}, false) ||
        !clip(piece, CutLine{osg::Vec2d(1, 0), hi.x(), Snap::X}, true) ||
        !clip(piece, CutLine{osg::Vec2d(0, 1), lo.y(), Snap::Y}, false) ||
        !clip(piece, CutLine{osg::Vec2d(0, 1), hi.y(), Snap::Y}, true))
        return;
    std::vector<CutPiece> cut{piece};
    if (grid.spacing > 0) {
        const osg::Vec2d& o = grid.origin;
        cut = cutAlong(std::move(cut), Family{osg::Vec2d(1, 0), o.x(), Snap::X}, grid.spacing);
        cut = cutAlong(std::move(cut), Family{osg::Vec2d(0, 1), o.y(), Snap::Y}, grid.spacing);
        // The family n = (1, 1) at levels from the origin's x + y holds each cell's diagonal from
        // (i + 1, j) to (i, j + 1).
        cut = cutAlong(std::move(cut), Family{osg::Vec2d(1, 1), o.x() + o.y(), Snap::None}, grid.spacing);
    }
    pieces.insert(pieces.end(), cut.begin(), cut.end());
}

std::vector<double> cutSegment(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& lo, const osg::Vec2d& hi,
                               const SampleGrid& grid) {
    if (!finite(a) || !finite(b)) return {};
    const osg::Vec2d d = b - a;
    double t0 = 0, t1 = 1;
    // The parameters where the segment is within each pair of the rectangle's sides.
    for (int axis = 0; axis < 2; ++axis) {
        if (d[axis] == 0) {
            if (a[axis] < lo[axis] || a[axis] > hi[axis]) return {};
            continue;
        }
        // ta and tb are where the segment meets this axis's two sides; narrowing [t0, t1] to each
        // axis leaves the part inside, and a part of one point or none returns empty.
        const double ta = (lo[axis] - a[axis]) / d[axis], tb = (hi[axis] - a[axis]) / d[axis];
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
    }
    if (!(t0 < t1)) return {};
    std::vector<double> ts{t0, t1};
    if (grid.spacing > 0) {
        const osg::Vec2d& o = grid.origin;
        const Family families[] = {{osg::Vec2d(1, 0), o.x(), Snap::X},
                                   {osg::Vec2d(0, 1), o.y(), Snap::Y},
                                   {osg::Vec2d(1, 1), o.x() + o.y(), Snap::None}};
        for (const Family& f : families) {
            // ga is the family's value at a and slope its change per unit t; a segment parallel to
            // the lines crosses none.
            const double ga = f.n * a, slope = f.n * d;
            if (slope == 0) continue;
            const double g0 = ga + slope * t0, g1 = ga + slope * t1;
            const double lowest = std::min(g0, g1), highest = std::max(g0, g1);
            for (double k = std::floor((lowest - f.offset) / grid.spacing) + 1;; ++k) {
                const double level = f.offset + k * grid.spacing;
                if (level >= highest) break;
                if (level > lowest) ts.push_back((level - ga) / slope);
            }
        }
    }
    // For a = (0, 0), b = (20, 0), spacing 10 and origin (0, 0), the vertical and diagonal
    // families both give t = 0.5 and the horizontal none; sort and unique leave 0, 0.5, 1.
    std::sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    return ts;
}
