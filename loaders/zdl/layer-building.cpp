#include "layer-building.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osg/Transform>
#include <osgParticle/ExplosionDebrisEffect>
#include <osgParticle/ExplosionEffect>

#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"
#include "omvilib/scene/outlinecrossing.h"
#include "omvilib/storage/resourcebag.h"
#include "omvilib/world/relativealtitudegroup.h"
#include "omvilib/world/worldmargin.h"

namespace {

constexpr float maxBuildingHeight = 500.0f;
constexpr float defaultBuildingHeight = 2.0f;
constexpr float roofHeight = 2.0f;
// 1 / 2^31 with glibc's RAND_MAX; scaled by RAND_MAX so that a C library with a small one keeps the range.
constexpr float randScale = 1.0f / static_cast<float>(RAND_MAX);
constexpr int rightButton = 4;
constexpr float explosionIntensity = 1.0f;

float buildingHeight(float high, float low) {
    const float d = high - low;
    if (d > maxBuildingHeight) return maxBuildingHeight;
    if (d > 0) return d;
    return defaultBuildingHeight;  // also for NaN: a building never has a zero or negative height
}

// The same identifier always gives the same colours.
void buildingColours(const std::string& name, osg::Vec4& wall, osg::Vec4& roof) {
    int seed = 0;
    for (char c : name) seed += static_cast<signed char>(c);
    srand(static_cast<unsigned>(seed));
    const float r1 = static_cast<float>(rand()) * randScale;
    wall = osg::Vec4(0.4f + 0.4f * r1, 0.4f + 0.4f * r1, 0.4f + 0.4f * r1, 1.0f);
    const float r2 = static_cast<float>(rand()) * randScale;
    roof = osg::Vec4(0.2f + 0.5f * r2, 0.0f, 0.0f, 1.0f);
}

osg::Vec4Array* oneColour(const osg::Vec4& colour) {
    auto* colours = new osg::Vec4Array(osg::Array::BIND_OVERALL);
    colours->push_back(colour);
    return colours;
}

osg::Vec3 pointAt(const Coords::GaussKr& p, float z) {
    return osg::Vec3(static_cast<float>(p.x), static_cast<float>(p.y), z);
}

std::vector<osg::Vec2d> toVec2(const std::vector<Coords::GaussKr>& outline) {
    std::vector<osg::Vec2d> points;
    points.reserve(outline.size());
    for (const auto& p : outline) points.emplace_back(p.x, p.y);
    return points;
}

osg::Vec3 midpointAt(const Coords::GaussKr& a, const Coords::GaussKr& b, float z) {
    return pointAt(Coords::GaussKr((a.x + b.x) / 2, (a.y + b.y) / 2), z);
}

// The scene library draws flat faces with one normal each only per primitive set, so every face that has a
// normal of its own is one primitive set.
void addFace(osg::Geometry* geometry, GLenum mode, std::initializer_list<unsigned> indices, const osg::Vec3& normal) {
    geometry->addPrimitiveSet(new osg::DrawElementsUInt(mode, static_cast<unsigned>(indices.size()), indices.begin()));
    static_cast<osg::Vec3Array*>(geometry->getNormalArray())->push_back(normal);
}

osg::Geometry* faceGeometry(osg::Vec3Array* vertices, const osg::Vec4& colour) {
    auto* geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    geometry->setNormalArray(new osg::Vec3Array, osg::Array::BIND_PER_PRIMITIVE_SET);
    geometry->setColorArray(oneColour(colour));
    return geometry;
}

// Walls: one quad per edge with its outward normal, its four vertices its own so that the normal can be bound per
// vertex. All quads are one primitive set: the cost stays linear and the draw calls do not grow with the faces.
osg::Geometry* wallGeometry(const std::vector<Coords::GaussKr>& outline, float h, const osg::Vec4& colour) {
    const size_t faces = outline.size() - 1;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(osg::Array::BIND_PER_VERTEX);
    vertices->reserve(4 * faces);
    normals->reserve(4 * faces);
    for (size_t i = 1; i < outline.size(); ++i) {
        const osg::Vec3 from = pointAt(outline[i - 1], 0), to = pointAt(outline[i], 0);
        osg::Vec3 edge = to - from;
        edge.normalize();  // a zero-length edge keeps the zero normal
        const osg::Vec3 normal = edge ^ osg::Z_AXIS;
        for (const osg::Vec3& v : {from, pointAt(outline[i - 1], h), pointAt(outline[i], h), to}) {
            vertices->push_back(v);
            normals->push_back(normal);
        }
    }
    auto* body = new osg::Geometry;
    body->setVertexArray(vertices.get());
    body->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    body->setColorArray(oneColour(colour));
    body->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices->size())));
    return body;
}

