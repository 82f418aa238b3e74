#pragma once

#include <osg/Node>

class JobProgress;
class World;

// Lays a shapefile's shapes on the terrain, as GIS viewers draw them: every line and polygon becomes geometry
// clamped onto the terrain (its heights, a PolygonZ's too, are dropped) that follows the tiles' models. Without a
// world the shapes stay where the file puts them. The import's progress, where given, is told the share of the shapes
// laid, and its cancel leaves the rest where the file puts them. The thread that builds the import.
void drapeShapes(osg::Node& shapes, World* world, JobProgress* progress = nullptr);
