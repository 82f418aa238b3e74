/*
 * Collects draped vertices, colours and primitives into a DrapedSource and then seals it for
 * reading. Vertices go in through vertex(), and primitives through the shape calls, which all pass
 * through take() to check the batch kind and vertex indices. addGeometry() feeds an OSG geometry
 * through the same path by breaking its primitive sets into points, lines and triangles. Both
 * counts share one full flag, so once either bound is hit every later vertex and primitive is
 * refused and one error is logged. finish() computes the plan extent, height range and primitive
 * index, then hands the source over and leaves the builder without one.
 */
#include "omvilib/world/drapedsource.h"

#include <algorithm>
#include <cmath>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/Point>
#include <osg/TemplatePrimitiveIndexFunctor>

#include "omvilib/base/xputils.h"

namespace {

constexpr float channelScale = 255.0f;

// The points, lines and triangles a geometry draws, by vertex index.
struct Elements {
    // Set by ElementCollector before each primitive set is walked, so the four-index call knows
    // whether it is inside a quad strip.
    GLenum mode = GL_POINTS;
    std::vector<unsigned> points, lines, triangles;
    void operator()(unsigned a) { points.push_back(a); }
    void operator()(unsigned a, unsigned b) { lines.insert(lines.end(), {a, b}); }
    void operator()(unsigned a, unsigned b, unsigned c) { triangles.insert(triangles.end(), {a, b, c}); }
    // Each quad becomes two triangles that share the a–c diagonal: a, b, c and a, c, d.
    void operator()(unsigned a, unsigned b, unsigned c, unsigned d) {
        // A strip's quad runs a, b, d, c round its edge.
        if (mode == GL_QUAD_STRIP) std::swap(c, d);
        triangles.insert(triangles.end(), {a, b, c, a, c, d});
    }
};

// Records each drawArrays or drawElements mode in Elements before the base class splits the set
// into the calls above.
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

// The colour of vertex i of a geometry: per vertex, overall, or white.
osg::Vec4ub colourOf(const osg::Geometry& g, unsigned i) {
    const osg::Array* colours = g.getColorArray();
    if (colours == nullptr || colours->getNumElements() == 0) return osg::Vec4ub(255, 255, 255, 255);
    // Any binding other than per vertex reads the first colour, so an overall colour applies to
    // every vertex.
    const unsigned k = colours->getBinding() == osg::Array::BIND_PER_VERTEX ? i : 0;
    // A per-vertex array shorter than the vertex array leaves the extra vertices white.
    if (k >= colours->getNumElements()) return osg::Vec4ub(255, 255, 255, 255);
    if (const auto* c = dynamic_cast<const osg::Vec4Array*>(colours)) return colourBytes((*c)[k]);
    if (const auto* c = dynamic_cast<const osg::Vec4ubArray*>(colours)) return (*c)[k];
    // Colour arrays of any other element type also give white.
    return osg::Vec4ub(255, 255, 255, 255);
}

// Only Line and Point styles turn size into an attribute; Fill and Wall ignore it.
osg::ref_ptr<osg::StateSet> stateOf(const DrapeStyle& style) {
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    if (!style.lit) state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    if (style.translucent) {
        state->setMode(GL_BLEND, osg::StateAttribute::ON);
        state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    }
    if (style.kind == DrapeStyle::Line) state->setAttribute(new osg::LineWidth(style.size));
    if (style.kind == DrapeStyle::Point) state->setAttribute(new osg::Point(style.size));
    return state;
}

bool finite(const osg::Vec3& p) { return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()); }

}  // namespace

osg::Vec4ub colourBytes(const osg::Vec4& colour) {
    osg::Vec4ub bytes;
    for (int c = 0; c < 4; ++c)
        bytes[c] = static_cast<unsigned char>(std::lround(std::clamp(colour[c], 0.0f, 1.0f) * channelScale));
    return bytes;
}

