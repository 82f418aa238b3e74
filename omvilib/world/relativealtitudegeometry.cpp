#include "omvilib/world/relativealtitudegeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <osg/TemplatePrimitiveIndexFunctor>
#include <unordered_map>

#include "omvilib/base/xputils.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/samplegrid.h"
#include "omvilib/world/world.h"

namespace {

// Triangles flatter than this in plan (square metres) stand upright, as walls do: they are not cut.
constexpr double minPlanArea = 1e-3;
// Relative heights that differ by less than this (metres) share a vertex at one place.
constexpr double heightQuantum = 1e-3;

// A vertex of the cut geometry: one of the builder's, or a blend of up to three of them.
struct Blend {
    unsigned source[3];
    osg::Vec3d weights;
};

// The place and relative height of a vertex, the same for the vertex of every piece that meets there.
struct PlaceKey {
    float x, y;
    long long height;
    bool operator==(const PlaceKey& o) const {
        return std::memcmp(&x, &o.x, sizeof x) == 0 && std::memcmp(&y, &o.y, sizeof y) == 0 && height == o.height;
    }
};
struct PlaceKeyHash {
    size_t operator()(const PlaceKey& k) const {
        uint32_t x, y;
        std::memcpy(&x, &k.x, sizeof x);
        std::memcpy(&y, &k.y, sizeof y);
        return std::hash<uint64_t>()((uint64_t(x) << 32 | y) ^ uint64_t(k.height) * 0x9e3779b97f4a7c15ULL);
    }
};
PlaceKey placeKey(const osg::Vec3& p, float relative) {
    return PlaceKey{p.x(), p.y(), std::llround(relative / heightQuantum)};
}

// The points, lines and triangles of one primitive set, by vertex index.
struct Elements {
    GLenum mode = GL_POINTS;
    std::vector<unsigned> points, lines, triangles;
    void operator()(unsigned a) { points.push_back(a); }
    void operator()(unsigned a, unsigned b) { lines.insert(lines.end(), {a, b}); }
    void operator()(unsigned a, unsigned b, unsigned c) { triangles.insert(triangles.end(), {a, b, c}); }
    void operator()(unsigned a, unsigned b, unsigned c, unsigned d) {
        // A strip's quad runs a, b, d, c round its edge.
        if (mode == GL_QUAD_STRIP) std::swap(c, d);
        triangles.insert(triangles.end(), {a, b, c, a, c, d});
    }
};

class ElementCollector : public osg::TemplatePrimitiveIndexFunctor<Elements> {
public:
    void drawArrays(GLenum m, GLint first, GLsizei count) override {
        mode = m;
        TemplatePrimitiveIndexFunctor::drawArrays(m, first, count);
    }
    void drawElements(GLenum m, GLsizei count, const GLubyte* indices) override {
        mode = m;
        TemplatePrimitiveIndexFunctor::drawElements(m, count, indices);
    }
    void drawElements(GLenum m, GLsizei count, const GLushort* indices) override {
        mode = m;
        TemplatePrimitiveIndexFunctor::drawElements(m, count, indices);
    }
    void drawElements(GLenum m, GLsizei count, const GLuint* indices) override {
        mode = m;
        TemplatePrimitiveIndexFunctor::drawElements(m, count, indices);
    }
};

void append(osg::DrawElementsUInt& out, std::initializer_list<unsigned> indices) {
    out.insert(out.end(), indices.begin(), indices.end());
}

// Cuts a geometry's triangles and lines along the sample grids of the tiles under them, appending the vertices it
// makes to the vertex array and the relative heights.
class TerrainCutter {
public:
    TerrainCutter(World* world, osg::Vec3Array& vertices, std::vector<float>& relative)
        : world(world),
          tileSize(world->getQuadSize()),
          vertices(vertices),
          relative(relative),
          cornerTerrain(vertices.size(), std::numeric_limits<float>::quiet_NaN()) {}

