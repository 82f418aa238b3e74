#pragma once

#include <memory>
#include <osg/PositionAttitudeTransform>
#include <osg/Vec2f>
#include <osg/observer_ptr>

#include "omvilib/terrainchangehandler.h"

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

// Lifts its children to the terrain height at one reference point plus a relative altitude; the children keep
// their x and y in world coordinates. It refers to its world without keeping it alive.
class RelativeAltitudeGroup : public osg::PositionAttitudeTransform {
public:
    RelativeAltitudeGroup(const osg::Vec2f& refPosition, float relAltitude, World* world);

    void recalculateAltitude();
    const osg::Vec2f& getRefPosition() const { return refPosition; }

protected:
    ~RelativeAltitudeGroup() override;

private:
    osg::observer_ptr<World> world;
    osg::Vec2f refPosition;
    float relAltitude;
    std::unique_ptr<RAGroupTerrainChangeHandler> heightChangeHandler;
};
