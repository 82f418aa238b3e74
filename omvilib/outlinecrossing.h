#pragma once

#include <osg/Vec2d>
#include <vector>

// Whether a closed outline (the last point joins the first) crosses or touches itself anywhere but between
// neighbouring edges. Repeated consecutive points, and a last point equal to the first, do not count. The test
// compares every pair of edges, so callers bound the outline's length first. Any thread.
bool outlineCrossesItself(const std::vector<osg::Vec2d>& outline);
