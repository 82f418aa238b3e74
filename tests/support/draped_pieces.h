#pragma once

#include <cstddef>
#include <functional>
#include <osg/Node>
#include <osg/Vec2d>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <osg/Vec4ub>
#include <osg/ref_ptr>
#include <string>
#include <vector>

class DrapedLayer;
class World;

// Draped data for a test: convex polygons (fanned from their first corner), lines through points and single points,
// all at one height above the terrain and in one colour.
struct DrapedFixture {
    std::vector<std::vector<osg::Vec2d>> polygons, lines;
    std::vector<osg::Vec2d> points;
    float height = 0;
    osg::Vec4ub colour{200, 100, 50, 255};
    std::string name = "fixture.kml";
};
osg::ref_ptr<DrapedLayer> makeDrapedLayer(World* world, const DrapedFixture& fixture);

// Runs the world's draping on this (the main) thread until the draped nodes below `node` (enlisted by an update
// traversal over it) lie on the terrain: every cut queued is run on the draping's workers and laid in. A failure
// when it does not end within a generous time.
void settleDraping(World* world, osg::Node* node = nullptr);

// What the draped nodes below a node draw, in world coordinates: three vertices per triangle, two per line.
struct DrapedDrawing {
    std::vector<osg::Vec3> triangles, lines, points;
    std::vector<osg::Vec4ub> triangleColours;
};
DrapedDrawing drapedDrawing(osg::Node* node);
// The drawn world positions of the vertices of the draped lines and triangles below a node.
std::vector<osg::Vec3> drapedVertices(osg::Node* node);

// The height of the terrain the world draws at a plan point: a tile's fine model, or its block's coarse samples at
// the step the block last drew (cells split from (i + 1, j) to (i, j + 1)); NaN where no tile or block draws.
double drawnTerrainHeight(World* world, double x, double y);

// Samples what the draped nodes below a node draw, along their lines and over their triangles, and fails where a
// sample is not on the terrain the world draws plus the height and the lift of draped data (within the bend an
// uncut short edge is allowed). On a tile's edge, where the terrain steps between two models, a sample may lie on
// the terrain of either side. Samples that `skip` names are left out. Returns how many were compared.
size_t expectDrapedOnTerrain(World* world, osg::Node* node, float height, const std::string& what,
                             const std::function<bool(const osg::Vec3&)>& skip = {});

// A cull of the world from an eye looking at a point, with a view of width x height pixels and a vertical field
// of view of fovy degrees: each block chooses the density it draws from there.
void cullWorldFrom(World* world, const osg::Vec3d& eye, const osg::Vec3d& centre, int width = 1000, int height = 700,
                   double fovy = 30);
