#pragma once

#include <cstdint>
#include <osg/Referenced>
#include <osg/StateSet>
#include <osg/Vec3>
#include <osg/Vec4ub>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/world/planarea.h"
#include "omvilib/world/planindex.h"

namespace osg {
class Geometry;
}

// How a batch of draped primitives is drawn.
struct DrapeStyle {
    // Filled triangles (flat on the terrain), upright walls, lines or points.
    enum Kind : uint8_t { Fill, Wall, Line, Point };
    Kind kind = Fill;
    bool lit = true;
    // Blended, drawn after the opaque scene.
    bool translucent = false;
    // Line width or point size, in pixels.
    float size = 1;

    bool operator==(const DrapeStyle& o) const {
        return kind == o.kind && lit == o.lit && translucent == o.translucent && size == o.size;
    }
};

// The draped data of one file or document: primitives whose vertices have plan positions, heights above the
// terrain and colours, in a few batches by style, and an index of the primitives' plan boxes. Built on one thread,
// immutable afterwards, so that cuts on any thread read it.
class DrapedSource : public osg::Referenced {
public:
    // A triangle (three vertices), a segment, a point, a wall (from the terrain up to the segment between its two
    // vertices) or a post (from the terrain up to its vertex).
    enum class Shape : uint8_t { Triangle, Segment, Point, Wall, Post };
    struct Primitive {
        uint32_t v[3];
        uint16_t batch;
        Shape shape;
    };
    struct Batch {
        DrapeStyle style;
        // Shared by every geometry drawn of the batch; attached on the main thread only.
        osg::ref_ptr<osg::StateSet> state;
    };

    const std::string& getName() const { return name; }
    // x, y and the height above the terrain.
    const std::vector<osg::Vec3>& getVertices() const { return vertices; }
    const std::vector<osg::Vec4ub>& getColours() const { return colours; }
    const std::vector<Primitive>& getPrimitives() const { return primitives; }
    const std::vector<Batch>& getBatches() const { return batches; }
    const PlanIndex& getIndex() const { return index; }
    const PlanRect& getExtent() const { return extent; }
    // The least and greatest heights above the terrain of its vertices.
    float getLowest() const { return lowest; }
    float getHighest() const { return highest; }
    PlanRect boxOf(const Primitive& p) const;

protected:
    ~DrapedSource() override = default;

private:
    friend class DrapedSourceBuilder;
    DrapedSource() = default;

    std::string name;
    std::vector<osg::Vec3> vertices;
    std::vector<osg::Vec4ub> colours;
    std::vector<Primitive> primitives;
    std::vector<Batch> batches;
    PlanIndex index;
    PlanRect extent;
    float lowest = 0, highest = 0;
};

// Gathers the draped data of one file or document, on the thread that reads it.
class DrapedSourceBuilder {
public:
    // Vertices of one source (16 bytes each), and primitives (16 bytes each and 8 in the index): beyond them the
    // rest of a file is left out with one ERROR naming it.
    static constexpr size_t maxVertices = size_t(1) << 22;
    static constexpr size_t maxPrimitives = size_t(1) << 22;

    // name names the file or document in messages.
    explicit DrapedSourceBuilder(std::string name);

    // The batch of this style, made on first use.
    uint16_t batch(const DrapeStyle& style);
    // A new vertex at (x, y, height above the terrain); false past the bound or for a position that is not finite.
    bool vertex(const osg::Vec3& at, const osg::Vec4ub& colour, uint32_t& index);
    // False past the bound. The vertices must have been made by this builder.
    bool triangle(uint16_t batch, uint32_t a, uint32_t b, uint32_t c);
    bool segment(uint16_t batch, uint32_t a, uint32_t b);
    bool point(uint16_t batch, uint32_t a);
    bool wall(uint16_t batch, uint32_t a, uint32_t b);
    bool post(uint16_t batch, uint32_t a);

    // The batches for what a plain geometry draws; noBatch leaves that kind out.
    static constexpr uint16_t noBatch = UINT16_MAX;
    struct GeometryBatches {
        uint16_t fill, line = noBatch, point = noBatch;
    };
    // Adds the triangles, lines and points a geometry draws, with its colours (white without any), its vertices'
    // heights as heights above the terrain (0 when clamped); false once the bound is reached.
    bool addGeometry(const osg::Geometry& geometry, const GeometryBatches& batches, bool clamped);

    bool empty() const { return source->primitives.empty(); }
    // The source, or null when it holds no primitive; the builder is spent.
    osg::ref_ptr<DrapedSource> finish();

private:
    bool take(const DrapedSource::Primitive& p);
    void refuse();

    osg::ref_ptr<DrapedSource> source;
    bool full = false;
};

// One byte per channel of a colour in 0..1.
osg::Vec4ub colourBytes(const osg::Vec4& colour);
