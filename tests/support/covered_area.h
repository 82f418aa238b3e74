#pragma once

#include <osg/Drawable>

// The area that the triangles of a drawable cover, seen from above (each triangle counted once, whatever its
// winding), in square units of its vertices.
double coveredArea(const osg::Drawable* drawable);