PlanRect DrapedSource::boxOf(const Primitive& p) const {
    // Only the corners a shape uses count: a segment or wall stores its second vertex twice, and a
    // point or post stores its one vertex three times. The box is plan only, so heights never
    // widen it.
    const int corners = p.shape == Shape::Triangle ? 3 : (p.shape == Shape::Segment || p.shape == Shape::Wall) ? 2 : 1;
    const osg::Vec3& first = vertices[p.v[0]];
    PlanRect box{osg::Vec2d(first.x(), first.y()), osg::Vec2d(first.x(), first.y())};
    for (int k = 1; k < corners; ++k) box.expandBy(osg::Vec2d(vertices[p.v[k]].x(), vertices[p.v[k]].y()));
    return box;
}

DrapedSourceBuilder::DrapedSourceBuilder(std::string name) : source(new DrapedSource) {
    source->name = std::move(name);
}

// A linear search by style equality, so equal styles always share one index and one state set.
uint16_t DrapedSourceBuilder::batch(const DrapeStyle& style) {
    std::vector<DrapedSource::Batch>& batches = source->batches;
    for (size_t i = 0; i < batches.size(); ++i)
        if (batches[i].style == style) return static_cast<uint16_t>(i);
    batches.push_back({style, stateOf(style)});
    return static_cast<uint16_t>(batches.size() - 1);
}

void DrapedSourceBuilder::refuse() {
    // Only the first refusal logs. full then stays set, so nothing more is taken even if only one
    // of the two bounds was reached.
    if (!full)
        logMessage(LOG_ERROR,
                   "Draped data %s holds more than %zu vertices or %zu primitives: the rest of it is left out",
                   source->name.c_str(), maxVertices, maxPrimitives);
    full = true;
}

bool DrapedSourceBuilder::vertex(const osg::Vec3& at, const osg::Vec4ub& colour, uint32_t& index) {
    // A non-finite position is rejected without setting full, so later vertices still go in.
    if (!finite(at)) return false;
    if (full || source->vertices.size() >= maxVertices) {
        refuse();
        return false;
    }
    // The index is the vertex's position, and colours stay parallel to vertices.
    index = static_cast<uint32_t>(source->vertices.size());
    source->vertices.push_back(at);
    source->colours.push_back(colour);
    return true;
}

namespace {

// Whether a batch of this kind draws primitives of this shape.
bool drawsShape(DrapeStyle::Kind kind, DrapedSource::Shape shape) {
    // A post shares Line batches with segments; every other shape has a kind of its own.
    switch (shape) {
        case DrapedSource::Shape::Triangle:
            return kind == DrapeStyle::Fill;
        case DrapedSource::Shape::Wall:
            return kind == DrapeStyle::Wall;
        case DrapedSource::Shape::Segment:
        case DrapedSource::Shape::Post:
            return kind == DrapeStyle::Line;
        case DrapedSource::Shape::Point:
            return kind == DrapeStyle::Point;
    }
    return false;
}

}  // namespace

bool DrapedSourceBuilder::take(const DrapedSource::Primitive& p) {
    const size_t count = source->vertices.size();
    // All three slots are checked, which is why segment, wall, point and post repeat a valid index
    // in their unused slots. A wrong batch or index returns false without touching full.
    if (p.batch >= source->batches.size() || !drawsShape(source->batches[p.batch].style.kind, p.shape) ||
        p.v[0] >= count || p.v[1] >= count || p.v[2] >= count)
        return false;
    if (full || source->primitives.size() >= maxPrimitives) {
        refuse();
        return false;
    }
    source->primitives.push_back(p);
    return true;
}

bool DrapedSourceBuilder::triangle(uint16_t batch, uint32_t a, uint32_t b, uint32_t c) {
    return take({{a, b, c}, batch, DrapedSource::Shape::Triangle});
}

bool DrapedSourceBuilder::segment(uint16_t batch, uint32_t a, uint32_t b) {
    return take({{a, b, b}, batch, DrapedSource::Shape::Segment});
}

bool DrapedSourceBuilder::point(uint16_t batch, uint32_t a) {
    return take({{a, a, a}, batch, DrapedSource::Shape::Point});
}

