#pragma once

#include <cstddef>
#include <osg/Vec2d>
#include <vector>

// How often a closed outline (the last point joins the first) crosses or touches itself, counted up to a limit.
struct OutlineCrossings {
    // Pairs of edges that meet, neighbours apart; at most the limit + 1, where the count stopped.
    size_t crossings = 0;
    // Pairs of edges looked at: the work the count took.
    size_t comparisons = 0;
};

// Repeated consecutive points, and a last point equal to the first, do not count. Edges are swept by their least x,
// each compared with the edges it overlaps in x only: about linear for the outlines of buildings, never worse than
// the sweep of the tessellator itself. Any thread.
OutlineCrossings countCrossings(const std::vector<osg::Vec2d>& outline, size_t limit);
// The same over the closed rings of one polygon with holes: a ring's edges also meet those of the other rings.
OutlineCrossings countCrossings(const std::vector<std::vector<osg::Vec2d>>& rings, size_t limit);

// Why the flat fill of an outline (a building's roof, a KML polygon) is not tessellated. The tessellator's time
// grows with the points and much faster with the crossings: a 600-point star (180000 crossings) takes it more than
// a minute, 1000 crossings among 2000 points some 30 ms, a courtyard or a bow tie well under a millisecond.
enum class FillRefusal { NONE, TOO_MANY_POINTS, TOO_MANY_CROSSINGS };

constexpr size_t maxFillPoints = 2048;
constexpr size_t maxFillCrossings = 256;

// Any thread.
FillRefusal fillRefusal(const std::vector<osg::Vec2d>& outline);
// Of a polygon with holes: its points and crossings of all its rings together.
FillRefusal fillRefusal(const std::vector<std::vector<osg::Vec2d>>& rings);