// The gabled roof over the first four points, its ridge from the middle of P0 P1 to the middle of P2 P3.
void addGabledRoof(osg::Geode* geode, const std::vector<Coords::GaussKr>& p, float h, const osg::Vec4& wallColour,
                   const osg::Vec4& roofColour) {
    osg::ref_ptr<osg::Vec3Array> r = new osg::Vec3Array;
    r->push_back(pointAt(p[0], h));
    r->push_back(midpointAt(p[0], p[1], h + roofHeight));
    r->push_back(pointAt(p[1], h));
    r->push_back(pointAt(p[3], h));
    r->push_back(midpointAt(p[2], p[3], h + roofHeight));
    r->push_back(pointAt(p[2], h));
    const osg::Vec3Array& v = *r;
    osg::Geometry* sides = faceGeometry(r.get(), wallColour);
    addFace(sides, GL_TRIANGLES, {0, 2, 1}, (v[2] - v[0]) ^ (v[1] - v[0]));
    addFace(sides, GL_TRIANGLES, {3, 5, 4}, (v[5] - v[3]) ^ (v[4] - v[3]));
    osg::Geometry* top = faceGeometry(r.get(), roofColour);
    addFace(top, GL_QUAD_STRIP, {0, 3, 1, 4}, (v[3] - v[0]) ^ (v[1] - v[0]));
    addFace(top, GL_QUAD_STRIP, {1, 4, 2, 5}, (v[5] - v[2]) ^ (v[1] - v[2]));
    geode->addDrawable(sides);
    geode->addDrawable(top);
}

// A flat roof at the walls' top, tessellated so that concave footprints are filled correctly.
void addFlatRoof(osg::Geode* geode, const std::vector<Coords::GaussKr>& outline, float h,
                 osgUtil::Tessellator* tessellator, const osg::Vec4& roofColour) {
    osg::ref_ptr<osg::Vec3Array> top = new osg::Vec3Array;
    top->reserve(outline.size());
    for (const auto& p : outline) top->push_back(pointAt(p, h));
    osg::ref_ptr<osg::Geometry> topSurface = new osg::Geometry;
    topSurface->setVertexArray(top.get());
    topSurface->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, 0, static_cast<GLsizei>(top->size())));
    topSurface->setColorArray(oneColour(roofColour));
    // Every face of the tessellated roof shares the one upward normal.
    osg::ref_ptr<osg::Vec3Array> normal = new osg::Vec3Array(osg::Array::BIND_OVERALL);
    normal->push_back(osg::Z_AXIS);
    topSurface->setNormalArray(normal.get());
    tessellator->retessellatePolygons(*topSurface);
    geode->addDrawable(topSurface.get());
}

// Whether the building may be built: finite points near the world, not too many.
bool isUsableOutline(ZDLLoaderContext* ctx, const std::string& id, const std::vector<Coords::GaussKr>& outline) {
    for (const auto& p : outline) {
        if (!std::isfinite(static_cast<float>(p.x)) || !std::isfinite(static_cast<float>(p.y))) {
            logMessage(LOG_WARNING, "Building '%s' skipped: a point of its outline is not a finite number.",
                       id.c_str());
            return false;
        }
        if (!WorldMargin::isNear(ctx->getWorld(), p.x, p.y)) {
            logMessage(LOG_WARNING, "Building '%s' skipped: a point of its outline lies far outside the world.",
                       id.c_str());
            return false;
        }
    }
    if (outline.size() > LayerBuildingPluginContext::maxOutlinePoints) {
        ctx->warnOnce(ZDLBound::OUTLINE_POINTS, "Building '%s' skipped: its outline has more than %zu points.",
                      id.c_str(), LayerBuildingPluginContext::maxOutlinePoints);
        return false;
    }
    return true;
}

// Builds the effect at c (in the frame of the group it joins, which lifts it to the terrain by localToWorld)
// without the scene library's own particle image file, which is not installed with it, and gives its particles the
// smoke image instead.
osgParticle::ParticleEffect* explosionEffect(osgParticle::ParticleEffect* effect, const osg::Vec3& c,
                                             const osg::Matrix& localToWorld, float scale, osg::Image* smoke) {
    // The effect's emitter places its particles in world coordinates.
    effect->setPosition(c * localToWorld);
    effect->setScale(scale);
    effect->setIntensity(explosionIntensity);
    effect->setTextureFileName("");
    effect->buildEffect();
    // Until its first particles give it a bound, a particle system is culled by a default box at the origin of its
    // frame, and a system culled for more than two frames freezes its emitter: the explosion would never start.
    const osg::Vec3 reach(scale, scale, scale);
    effect->getParticleSystem()->setDefaultBoundingBox(osg::BoundingBox(c - reach, c + reach));
    effect->setCullCallback(new AnimatedInView);
    if (smoke != nullptr) {
        osg::StateSet* state = effect->getParticleSystem()->getOrCreateStateSet();
        state->setTextureAttributeAndModes(0, new osg::Texture2D(smoke), osg::StateAttribute::ON);
        state->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
    }
    return effect;
}

}  // namespace