    // The primitive set cut, or the set itself when nothing in it needs cutting.
    osg::Geometry::PrimitiveSetList cut(osg::PrimitiveSet* set) {
        ElementCollector elements;
        set->accept(elements);
        bool needed = false;
        for (size_t i = 0; i + 1 < elements.lines.size() && !needed; i += 2)
            needed = segmentNeedsCut(elements.lines[i], elements.lines[i + 1]);
        for (size_t i = 0; i + 2 < elements.triangles.size() && !needed; i += 3)
            needed = triangleNeedsCut(&elements.triangles[i]);
        if (!needed) return {set};
        osg::Geometry::PrimitiveSetList out;
        if (!elements.points.empty())
            out.push_back(new osg::DrawElementsUInt(GL_POINTS, elements.points.begin(), elements.points.end()));
        if (!elements.lines.empty()) {
            osg::ref_ptr<osg::DrawElementsUInt> lines = new osg::DrawElementsUInt(GL_LINES);
            for (size_t i = 0; i + 1 < elements.lines.size(); i += 2)
                cutSegment(elements.lines[i], elements.lines[i + 1], *lines);
            out.push_back(lines);
        }
        if (!elements.triangles.empty()) {
            osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
            for (size_t i = 0; i + 2 < elements.triangles.size(); i += 3)
                cutTriangle(&elements.triangles[i], *triangles);
            out.push_back(triangles);
        }
        return out;
    }

    const std::vector<Blend>& getBlends() const { return blends; }

private:
    struct TileRange {
        int u0, v0, u1, v1;
    };

    TileRange tilesUnder(const osg::Vec2d& lo, const osg::Vec2d& hi) const {
        return {static_cast<int>(std::floor(lo.x() / tileSize)), static_cast<int>(std::floor(lo.y() / tileSize)),
                static_cast<int>(std::floor(hi.x() / tileSize)), static_cast<int>(std::floor(hi.y() / tileSize))};
    }

    // The grid of the model a tile shows; none outside the world and over empty tiles, where the terrain is flat.
    SampleGrid gridOf(int u, int v) {
        const auto known = grids.find({u, v});
        if (known != grids.end()) return known->second;
        const osg::ref_ptr<Quad> q = world->getQuad(QuadC(u, v));
        const SampleGrid grid = q.valid() ? q->getSampleGrid() : SampleGrid();
        grids.emplace(std::make_pair(u, v), grid);
        return grid;
    }

    // The finest sample spacing under a plan box; 0 when no model there has samples.
    double finestSpacing(const osg::Vec2d& lo, const osg::Vec2d& hi) {
        const TileRange r = tilesUnder(lo, hi);
        // A box over many tiles is longer than any spacing; its first tile decides that it has a grid at all.
        if (static_cast<long long>(r.u1 - r.u0 + 1) * (r.v1 - r.v0 + 1) > 4) return gridOf(r.u0, r.v0).spacing;
        double finest = 0;
        for (int u = r.u0; u <= r.u1; ++u)
            for (int v = r.v0; v <= r.v1; ++v) {
                const double s = gridOf(u, v).spacing;
                if (s > 0 && (finest == 0 || s < finest)) finest = s;
            }
        return finest;
    }

    osg::Vec2d plan(unsigned i) const { return osg::Vec2d(vertices[i].x(), vertices[i].y()); }

    bool segmentNeedsCut(unsigned a, unsigned b) {
        if (a >= sourceCount() || b >= sourceCount()) return false;
        const osg::Vec2d pa = plan(a), pb = plan(b);
        const osg::Vec2d lo(std::min(pa.x(), pb.x()), std::min(pa.y(), pb.y()));
        const osg::Vec2d hi(std::max(pa.x(), pb.x()), std::max(pa.y(), pb.y()));
        const double spacing = finestSpacing(lo, hi);
        if (spacing == 0) return false;
        return (pb - pa).length() >= spacing || edgeBends(a, b);
    }

