/*
 * Water surfaces whose vertex opacity follows the water's depth over the terrain and whose drawn
 * heights are raised above tile models that lie over the water. A surface registers a handler with
 * its world in followTerrain, is shaded once over the stored heights by shadeByDepth, and is
 * shaded again by the handler, for the changed tile's area only, whenever a tile under it changes.
 * Every pass goes through shade, under one mutex, using per-vertex water heights and the
 * resolution each opacity was read against. waterSurfaceCopy turns the geodes of a model into
 * copies that keep their colours and are only raised.
 */
#include "omvilib/scene/watersurfacegeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/Transform>

#include "omvilib/world/planarea.h"
#include "omvilib/world/storedterrain.h"
#include "omvilib/world/world.h"

namespace {

// The resolution recorded for a vertex shaded over the stored heights: no model's terrain reads it again.
constexpr int storedResolution = std::numeric_limits<int>::max();
// Metres that visible water is drawn above a tile's model that lies above it.
constexpr float aboveModel = 0.5f;

}  // namespace

// The geometry's box, taken as a sphere and reduced to a plan area.
osg::Vec4 WaterTerrainChangeHandler::getTerrainBound() {
    return planBoundOf(osg::BoundingSphere(water->getBoundingBox()));
}

bool WaterTerrainChangeHandler::handle(const osg::Vec4& tile) {
    water->shadeByDepthIn(tile);
    return true;
}

// The arrays are copied, so raising z later leaves the drawn original's vertices as they are;
// shadedByDepth false keeps the copied colours.
WaterSurfaceGeometry::WaterSurfaceGeometry(const osg::Geometry& drawn)
    : osg::Geometry(drawn, osg::CopyOp::DEEP_COPY_ARRAYS), shadedByDepth(false) {}

// If the world is already gone, the lock fails and there is nothing left to unregister from.
WaterSurfaceGeometry::~WaterSurfaceGeometry() {
    osg::ref_ptr<World> world;
    if (terrainHandler && worldReference.lock(world)) world->removeTerrainChangeHandler(terrainHandler.get());
}

// The handler keeps a raw pointer to this geometry, so it must be removed before the geometry
// goes, as the destructor does.
void WaterSurfaceGeometry::followTerrain(World* world) {
    worldReference = world;
    if (world == nullptr) return;
    terrainHandler.reset(new WaterTerrainChangeHandler(this));
    world->addTerrainChangeHandler(terrainHandler.get());
}

// With a null storage, as for a drawn copy, the stored terrain lives only for this call.
void WaterSurfaceGeometry::shadeByDepth(WorldStorage* storage) {
    osg::ref_ptr<World> world;
    worldReference.lock(world);
    const StoredTerrain stored(world.get(), storage, planBoundOf(osg::BoundingSphere(getBoundingBox())));
    shade(nullptr, &stored);
}

void WaterSurfaceGeometry::shadeByDepthIn(const osg::Vec4& area) { shade(&area, nullptr); }

