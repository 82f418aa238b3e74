#pragma once

#include <memory>
#include <mutex>
#include <osg/Geometry>
#include <osg/observer_ptr>
#include <vector>

#include "omvilib/world/terrainchangehandler.h"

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
// it when tiles refine. Triangles and lines are cut along the samples of the model each tile shows, so that they lie
// on the terrain between their vertices too, and are cut again when a tile changes its model; those shorter than
// the samples' spacing are cut only where the terrain under them bends away by more than a tolerance, so that fine
// geometry keeps (almost) only its own vertices. New vertices are appended after the builder's, with every
// per-vertex array blended. It refers to its world without keeping it alive.
class RelativeAltitudeGeometry : public osg::Geometry {
public:
    // Lift above the terrain, so that the geometry is not hidden in it.
    static constexpr double terrainClearance = 0.5;
    // How far (metres) the terrain may bend away under an uncut edge or triangle shorter than its samples' spacing.
    static constexpr double bendTolerance = 0.25;
    // Vertices that cutting may add to one geometry (16 bytes each); beyond them triangles stay whole.
    static constexpr size_t maxCutVertices = size_t(1) << 22;

    RelativeAltitudeGeometry() = default;
    // Copies the heights and the world; the copy does not listen to the terrain.
    RelativeAltitudeGeometry(const RelativeAltitudeGeometry& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
    // Shares the arrays and primitives of a plain geometry, to be draped.
    explicit RelativeAltitudeGeometry(const osg::Geometry& shape);
    META_Object(omvi, RelativeAltitudeGeometry)

        // Takes the current vertices and primitives as what is draped, their heights as heights above the terrain,
        // and starts listening; the thread that builds.
        void saveOriginalState(World* world);
    // Cuts and places every vertex on the terrain; the builder's thread, or the main thread once the geometry is live.
    void recalculateHeights();
    // The same for what lies over an area (x, y, width, height; its edges included), such as a changed tile.
    void recalculateHeightsIn(const osg::Vec4& area);

    // Per vertex, the builder's and those cutting added.
    const std::vector<float>& getOriginalHeights() const { return originalHeights; }
    // How many of the vertices are the builder's.
    unsigned getSourceVertexCount() const { return sourceVertices; }

protected:
    ~RelativeAltitudeGeometry() override;

private:
    void stopListening();
    // Cuts again and places the vertices over the area, or all of them without one.
    void placeVertices(const osg::Vec4* area);
    // Back to the builder's vertices and primitives.
    void restoreSource();

    std::vector<float> originalHeights;
    unsigned sourceVertices = 0;
    PrimitiveSetList sourcePrimitives;
    osg::observer_ptr<World> worldReference;
    std::unique_ptr<RAGTerrainChangeHandler> heightChangeHandler;
    // The builder may still place the vertices when a tile change reaches the listener.
    std::mutex heightsMutex;
};

// The square that circumscribes a bounding sphere in plan: (x, y, width, height).
osg::Vec4 planBoundOf(const osg::BoundingSphere& sphere);
// Whether p lies in the plan area (x, y, width, height), edges included.
bool inPlanArea(const osg::Vec4& area, const osg::Vec3& p);