    bool triangleNeedsCut(const unsigned* t) {
        if (t[0] >= sourceCount() || t[1] >= sourceCount() || t[2] >= sourceCount()) return false;
        const osg::Vec2d a = plan(t[0]), b = plan(t[1]), c = plan(t[2]);
        const osg::Vec2d ab = b - a, ac = c - a;
        const double twiceArea = ab.x() * ac.y() - ab.y() * ac.x();
        if (std::fabs(twiceArea) / 2 < minPlanArea) return false;
        osg::Vec2d lo, hi;
        boxOf(t, lo, hi);
        const double spacing = finestSpacing(lo, hi);
        if (spacing == 0) return false;
        const double longest = std::max({(b - a).length(), (c - b).length(), (a - c).length()});
        if (longest >= spacing) return withinBudget(lo, hi, spacing);
        return edgeBends(t[0], t[1]) || edgeBends(t[1], t[2]) || edgeBends(t[2], t[0]) || sampleInsideBends(t, lo, hi);
    }

    // The terrain under one of the builder's vertices, asked once per cut.
    double terrainAt(unsigned i) {
        if (std::isnan(cornerTerrain[i])) cornerTerrain[i] = world->getTerrainHeight(vertices[i].x(), vertices[i].y());
        return cornerTerrain[i];
    }

    bool bendsAt(const osg::Vec2d& p, double straight) {
        return std::fabs(world->getTerrainHeight(static_cast<float>(p.x()), static_cast<float>(p.y())) - straight) >
               RelativeAltitudeGeometry::bendTolerance;
    }

    // Whether the terrain along a short edge leaves the straight line between its ends by more than the tolerance.
    // It bends only where the edge crosses a line of the grid or a tile's edge, so those points decide.
    bool edgeBends(unsigned a, unsigned b) {
        const osg::Vec2d pa = plan(a), pb = plan(b);
        const TileRange r = tilesUnder(osg::Vec2d(std::min(pa.x(), pb.x()), std::min(pa.y(), pb.y())),
                                       osg::Vec2d(std::max(pa.x(), pb.x()), std::max(pa.y(), pb.y())));
        const double ha = terrainAt(a), hb = terrainAt(b);
        for (int u = r.u0; u <= r.u1; ++u)
            for (int v = r.v0; v <= r.v1; ++v) {
                const osg::Vec2d lo(u * tileSize, v * tileSize), hi = lo + osg::Vec2d(tileSize, tileSize);
                for (const double t : ::cutSegment(pa, pb, lo, hi, gridOf(u, v)))
                    if (t > 0 && t < 1 && bendsAt(pa + (pb - pa) * t, ha + (hb - ha) * t)) return true;
            }
        return false;
    }

    // The same for the samples of the terrain inside a short triangle.
    bool sampleInsideBends(const unsigned* t, const osg::Vec2d& lo, const osg::Vec2d& hi) {
        const osg::Vec2d a = plan(t[0]), b = plan(t[1]), c = plan(t[2]);
        const double twiceArea = (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
        const TileRange r = tilesUnder(lo, hi);
        for (int u = r.u0; u <= r.u1; ++u)
            for (int v = r.v0; v <= r.v1; ++v) {
                const SampleGrid grid = gridOf(u, v);
                if (grid.spacing == 0) continue;
                const double d = grid.spacing;
                for (double i = std::ceil((lo.x() - grid.origin.x()) / d); grid.origin.x() + i * d <= hi.x(); ++i)
                    for (double j = std::ceil((lo.y() - grid.origin.y()) / d); grid.origin.y() + j * d <= hi.y(); ++j) {
                        const osg::Vec2d p = grid.origin + osg::Vec2d(i * d, j * d);
                        const auto cross = [](const osg::Vec2d& e, const osg::Vec2d& f) {
                            return e.x() * f.y() - e.y() * f.x();
                        };
                        const double wa = cross(b - p, c - p) / twiceArea, wb = cross(c - p, a - p) / twiceArea;
                        const double wc = 1 - wa - wb;
                        if (wa < 0 || wb < 0 || wc < 0) continue;
                        if (bendsAt(p, wa * terrainAt(t[0]) + wb * terrainAt(t[1]) + wc * terrainAt(t[2]))) return true;
                    }
            }
        return false;
    }

    // Whether cutting a triangle over this box keeps the geometry within its bound of added vertices.
    bool withinBudget(const osg::Vec2d& lo, const osg::Vec2d& hi, double spacing) {
        // Two vertices per cell and the crossings of the box's edges bound what one triangle adds.
        const double cols = (hi.x() - lo.x()) / spacing + 2, rows = (hi.y() - lo.y()) / spacing + 2;
        if (blends.size() + 2 * cols * rows + 3 * (cols + rows) <= RelativeAltitudeGeometry::maxCutVertices)
            return true;
        if (!warnedBudget)
            logMessage(LOG_WARNING, "Draped geometry reached %zu added vertices: its further triangles are not cut",
                       blends.size());
        warnedBudget = true;
        return false;
    }

    void boxOf(const unsigned* t, osg::Vec2d& lo, osg::Vec2d& hi) const {
        lo = hi = plan(t[0]);
        for (int k = 1; k < 3; ++k) {
            const osg::Vec2d p = plan(t[k]);
            lo.set(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()));
            hi.set(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()));
        }
    }

