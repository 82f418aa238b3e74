/*
 * Keeps a geometry at set heights above the terrain. saveOriginalState stores each vertex's z as
 * its height above the ground and registers a terrain change handler with the world. placeVertices
 * sets each z to that height plus the terrain height plus the clearance, and the handler re-places
 * only the vertices over a changed tile. The world is held weakly.
 */
#include "relativealtitudegeometry.h"

#include "omvilib/world.h"

osg::Vec4 planBoundOf(const osg::BoundingSphere& sphere) {
    const osg::Vec3 c = sphere.center();
    const float r = sphere.radius();
    // Example: centre (10, 20) and radius 5 give (5, 15, 10, 10).
    return osg::Vec4(c.x() - r, c.y() - r, 2 * r, 2 * r);
}

bool inPlanArea(const osg::Vec4& area, const osg::Vec3& p) {
    return p.x() >= area.x() && p.x() <= area.x() + area.z() && p.y() >= area.y() && p.y() <= area.y() + area.w();
}

osg::Vec4 RAGTerrainChangeHandler::getTerrainBound() { return planBoundOf(osg::BoundingSphere(rag->getBoundingBox())); }

bool RAGTerrainChangeHandler::handle(const osg::Vec4& tile) {
    // Heights elsewhere come from other tiles, which did not change.
    rag->recalculateHeightsIn(tile);
    return true;
}

RelativeAltitudeGeometry::RelativeAltitudeGeometry(const RelativeAltitudeGeometry& other, const osg::CopyOp& op)
    : osg::Geometry(other, op), originalHeights(other.originalHeights), worldReference(other.worldReference) {}

RelativeAltitudeGeometry::~RelativeAltitudeGeometry() { stopListening(); }

void RelativeAltitudeGeometry::stopListening() {
    osg::ref_ptr<World> world;
    if (heightChangeHandler && worldReference.lock(world)) world->removeTerrainChangeHandler(heightChangeHandler.get());
    heightChangeHandler.reset();
}

void RelativeAltitudeGeometry::saveOriginalState(World* world) {
    // A second call must not leave the first listener registered behind a freed handler.
    stopListening();
    worldReference = world;
    // Without a Vec3Array nothing is saved and no listener is added, though the old listener has
    // already been removed.
    auto* v = dynamic_cast<osg::Vec3Array*>(getVertexArray());
    if (v == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(heightsMutex);
        originalHeights.clear();
        for (const osg::Vec3& p : *v) originalHeights.push_back(p.z());
    }
    heightChangeHandler.reset(new RAGTerrainChangeHandler(this));
    // The listener is added only after the heights are saved.
    world->addTerrainChangeHandler(heightChangeHandler.get());
}

void RelativeAltitudeGeometry::recalculateHeights() { placeVertices(nullptr); }

void RelativeAltitudeGeometry::recalculateHeightsIn(const osg::Vec4& area) { placeVertices(&area); }

void RelativeAltitudeGeometry::placeVertices(const osg::Vec4* area) {
    // Held for the whole placement, so a builder's call and a tile change never write the vertices
    // at the same time.
    std::lock_guard<std::mutex> lock(heightsMutex);
    osg::ref_ptr<World> world;
    if (!worldReference.lock(world)) return;
    auto* v = dynamic_cast<osg::Vec3Array*>(getVertexArray());
    if (v == nullptr) return;
    // Vertices beyond the saved heights are left as they are: with 10 saved heights and 12
    // vertices, the last 2 do not move.
    const size_t n = std::min(originalHeights.size(), v->size());
    for (size_t i = 0; i < n; ++i) {
        osg::Vec3& p = (*v)[i];
        if (area != nullptr && !inPlanArea(*area, p)) continue;
        // Example: saved height 2 and terrain height 100 give z = 102.5.
        p.z() = static_cast<float>(originalHeights[i] + world->getTerrainHeight(p.x(), p.y()) + terrainClearance);
    }
    v->dirty();
    dirtyGLObjects();
    dirtyBound();
}
