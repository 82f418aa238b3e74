#pragma once

#include <osg/Vec3d>
#include <vector>

namespace osg {
class Node;
}
class World;

// Where the draped lines and triangles under a node are drawn, in world coordinates: every vertex of every draped
// piece, once the world's draping work for the node is done. The one place the tests learn how draped geometry is
// held, so that they see the ground it lies on whatever drapes it.
std::vector<osg::Vec3d> drapedVertices(World& world, osg::Node& node);
