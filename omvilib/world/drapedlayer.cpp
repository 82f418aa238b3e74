/*
 * Keeps a draped source's pieces as children, one per terrain unit, replaced on the main thread by
 * the world's drape manager. Its bound comes from the source's plan extent raised over the coarse
 * terrain heights there, so culling and bound queries see it before any piece arrives. It enlists
 * on its first update traversal and, when destroyed, cuts its link before leaving.
 */
#include "omvilib/world/drapedlayer.h"

#include <algorithm>
#include <osg/ComputeBoundsVisitor>
#include <osg/NodeVisitor>

#include "omvilib/world/coarsefield.h"
#include "omvilib/world/drapecutter.h"
#include "omvilib/world/drapemanager.h"
#include "omvilib/world/world.h"

DrapedLayer::DrapedLayer(osg::ref_ptr<const DrapedSource> source, World* world)
    : source(std::move(source)), world(world), link(std::make_shared<DrapedLayerLink>(this)) {
    setName(this->source->getName());
    const PlanRect& e = this->source->getExtent();
    // Without a world or coarse heights the range stays (0, 0), so the box spans only the source's
    // own heights.
    osg::Vec2 terrain = world != nullptr && world->getCoarseHeights() != nullptr
                            ? coarseHeightRange(world->getCoarseHeights(), e.lo.x(), e.lo.y(), e.hi.x(), e.hi.y())
                            : osg::Vec2();
    const float clearance = static_cast<float>(DrapeCutter::terrainClearance);
    // Clamping to zero keeps the terrain inside the box; terrain 10 to 40 with source heights 2 to
    // 5 gives z from 10 to 45.5.
    sourceBox.set(e.lo.x(), e.lo.y(), terrain.x() + std::min(0.0f, this->source->getLowest()), e.hi.x(), e.hi.y(),
                  terrain.y() + std::max(0.0f, this->source->getHighest()) + clearance);
    // Every update traversal reaches it, so that it enlists once it is in the scene.
    setNumChildrenRequiringUpdateTraversal(1);
}

DrapedLayer::~DrapedLayer() {
    // Cut first, so the draping cannot reach a node being destroyed.
    link->cut();
    osg::ref_ptr<World> w;
    if (enlisted != 0 && world.lock(w)) w->getDrapeManager()->leave(enlisted);
}

void DrapedLayer::showPiece(const UnitKey& unit, osg::Node* piece) {
    const auto found = pieces.find(unit);
    if (found != pieces.end()) {
        removeChild(found->second.get());
        pieces.erase(found);
    }
    // The old piece is already gone, so null leaves the unit empty.
    if (piece == nullptr) return;
    pieces.emplace(unit, piece);
    addChild(piece);
}

void DrapedLayer::clearPieces() {
    removeChildren(0, getNumChildren());
    pieces.clear();
}

osg::BoundingSphere DrapedLayer::computeBound() const {
    osg::BoundingSphere bound(sourceBox);
    bound.expandBy(osg::Group::computeBound());
    return bound;
}

void DrapedLayer::traverse(osg::NodeVisitor& nv) {
    // If the world is gone, enlisted stays 0 and a later update traversal retries.
    if (nv.getVisitorType() == osg::NodeVisitor::UPDATE_VISITOR && enlisted == 0) {
        osg::ref_ptr<World> w;
        if (world.lock(w)) enlisted = w->getDrapeManager()->enlist(this);
    }
    // What the node will draw, for those who ask before its pieces come (an import's bound).
    if (auto* bounds = dynamic_cast<osg::ComputeBoundsVisitor*>(&nv)) bounds->applyBoundingBox(sourceBox);
    osg::Group::traverse(nv);
}
