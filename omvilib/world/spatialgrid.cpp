/*
 * Keys each node by level and cell: level 0 holds the placed nodes, and the group at level l + 1,
 * cell (u >> 1, v >> 1), holds a 2-by-2 block of level l. Placing a node makes any missing groups
 * on the way up; removing one drops the groups it empties, but never the root.
 */
#include "omvilib/world/spatialgrid.h"

SpatialGrid::SpatialGrid(int cellsU, int cellsV) : cellsU(cellsU), cellsV(cellsV), top(1), root(new osg::Group) {
    while (((cellsU - 1) >> top) > 0 || ((cellsV - 1) >> top) > 0) ++top;
    nodes[Key(top, 0, 0)] = root;
}

osg::Group* SpatialGrid::groupAbove(int level, int u, int v) {
    const Key key(level + 1, u >> 1, v >> 1);
    const auto it = nodes.find(key);
    if (it != nodes.end()) return it->second->asGroup();
    osg::ref_ptr<osg::Group> group = new osg::Group;
    groupAbove(level + 1, u >> 1, v >> 1)->addChild(group.get());
    nodes[key] = group;
    return group.get();
}

void SpatialGrid::place(int u, int v, osg::Node* node) {
    if (u < 0 || v < 0 || u >= cellsU || v >= cellsV || node == nullptr) return;
    remove(u, v);
    groupAbove(0, u, v)->addChild(node);
    nodes[Key(0, u, v)] = node;
}

void SpatialGrid::remove(int u, int v) {
    if (nodes.count(Key(0, u, v)) != 0) detach(0, u, v);
}

void SpatialGrid::detach(int level, int u, int v) {
    const auto it = nodes.find(Key(level, u, v));
    osg::ref_ptr<osg::Node> node = it->second;
    nodes.erase(it);
    osg::Group* parent = nodes.at(Key(level + 1, u >> 1, v >> 1))->asGroup();
    parent->removeChild(node.get());
    // The root is kept even when it empties, so groupAbove always finds an existing ancestor.
    if (parent->getNumChildren() == 0 && level + 1 < top) detach(level + 1, u >> 1, v >> 1);
}

osg::Node* SpatialGrid::get(int u, int v) const {
    const auto it = nodes.find(Key(0, u, v));
    return it == nodes.end() ? nullptr : it->second.get();
}
