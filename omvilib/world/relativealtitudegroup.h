#pragma once

#include <memory>
#include <mutex>
#include <osg/PositionAttitudeTransform>
#include <osg/Vec2f>
#include <osg/observer_ptr>

#include "omvilib/world/terrainchangehandler.h"

class RelativeAltitudeGroup;
class World;

// Re-places its group when the tile of the group's reference point changes.
class RAGroupTerrainChangeHandler final : public TerrainChangeHandler {
public:
    explicit RAGroupTerrainChangeHandler(RelativeAltitudeGroup* rag) : rag(rag) {}
    osg::Vec4 getTerrainBound() override;
    bool handle(const osg::Vec4& tile) override;

private:
    RelativeAltitudeGroup* rag;
};

// Lifts its children to the terrain height at one reference point plus a relative altitude, and again whenever
// the tile under that point refines. It refers to its world without keeping it alive.
class RelativeAltitudeGroup : public osg::PositionAttitudeTransform {
public:
    // Where the children's x and y are given: in world coordinates (the group's own x and y stay 0), or around the
    // reference point (the group stands on it).
    enum class Children { InWorld, AroundReference };

    RelativeAltitudeGroup(const osg::Vec2f& refPosition, float relAltitude, World* world,
                          Children children = Children::InWorld);

    void recalculateAltitude();
    const osg::Vec2f& getRefPosition() const { return refPosition; }

protected:
    ~RelativeAltitudeGroup() override;

private:
    // The group's x and y.
    osg::Vec2f origin() const;

    osg::observer_ptr<World> world;
    osg::Vec2f refPosition;
    float relAltitude;
    Children children;
    std::unique_ptr<RAGroupTerrainChangeHandler> heightChangeHandler;
    // The builder places the group while a tile change may already reach the listener on the main thread.
    std::mutex placeMutex;
};