osg::Node* LayerBuildingPluginContext::createBuildingGeode(ZDLLoaderContext* ctx, const std::string& name,
                                                           const std::vector<Coords::GaussKr>& outline, float high,
                                                           float low) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    const float h = buildingHeight(high, low);
    osg::Vec4 wallColour, roofColour;
    buildingColours(name, wallColour, roofColour);
    osg::ref_ptr<osg::Geometry> body = wallGeometry(outline, h, wallColour);
    if (isRectOutline(outline)) {
        addGabledRoof(geode.get(), outline, h, wallColour, roofColour);
    } else {
        switch (fillRefusal(toVec2(outline))) {
            case FillRefusal::NONE:
                addFlatRoof(geode.get(), outline, h, tessellator.get(), roofColour);
                break;
            case FillRefusal::TOO_MANY_POINTS:
                ctx->warnOnce(ZDLBound::ROOF_POINTS, "Building '%s' has no roof: its outline has more than %zu points.",
                              name.c_str(), maxFillPoints);
                break;
            case FillRefusal::TOO_MANY_CROSSINGS:
                ctx->warnOnce(ZDLBound::ROOF_CROSSINGS,
                              "Building '%s' has no roof: its outline crosses itself more than %zu times.",
                              name.c_str(), maxFillCrossings);
                break;
        }
    }
    geode->addDrawable(body.get());
    ResourceBag* bag = ctx->getResourceBag();
    WorldStorage* storage = ctx->getStorage();
    geode->setUserData(new BuildingPickAction(bag && storage ? bag->getSmokeImage(storage) : nullptr));
    geode->setName(name);
    osg::ref_ptr<RelativeAltitudeGroup> group = new RelativeAltitudeGroup(
        osg::Vec2f(static_cast<float>(outline[0].x), static_cast<float>(outline[0].y)), 0.0f, ctx->getWorld());
    group->addChild(geode.get());
    return group.release();
}

LayerBuildingPlugin::LayerBuildingPlugin() {
    childElements = {"id", "high", "low", "point"};
    sax.startElement = zdlClearText;
    sax.characters = zdlAppendText;
    sax.endElement = endElement;
}

const std::string& LayerBuildingPlugin::element() const {
    static const std::string name("object");
    return name;
}

void LayerBuildingPlugin::endElement(void* userData, const xmlChar* name) {
    auto* ctx = static_cast<ZDLLoaderContext*>(userData);
    auto* c = zdlContextOf<LayerBuildingPluginContext>(userData);
    const char* n = reinterpret_cast<const char*>(name);
    if (strcmp(n, "id") == 0) {
        c->id = c->tmp;
    } else if (strcmp(n, "high") == 0 || strcmp(n, "low") == 0) {
        float& value = n[0] == 'h' ? c->high : c->low;
        if (zdlScan(c->tmp.c_str(), "%f", &value) != 1) value = zdlNotSet;
    } else if (strcmp(n, "point") == 0) {
        float x, y;
        if (zdlScan(c->tmp.c_str(), "%f,%f", &x, &y) == 2) c->outline.emplace_back(x, y);
    } else if (strcmp(n, "object") == 0) {
        if (c->id.empty() || c->outline.size() < 3 || c->high == zdlNotSet || c->low == zdlNotSet) return;
        if (!isUsableOutline(ctx, c->id, c->outline)) return;
        ctx->addResult(c->createBuildingGeode(ctx, c->id, c->outline, c->high, c->low));
    }
}

bool BuildingPickAction::pick(osg::Node* picked, const osg::Vec3f&, int button, bool doubleClick) {
    if (button != rightButton || !doubleClick) return false;
    if (picked == nullptr || picked->getNumParents() == 0) return false;
    picked->getParent(0)->setUpdateCallback(new BuildingDemolishCB(picked, smoke.get()));
    return true;
}

void BuildingDemolishCB::operator()(osg::Node* node, osg::NodeVisitor* nv) {
    // Clearing the node's callback releases this one; it stays alive until the end of this call.
    osg::ref_ptr<BuildingDemolishCB> keep(this);
    osg::Group* parent = node->asGroup();
    osg::ref_ptr<osg::Node> building;
    if (parent != nullptr && toRemove.lock(building)) {
        const osg::Vec3 c = building->getBound().center();
        const osg::Matrix toWorld = osg::computeLocalToWorld(nv->getNodePath());
        osg::ref_ptr<osg::Group> explosion = new osg::Group;
        explosion->addChild(
            explosionEffect(new osgParticle::ExplosionDebrisEffect(false), c, toWorld, 10.0f, smoke.get()));
        explosion->addChild(explosionEffect(new osgParticle::ExplosionEffect(false), c, toWorld, 20.0f, smoke.get()));
        parent->addChild(explosion.get());
        parent->removeChild(building.get());
    }
    node->setUpdateCallback(nullptr);
}
