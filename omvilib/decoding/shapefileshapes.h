#pragma once

#include <osg/Node>
#include <osg/Vec4>

// The shapes of a shapefile as the scene library's reader gives them, made ready to draw. The reader fills the rings
// of a Polygon shape as one polygon with holes, but draws each ring of a PolygonZ or PolygonM shape filled on its own
// (holes covered, concave rings drawn as if convex); and it gives no colour, so a shape would take whatever colour
// and lighting were drawn before it.

// The colour of shapes that bring none of their own.
const osg::Vec4 shapefileDefaultColour(1.0f, 0.85f, 0.2f, 1.0f);

// Fills the rings of each shape that are still drawn as polygons as the contours of one polygon, filled where they
// enclose an odd number of times, so that its holes stay open whichever way they run. Any thread.
void fillShapeRings(osg::Node& shapes);

// Gives shapes without colours the default colour, and draws all of them unlit (they have no normals), so that they
// look the same whatever was drawn before. Any thread.
void colourShapes(osg::Node& shapes);
