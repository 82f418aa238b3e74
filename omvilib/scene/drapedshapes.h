#pragma once

#include <osg/Node>
#include <osg/ref_ptr>
#include <string>

class World;

// Lays a shapefile's shapes on the terrain, as GIS viewers draw them: its lines and polygons become one draped node,
// named after the file, clamped onto the terrain (its heights, a PolygonZ's too, are dropped) and following the
// tiles' models. Without a world the shapes stay as the file puts them and are given back. The thread that builds
// the import.
osg::ref_ptr<osg::Node> drapeShapes(osg::Node& shapes, World* world, const std::string& name);