    unsigned sourceCount() const { return static_cast<unsigned>(relative.size() - blends.size()); }

    // The vertex of a cut point in a tile: a corner itself, or a blend of the corners shared with every piece of
    // the tile there. A point on the tile's edge is moved into the tile by the least step the vertex can take, so
    // that it is placed on this tile's model: the neighbour's may differ in height there, as the terrain steps
    // between a fine model and a coarse one.
    unsigned vertexOf(const unsigned (&corners)[3], const CutPoint& p, const osg::Vec2d& lo, const osg::Vec2d& hi) {
        for (int k = 0; k < 3; ++k)
            if (p.weights[k] == 1) return corners[k];
        double height = 0;
        for (int k = 0; k < 3; ++k) height += p.weights[k] * relative[corners[k]];
        osg::Vec3 at(static_cast<float>(p.at.x()), static_cast<float>(p.at.y()), 0);
        for (int axis = 0; axis < 2; ++axis) {
            if (p.at[axis] <= lo[axis]) at[axis] = std::nextafter(at[axis], std::numeric_limits<float>::max());
            if (p.at[axis] >= hi[axis]) at[axis] = std::nextafter(at[axis], std::numeric_limits<float>::lowest());
        }
        const auto [it, added] = shared.emplace(placeKey(at, static_cast<float>(height)), vertices.size());
        if (added) {
            vertices.push_back(at);
            relative.push_back(static_cast<float>(height));
            blends.push_back(Blend{{corners[0], corners[1], corners[2]}, p.weights});
        }
        return it->second;
    }

    void cutSegment(unsigned a, unsigned b, osg::DrawElementsUInt& out) {
        if (!segmentNeedsCut(a, b)) {
            append(out, {a, b});
            return;
        }
        const osg::Vec2d pa = plan(a), pb = plan(b);
        const TileRange r = tilesUnder(osg::Vec2d(std::min(pa.x(), pb.x()), std::min(pa.y(), pb.y())),
                                       osg::Vec2d(std::max(pa.x(), pb.x()), std::max(pa.y(), pb.y())));
        const unsigned corners[3] = {a, b, a};
        for (int u = r.u0; u <= r.u1; ++u)
            for (int v = r.v0; v <= r.v1; ++v) {
                const osg::Vec2d lo(u * tileSize, v * tileSize), hi = lo + osg::Vec2d(tileSize, tileSize);
                const std::vector<double> ts = ::cutSegment(pa, pb, lo, hi, gridOf(u, v));
                for (size_t k = 0; k + 1 < ts.size(); ++k)
                    for (const double t : {ts[k], ts[k + 1]})
                        out.push_back(vertexOf(corners, {pa + (pb - pa) * t, osg::Vec3d(1 - t, t, 0)}, lo, hi));
            }
    }