void WaterSurfaceGeometry::shade(const osg::Vec4* area, const StoredTerrain* stored) {
    std::lock_guard<std::mutex> lock(shadeMutex);
    osg::ref_ptr<World> world;
    worldReference.lock(world);
    auto* v = dynamic_cast<osg::Vec3Array*>(getVertexArray());
    auto* colours = dynamic_cast<osg::Vec4Array*>(getColorArray());
    // Depth shading writes one alpha per vertex, so a colour array that is missing or of another
    // size stops the pass.
    if (v == nullptr || (shadedByDepth && (colours == nullptr || colours->size() != v->size()))) return;
    // Read before any raising, so a raised z is never taken for the water's height; read again
    // only when the vertex count changes.
    if (waterHeights.size() != v->size()) {
        waterHeights.clear();
        for (const osg::Vec3& p : *v) waterHeights.push_back(p.z());
    }
    // New vertices start at -1, so the first model reading, even at resolution 0 with no world, is
    // taken.
    shadedResolution.resize(v->size(), -1);
    bool shaded = false, lifted = false;
    for (size_t i = 0; i < v->size(); ++i) {
        osg::Vec3& p = (*v)[i];
        if (area != nullptr && !inPlanArea(*area, p)) continue;
        const float water = waterHeights[i];
        // The height of the model the tile shows, read at most once: a ray per vertex is what shading costs.
        double model = std::nan("");
        const auto modelHeight = [&] {
            if (std::isnan(model)) model = world.valid() ? world->getTerrainHeight(p.x(), p.y()) : 0.0;
            return model;
        };
        // Opacity read over stored heights is final and is never read again from a model.
        if (shadedByDepth && shadedResolution[i] != storedResolution) {
            double terrain = stored != nullptr ? stored->heightAt(p.x(), p.y()) : std::nan("");
            int resolution = storedResolution;
            if (std::isnan(terrain)) {
                resolution = world.valid() ? world->getTerrainResolution(p.x(), p.y()) : 0;
                if (resolution >= shadedResolution[i]) terrain = modelHeight();
            }
            if (!std::isnan(terrain)) {
                shadedResolution[i] = resolution;
                shaded = true;
                // Water at 10 m over terrain at 9 m gives 1 (opaque), at 10 m gives 0.5, and at 11
                // m or higher gives 0 after clamping.
                const double a = (water - terrain) * 0.5 + 0.5;
                (*colours)[i].a() = std::isnan(a) ? 1.0f : static_cast<float>(std::min(1.0, std::max(0.0, a)));
            }
        }
        // Visible water stays above the model the tile shows, which may lie metres above the terrain it stands for.
        const bool visible = world.valid() && (!shadedByDepth || (*colours)[i].a() > 0);
        // Water at 10 m over a model at 12 m is drawn at 12.5 m; when the model drops below 10 m
        // the vertex returns to the water height. An invisible vertex never calls modelHeight,
        // because the test stops first.
        const float z = visible && modelHeight() > water ? static_cast<float>(model) + aboveModel : water;
        // NaN never equals itself, so without this test a NaN vertex would count as changed on
        // every pass.
        if (z == p.z() || (std::isnan(z) && std::isnan(p.z()))) continue;
        p.z() = z;
        lifted = true;
    }
    if (shaded) colours->dirty();
    if (lifted) {
        v->dirty();
        // The bound must follow the raised vertices.
        dirtyBound();
    }
    if (shaded || lifted) dirtyGLObjects();
}

namespace {

// Puts drawn copies in place of the geometries of the geodes it reaches, leaving what lies under transforms.
class WaterSurfaceCopier : public osg::NodeVisitor {
public:
    explicit WaterSurfaceCopier(World* world) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), world(world) {}

    // Left empty so that the traversal does not go below a transform.
    void apply(osg::Transform&) override {}

    void apply(osg::Geode& geode) override {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            const osg::Geometry* drawn = geode.getDrawable(i)->asGeometry();
            // Only geometries with Vec3 vertices can be raised.
            if (drawn == nullptr || dynamic_cast<const osg::Vec3Array*>(drawn->getVertexArray()) == nullptr) continue;
            osg::ref_ptr<WaterSurfaceGeometry> water = new WaterSurfaceGeometry(*drawn);
            water->followTerrain(world);
            // A copy is not depth-shaded, so this pass only raises its vertices above the models.
            water->shadeByDepth(nullptr);
            geode.setDrawable(i, water.get());
        }
    }

private:
    World* world;
};

}  // namespace

osg::ref_ptr<osg::Node> waterSurfaceCopy(const osg::Node& model, World* world) {
    // The geodes are copied, so setDrawable changes only the copy and leaves the model's geodes as
    // they are.
    osg::ref_ptr<osg::Node> copy = static_cast<osg::Node*>(model.clone(osg::CopyOp::DEEP_COPY_NODES));
    WaterSurfaceCopier copier(world);
    copy->accept(copier);
    return copy;
}
