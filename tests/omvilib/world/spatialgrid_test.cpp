/*
 * Tests SpatialGrid, which hangs each node placed at a grid cell below one root through a tree of
 * groups. Groups exist only for regions that hold nodes, and they go when their last node is
 * removed. Two helpers measure the resulting graph. depthBelow counts the steps from a node up to
 * the root, and countGroups counts the groups below the root.
 */
#include "omvilib/world/spatialgrid.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The number of groups between the node and the root, or -1 when the node does not lie below it.
int depthBelow(const osg::Node* root, const osg::Node* node) {
    int depth = 0;
    while (node != root) {
        // With no parent, or with several, there is no single path up to the root, so the node
        // counts as not below it.
        if (node->getNumParents() != 1) return -1;
        node = node->getParent(0);
        ++depth;
    }
    return depth;
}

// Groups below the root, the root excluded.
int countGroups(const osg::Group* group) {
    int n = 0;
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        if (const osg::Group* child = dynamic_cast<const osg::Group*>(group->getChild(i))) n += 1 + countGroups(child);
    return n;
}

}  // namespace

TEST(SpatialGrid, PlacedNodesHangBelowTheRootOnceAndGroupsGoWithTheirLastNode) {
    const struct {
        int u, v;
        std::vector<std::pair<int, int>> filled;
        int depth;
    } cases[] = {{1, 1, {{0, 0}}, 1}, {3, 5, {{0, 0}, {2, 4}, {1, 3}}, 3}, {2, 1, {{1, 0}}, 1}, {64, 64, {{63, 0}}, 6}};
    for (const auto& c : cases) {
        SpatialGrid grid(c.u, c.v);
        std::vector<osg::ref_ptr<osg::Node>> nodes;
        for (const auto& [u, v] : c.filled) {
            nodes.push_back(new osg::Node);
            grid.place(u, v, nodes.back().get());
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(depthBelow(grid.getRoot(), nodes[i].get()), c.depth) << c.u << " x " << c.v << " #" << i;
            EXPECT_EQ(grid.get(c.filled[i].first, c.filled[i].second), nodes[i].get());
        }
        for (const auto& [u, v] : c.filled) grid.remove(u, v);
        // Removing every node must also drop every group.
        EXPECT_EQ(grid.getRoot()->getNumChildren(), 0u) << c.u << " x " << c.v;
        for (const auto& node : nodes) EXPECT_EQ(node->getNumParents(), 0u);
    }
}

TEST(SpatialGrid, OnlyTheRegionsOfPlacedNodesHaveGroups) {
    SpatialGrid grid(64, 64);
    osg::ref_ptr<osg::Node> a = new osg::Node, b = new osg::Node, c = new osg::Node;
    grid.place(10, 10, a.get());
    // A depth of 6 in a 64 x 64 grid means five groups lie between the root and a node.
    EXPECT_EQ(countGroups(grid.getRoot()), 5);  // one per level below the root
    grid.place(11, 10, b.get());
    EXPECT_EQ(countGroups(grid.getRoot()), 5);  // a neighbour shares them
    grid.place(11, 10, c.get());                // replaces b
    EXPECT_EQ(b->getNumParents(), 0u);
    EXPECT_EQ(grid.get(11, 10), c.get());
    // The groups remain because the node at (11, 10) still lies below them.
    grid.remove(10, 10);
    EXPECT_EQ(countGroups(grid.getRoot()), 5);
    grid.remove(11, 10);
    EXPECT_EQ(countGroups(grid.getRoot()), 0);
    grid.place(64, 0, a.get());  // outside: ignored
    EXPECT_EQ(grid.get(64, 0), nullptr);
    EXPECT_EQ(countGroups(grid.getRoot()), 0);
}
