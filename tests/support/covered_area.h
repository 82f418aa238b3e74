#pragma once

#include <osg/Drawable>
#include <osg/Node>

// The area that the triangles of a drawable cover, seen from above (each triangle counted once, whatever its
// winding), in square units of its vertices.
double coveredArea(const osg::Drawable* drawable);
// The same of every drawable below a node.
double coveredAreaBelow(osg::Node* node);

// The height of the highest triangle the node draws over or under the plan point (x, y), as a vertical ray meets
// it; NaN where it draws none.
double topAt(osg::Node* node, double x, double y);
// Whether the node draws something over or under the plan point.
bool coversPoint(osg::Node* node, double x, double y);