    void cutTriangle(const unsigned* t, osg::DrawElementsUInt& out) {
        if (!triangleNeedsCut(t)) {
            append(out, {t[0], t[1], t[2]});
            return;
        }
        const unsigned corners[3] = {t[0], t[1], t[2]};
        const osg::Vec2d plans[3] = {plan(t[0]), plan(t[1]), plan(t[2])};
        osg::Vec2d lo, hi;
        boxOf(t, lo, hi);
        const TileRange r = tilesUnder(lo, hi);
        std::vector<CutPiece> pieces;
        for (int u = r.u0; u <= r.u1; ++u)
            for (int v = r.v0; v <= r.v1; ++v) {
                const osg::Vec2d tileLo(u * tileSize, v * tileSize), tileHi = tileLo + osg::Vec2d(tileSize, tileSize);
                pieces.clear();
                ::cutTriangle(plans, tileLo, tileHi, gridOf(u, v), pieces);
                for (const CutPiece& piece : pieces) {
                    const unsigned first = vertexOf(corners, piece[0], tileLo, tileHi);
                    unsigned previous = vertexOf(corners, piece[1], tileLo, tileHi);
                    for (size_t k = 2; k < piece.size(); ++k) {
                        const unsigned next = vertexOf(corners, piece[k], tileLo, tileHi);
                        append(out, {first, previous, next});
                        previous = next;
                    }
                }
            }
    }

    World* world;
    double tileSize;
    osg::Vec3Array& vertices;
    std::vector<float>& relative;
    std::vector<Blend> blends;
    std::vector<float> cornerTerrain;
    std::map<std::pair<int, int>, SampleGrid> grids;
    std::unordered_map<PlaceKey, unsigned, PlaceKeyHash> shared;
    bool warnedBudget = false;
};

// Component c of a blend of an array's elements of type T.
template <typename T>
double blended(const unsigned char* data, unsigned size, const Blend& b, int c) {
    double sum = 0;
    for (int s = 0; s < 3; ++s) sum += b.weights[s] * reinterpret_cast<const T*>(data + b.source[s] * size)[c];
    return sum;
}

// Fills elements first.. of a per-vertex array with the blends of its source elements.
void blendInto(osg::Array& array, unsigned first, const std::vector<Blend>& blends) {
    auto* data = static_cast<unsigned char*>(const_cast<GLvoid*>(array.getDataPointer()));
    const unsigned size = array.getElementSize();
    const int components = array.getDataSize();
    for (size_t k = 0; k < blends.size(); ++k) {
        const Blend& b = blends[k];
        unsigned char* to = data + (first + k) * size;
        switch (array.getDataType()) {
            case GL_FLOAT:
                for (int c = 0; c < components; ++c)
                    reinterpret_cast<float*>(to)[c] = static_cast<float>(blended<float>(data, size, b, c));
                break;
            case GL_DOUBLE:
                for (int c = 0; c < components; ++c)
                    reinterpret_cast<double*>(to)[c] = blended<double>(data, size, b, c);
                break;
            case GL_UNSIGNED_BYTE:
                for (int c = 0; c < components; ++c)
                    to[c] = static_cast<unsigned char>(
                        std::clamp(std::lround(blended<unsigned char>(data, size, b, c)), 0L, 255L));
                break;
            default: {
                // Other kinds are not blended: the heaviest source gives its element.
                int heaviest = 0;
                for (int s = 1; s < 3; ++s)
                    if (b.weights[s] > b.weights[heaviest]) heaviest = s;
                std::memcpy(to, data + b.source[heaviest] * size, size);
                break;
            }
        }
    }
    array.dirty();
}

// The arrays other than the vertices that hold one element per source vertex.
std::vector<osg::Array*> perVertexArrays(osg::Geometry& g, unsigned count) {
    std::vector<osg::Array*> arrays;
    const auto take = [&](osg::Array* a) {
        if (a != nullptr && a->getBinding() == osg::Array::BIND_PER_VERTEX && a->getNumElements() >= count)
            arrays.push_back(a);
    };
    take(g.getNormalArray());
    take(g.getColorArray());
    take(g.getSecondaryColorArray());
    take(g.getFogCoordArray());
    for (const auto& a : g.getTexCoordArrayList()) take(a.get());
    for (const auto& a : g.getVertexAttribArrayList()) take(a.get());
    return arrays;
}

}  // namespace

