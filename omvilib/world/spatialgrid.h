#pragma once

#include <map>
#include <osg/Group>
#include <osg/ref_ptr>
#include <tuple>

// Nodes placed in the cells of a grid, grouped two by two in each direction up to one root, so that culling drops
// a whole region at once. Groups exist only above placed nodes: a grid of many cells with few nodes costs as
// little as those nodes. Main thread.
class SpatialGrid {
public:
    SpatialGrid(int cellsU, int cellsV);

    osg::Group* getRoot() const { return root.get(); }
    int getCellsU() const { return cellsU; }
    int getCellsV() const { return cellsV; }
    // Puts the node in the cell (u, v), replacing the cell's node; cells outside the grid are ignored.
    void place(int u, int v, osg::Node* node);
    // Empties the cell; groups left without children go too.
    void remove(int u, int v);
    osg::Node* get(int u, int v) const;

private:
    using Key = std::tuple<int, int, int>;  // level, u, v; level 0 holds the nodes
    osg::Group* groupAbove(int level, int u, int v);
    void detach(int level, int u, int v);

    int cellsU, cellsV;
    int top;  // the root's level
    osg::ref_ptr<osg::Group> root;
    std::map<Key, osg::ref_ptr<osg::Node>> nodes;
};