bool DrapedSourceBuilder::wall(uint16_t batch, uint32_t a, uint32_t b) {
    return take({{a, b, b}, batch, DrapedSource::Shape::Wall});
}

bool DrapedSourceBuilder::post(uint16_t batch, uint32_t a) {
    return take({{a, a, a}, batch, DrapedSource::Shape::Post});
}

bool DrapedSourceBuilder::addGeometry(const osg::Geometry& geometry, const GeometryBatches& batches, bool clamped) {
    const auto* points = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
    // A geometry with no Vec3Array of vertices adds nothing, yet counts as success.
    if (points == nullptr || points->empty()) return true;
    ElementCollector elements;
    geometry.accept(elements);
    // The geometry's vertices that its primitives use, made once each.
    std::vector<uint32_t> made(points->size(), UINT32_MAX);
    const auto use = [&](unsigned i, uint32_t& index) {
        // An index past the vertex array, or a vertex that vertex() refuses, skips only the
        // primitives that use it. A refused vertex keeps UINT32_MAX and is tried again at its next
        // use.
        if (i >= points->size()) return false;
        if (made[i] == UINT32_MAX) {
            osg::Vec3 at = (*points)[i];
            // Clamped geometry lies on the terrain, so its height above the terrain is 0.
            if (clamped) at.z() = 0;
            if (!vertex(at, colourOf(geometry, i), made[i])) return false;
        }
        index = made[i];
        return true;
    };
    uint32_t a, b, c;
    // Triangles come first, then lines, then points, each only when its batch is given. A
    // primitive refused by take(), for a batch that does not draw that shape or for being past the
    // bound, ends the whole call with false.
    if (batches.fill != noBatch)
        for (size_t i = 0; i + 2 < elements.triangles.size(); i += 3)
            if (use(elements.triangles[i], a) && use(elements.triangles[i + 1], b) &&
                use(elements.triangles[i + 2], c) && !triangle(batches.fill, a, b, c))
                return false;
    if (batches.line != noBatch)
        for (size_t i = 0; i + 1 < elements.lines.size(); i += 2)
            if (use(elements.lines[i], a) && use(elements.lines[i + 1], b) && !segment(batches.line, a, b))
                return false;
    if (batches.point != noBatch)
        for (const unsigned p : elements.points)
            if (use(p, a) && !point(batches.point, a)) return false;
    // A vertex refused at the bound sets full without failing any primitive, so this return
    // catches that case too.
    return !full;
}

osg::ref_ptr<DrapedSource> DrapedSourceBuilder::finish() {
    osg::ref_ptr<DrapedSource> built;
    // The builder's own pointer ends up null, so the builder cannot be used after this.
    built.swap(source);
    // With no primitive nothing is returned, however many vertices were made.
    if (built->primitives.empty()) return nullptr;
    const std::vector<osg::Vec3>& v = built->vertices;
    // Extent and heights start from the first vertex and cover every vertex, used or not: (0,0,2)
    // and (10,5,-1) give the box (0,0)..(10,5), lowest -1 and highest 2.
    built->extent = PlanRect{osg::Vec2d(v[0].x(), v[0].y()), osg::Vec2d(v[0].x(), v[0].y())};
    built->lowest = built->highest = v[0].z();
    for (const osg::Vec3& p : v) {
        built->extent.expandBy(osg::Vec2d(p.x(), p.y()));
        built->lowest = std::min(built->lowest, p.z());
        built->highest = std::max(built->highest, p.z());
    }
    const DrapedSource& s = *built;
    // Each primitive's plan box from boxOf, numbered by its position in primitives.
    built->index =
        PlanIndex(static_cast<uint32_t>(s.primitives.size()), [&s](uint32_t i) { return s.boxOf(s.primitives[i]); });
    // Spare capacity is dropped once nothing more can be added.
    built->primitives.shrink_to_fit();
    built->vertices.shrink_to_fit();
    built->colours.shrink_to_fit();
    return built;
}
