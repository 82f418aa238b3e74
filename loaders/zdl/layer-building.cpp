#include "layer-building.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgParticle/ExplosionDebrisEffect>
#include <osgParticle/ExplosionEffect>

#include "omvilib/relativealtitudegroup.h"
#include "omvilib/xputils.h"

namespace {

constexpr float maxBuildingHeight = 500.0f;
constexpr float defaultBuildingHeight = 2.0f;
constexpr float roofHeight = 2.0f;
// 1 / 2^31 with glibc's RAND_MAX; scaled by RAND_MAX so that a C library with a small one keeps the range.
constexpr float randScale = 1.0f / static_cast<float>(RAND_MAX);
constexpr int rightButton = 4;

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

// Walls: a bottom and a top vertex per point, one quad with its outward normal per edge.
osg::Geometry* wallGeometry(const std::vector<Coords::GaussKr>& outline, float h, const osg::Vec4& colour) {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (const auto& p : outline) {
        vertices->push_back(pointAt(p, 0));
        vertices->push_back(pointAt(p, h));
    }
    osg::Geometry* body = faceGeometry(vertices.get(), colour);
    for (unsigned i = 1; i < outline.size(); ++i) {
        osg::Vec3 edge = (*vertices)[2 * i] - (*vertices)[2 * i - 2];
        edge.normalize();  // a zero-length edge keeps the zero normal
        addFace(body, GL_QUAD_STRIP, {2 * i - 2, 2 * i - 1, 2 * i, 2 * i + 1}, edge ^ osg::Z_AXIS);
    }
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

// A flat roof on the walls' top vertices, tessellated so that concave footprints are filled correctly.
void addFlatRoof(osg::Geode* geode, osg::Geometry* body, osgUtil::Tessellator* tessellator,
                 const osg::Vec4& roofColour) {
    osg::ref_ptr<osg::Geometry> topSurface = new osg::Geometry;
    topSurface->setVertexArray(body->getVertexArray());
    const unsigned n = body->getVertexArray()->getNumElements() / 2;
    osg::ref_ptr<osg::DrawElementsUInt> polygon = new osg::DrawElementsUInt(GL_POLYGON);
    for (unsigned i = 0; i < n; ++i) polygon->push_back(2 * i + 1);
    topSurface->addPrimitiveSet(polygon.get());
    topSurface->setColorArray(oneColour(roofColour));
    // Every face of the tessellated roof shares the one upward normal.
    osg::ref_ptr<osg::Vec3Array> normal = new osg::Vec3Array(osg::Array::BIND_OVERALL);
    normal->push_back(osg::Z_AXIS);
    topSurface->setNormalArray(normal.get());
    tessellator->retessellatePolygons(*topSurface);
    geode->addDrawable(topSurface.get());
}

bool isFiniteOutline(const std::vector<Coords::GaussKr>& outline) {
    for (const auto& p : outline) {
        if (!std::isfinite(static_cast<float>(p.x)) || !std::isfinite(static_cast<float>(p.y))) return false;
    }
    return true;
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
        addFlatRoof(geode.get(), body.get(), tessellator.get(), roofColour);
    }
    geode->addDrawable(body.get());
    geode->setUserData(new BuildingPickAction);
    geode->setName(name);
    osg::ref_ptr<RelativeAltitudeGroup> group = new RelativeAltitudeGroup(
        osg::Vec2f(static_cast<float>(outline[0].x), static_cast<float>(outline[0].y)), 0.0f, ctx->getWorld());
    group->addChild(geode.get());
    return group.release();
}

LayerBuildingPlugin::LayerBuildingPlugin() {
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
        if (!isFiniteOutline(c->outline)) {
            logMessage(LOG_WARNING, "Building '%s' skipped: a point of its outline is not a finite number.",
                       c->id.c_str());
            return;
        }
        ctx->addResult(c->createBuildingGeode(ctx, c->id, c->outline, c->high, c->low));
    }
}

bool BuildingPickAction::pick(osg::Node* picked, const osg::Vec3f&, int button, bool doubleClick) {
    if (button != rightButton || !doubleClick) return false;
    if (picked == nullptr || picked->getNumParents() == 0) return false;
    picked->getParent(0)->setUpdateCallback(new BuildingDemolishCB(picked));
    return true;
}

void BuildingDemolishCB::operator()(osg::Node* node, osg::NodeVisitor*) {
    // Clearing the node's callback releases this one; it stays alive until the end of this call.
    osg::ref_ptr<BuildingDemolishCB> keep(this);
    osg::Group* parent = node->asGroup();
    osg::ref_ptr<osg::Node> building;
    if (parent != nullptr && toRemove.lock(building)) {
        const osg::Vec3 c = building->getBound().center();
        osg::ref_ptr<osg::Group> explosion = new osg::Group;
        explosion->addChild(new osgParticle::ExplosionDebrisEffect(c, 10.0f, 1.0f));
        explosion->addChild(new osgParticle::ExplosionEffect(c, 20.0f, 1.0f));
        parent->addChild(explosion.get());
        parent->removeChild(building.get());
    }
    node->setUpdateCallback(nullptr);
}
