#pragma once

#include <memory>
#include <mutex>
#include <osg/Geometry>
#include <osg/observer_ptr>
#include <vector>

#include "omvilib/terrainchangehandler.h"

class RelativeAltitudeGeometry;
class World;

// Re-places its geometry when a tile under it changes.
class RAGTerrainChangeHandler final : public TerrainChangeHandler {
public:
    explicit RAGTerrainChangeHandler(RelativeAltitudeGeometry* rag) : rag(rag) {}
    osg::Vec4 getTerrainBound() override;
    bool handle(const osg::Vec4& tile) override;

private:
    RelativeAltitudeGeometry* rag;
};

// Geometry whose vertex heights are heights above the terrain; it lies 0.5 m above the terrain and follows
// it when tiles refine. It refers to its world without keeping it alive.
class RelativeAltitudeGeometry : public osg::Geometry {
public:
    // Lift above the terrain, so that the geometry is not hidden in it.
    static constexpr double terrainClearance = 0.5;

    RelativeAltitudeGeometry() = default;
    // Copies the heights and the world; the copy does not listen to the terrain.
    RelativeAltitudeGeometry(const RelativeAltitudeGeometry& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
    META_Object(omvi, RelativeAltitudeGeometry)

        // Takes the current vertex heights as heights above the terrain and starts listening; the thread that builds.
        void saveOriginalState(World* world);
    // Places every vertex on the terrain; the builder's thread, or the main thread once the geometry is live.
    void recalculateHeights();
    // The same for the vertices over an area (x, y, width, height; its edges included), such as a changed tile.
    void recalculateHeightsIn(const osg::Vec4& area);

    const std::vector<float>& getOriginalHeights() const { return originalHeights; }

protected:
    ~RelativeAltitudeGeometry() override;

private:
    void stopListening();
    // Places the vertices over the area, or all of them without one.
    void placeVertices(const osg::Vec4* area);

    std::vector<float> originalHeights;
    osg::observer_ptr<World> worldReference;
    std::unique_ptr<RAGTerrainChangeHandler> heightChangeHandler;
    // The builder may still place the vertices when a tile change reaches the listener.
    std::mutex heightsMutex;
};

// The square that circumscribes a bounding sphere in plan: (x, y, width, height).
osg::Vec4 planBoundOf(const osg::BoundingSphere& sphere);
// Whether p lies in the plan area (x, y, width, height), edges included.
bool inPlanArea(const osg::Vec4& area, const osg::Vec3& p);
