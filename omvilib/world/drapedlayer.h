#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <osg/BoundingBox>
#include <osg/Group>
#include <osg/observer_ptr>
#include <unordered_map>

#include "omvilib/world/drapedsource.h"
#include "omvilib/world/drapesurface.h"

class DrapedLayer;
class World;

// What the world's draping holds of a draped node: the node while it lives. The node cuts the link as it goes, on
// whatever thread, so that the draping never reaches a node being destroyed, and never keeps one alive.
class DrapedLayerLink {
public:
    explicit DrapedLayerLink(DrapedLayer* layer) : layer(layer) {}
    // Calls fn with the node unless it has gone; it does not go meanwhile. Whether it was there. Main thread.
    template <typename Fn>
    bool with(Fn fn) {
        std::lock_guard<std::mutex> lock(mutex);
        if (layer == nullptr) return false;
        fn(*layer);
        return true;
    }
    // Any thread: the node goes.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex);
        layer = nullptr;
    }

private:
    std::mutex mutex;
    DrapedLayer* layer;
};

// The draped data of one file or document as one node: below it, one geode per terrain unit holding the pieces cut
// for that unit, each batch drawn as one geometry (or, past the total bound, one geode drawn at its own vertices).
// The world's draping lays the pieces in on the main thread once the node is in the scene. Its bound is its source's
// plan extent over the terrain's heights there, whether pieces have come yet or not. It refers to its world without
// keeping it alive.
class DrapedLayer : public osg::Group {
public:
    // Any thread; the node enlists with the world's draping when an update traversal first reaches it. The source
    // must not be null; without a world the node draws nothing.
    DrapedLayer(osg::ref_ptr<const DrapedSource> source, World* world);

    const DrapedSource& getSource() const { return *source; }
    const std::shared_ptr<DrapedLayerLink>& getLink() const { return link; }

    // Main thread (the world's draping): shows a unit's piece in place of the one shown before; null takes it away.
    void showPiece(const UnitKey& unit, osg::Node* piece);
    // Main thread: takes every piece away.
    void clearPieces();

    osg::BoundingSphere computeBound() const override;
    void traverse(osg::NodeVisitor& nv) override;

protected:
    ~DrapedLayer() override;

private:
    osg::ref_ptr<const DrapedSource> source;
    osg::observer_ptr<World> world;
    osg::BoundingBox sourceBox;
    std::shared_ptr<DrapedLayerLink> link;
    std::unordered_map<UnitKey, osg::ref_ptr<osg::Node>, UnitKeyHash> pieces;
    // The draping's name for the node once enlisted; 0 before. Main thread.
    uint64_t enlisted = 0;
};