osg::Vec4 planBoundOf(const osg::BoundingSphere& sphere) {
    const osg::Vec3 c = sphere.center();
    const float r = sphere.radius();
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
    : osg::Geometry(other, op),
      originalHeights(other.originalHeights),
      sourceVertices(other.sourceVertices),
      sourcePrimitives(other.sourcePrimitives),
      worldReference(other.worldReference) {}

RelativeAltitudeGeometry::RelativeAltitudeGeometry(const osg::Geometry& shape) : osg::Geometry(shape) {}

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
    auto* v = dynamic_cast<osg::Vec3Array*>(getVertexArray());
    if (v == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(heightsMutex);
        originalHeights.clear();
        for (const osg::Vec3& p : *v) originalHeights.push_back(p.z());
        sourceVertices = static_cast<unsigned>(v->size());
        sourcePrimitives = getPrimitiveSetList();
    }
    heightChangeHandler.reset(new RAGTerrainChangeHandler(this));
    world->addTerrainChangeHandler(heightChangeHandler.get());
}

void RelativeAltitudeGeometry::recalculateHeights() { placeVertices(nullptr); }

void RelativeAltitudeGeometry::recalculateHeightsIn(const osg::Vec4& area) { placeVertices(&area); }

void RelativeAltitudeGeometry::restoreSource() {
    auto* v = static_cast<osg::Vec3Array*>(getVertexArray());
    for (osg::Array* a : perVertexArrays(*this, sourceVertices)) a->resizeArray(sourceVertices);
    v->resize(sourceVertices);
    originalHeights.resize(sourceVertices);
    setPrimitiveSetList(sourcePrimitives);
}

void RelativeAltitudeGeometry::placeVertices(const osg::Vec4* area) {
    std::lock_guard<std::mutex> lock(heightsMutex);
    osg::ref_ptr<World> world;
    if (!worldReference.lock(world)) return;
    auto* v = dynamic_cast<osg::Vec3Array*>(getVertexArray());
    if (v == nullptr || originalHeights.size() != v->size() || sourceVertices > v->size()) return;
    // Where the changed tile is not, the cut is the same as before: its vertices keep their heights.
    std::unordered_map<PlaceKey, float, PlaceKeyHash> placedBefore;
    if (area != nullptr)
        for (size_t i = sourceVertices; i < v->size(); ++i)
            if (!inPlanArea(*area, (*v)[i])) placedBefore.emplace(placeKey((*v)[i], originalHeights[i]), (*v)[i].z());
    restoreSource();
    TerrainCutter cutter(world.get(), *v, originalHeights);
    PrimitiveSetList cut;
    for (const auto& set : sourcePrimitives) {
        const PrimitiveSetList pieces = cutter.cut(set.get());
        cut.insert(cut.end(), pieces.begin(), pieces.end());
    }
    for (osg::Array* a : perVertexArrays(*this, sourceVertices)) {
        a->resizeArray(static_cast<unsigned>(v->size()));
        blendInto(*a, sourceVertices, cutter.getBlends());
    }
    setPrimitiveSetList(cut);
    for (size_t i = 0; i < v->size(); ++i) {
        osg::Vec3& p = (*v)[i];
        if (area != nullptr && !inPlanArea(*area, p)) {
            if (i < sourceVertices) continue;
            const auto before = placedBefore.find(placeKey(p, originalHeights[i]));
            if (before != placedBefore.end()) {
                p.z() = before->second;
                continue;
            }
        }
        p.z() = static_cast<float>(originalHeights[i] + world->getTerrainHeight(p.x(), p.y()) + terrainClearance);
    }
    v->dirty();
    dirtyGLObjects();
    dirtyBound();
}
