#pragma once

#include <osg/Drawable>
#include <osg/Node>

// The area that the triangles of a drawable cover, seen from above (each triangle counted once, whatever its
// winding), in square units of its vertices.
double coveredArea(const osg::Drawable* drawable);

// Whether the node draws something over or under the plan point (x, y): a vertical ray through it meets a triangle.
bool coversPoint(osg::Node* node, double x, double y);
