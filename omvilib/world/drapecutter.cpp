#include "omvilib/world/drapecutter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "omvilib/world/drapebudget.h"
#include "omvilib/world/samplegrid.h"

namespace {

// Triangles flatter than this in plan (square metres) stand upright: they are not cut, but drawn whole in the unit
// that owns their first corner.
constexpr double minPlanArea = 1e-3;
// Heights above the terrain that differ by less than this (metres) share a vertex at one place.
constexpr double heightQuantum = 1e-3;
// What the scene library keeps of a geometry besides its arrays (the geometry, its arrays' and primitive set's
// objects, its buffer objects), counted with every piece.
constexpr size_t geometryOverhead = 1024;
constexpr size_t shortIndexLimit = 65536;
const osg::Vec3 up(0, 0, 1);

// Where a vertex lies: on the draped line or surface, or at the foot of a wall or post.
enum class Level : uint8_t { Draped, Foot };

// A vertex's place, height above the terrain, colour, level and (for walls, whose corners differ in their normals)
// primitive: the same for the vertex of every piece that meets there.
struct PlaceKey {
    float x, y;
    long long height;
    uint32_t colour;
    uint32_t owner;
    Level level;
    bool operator==(const PlaceKey& o) const {
        return std::memcmp(&x, &o.x, sizeof x) == 0 && std::memcmp(&y, &o.y, sizeof y) == 0 && height == o.height &&
               colour == o.colour && owner == o.owner && level == o.level;
    }
};
struct PlaceKeyHash {
    size_t operator()(const PlaceKey& k) const {
        uint32_t x, y;
        std::memcpy(&x, &k.x, sizeof x);
        std::memcpy(&y, &k.y, sizeof y);
        uint64_t h = (uint64_t(x) << 32 | y) ^ uint64_t(k.height) * 0x9e3779b97f4a7c15ULL;
        h ^= (uint64_t(k.colour) << 8 | uint64_t(k.level)) * 0xc2b2ae3d27d4eb4fULL;
        h ^= uint64_t(k.owner) * 0x165667b19e3779f9ULL;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

uint32_t packed(const osg::Vec4ub& c) { return uint32_t(c.r()) << 24 | uint32_t(c.g()) << 16 | c.b() << 8 | c.a(); }

osg::Vec4ub blend(const osg::Vec4ub* colours, const osg::Vec3d& weights, int count) {
    osg::Vec4ub out;
    for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int k = 0; k < count; ++k) sum += weights[k] * colours[k][c];
        out[c] = static_cast<unsigned char>(std::clamp(std::lround(sum), 0L, 255L));
    }
    return out;
}

GLenum modeOf(DrapeStyle::Kind kind) {
    switch (kind) {
        case DrapeStyle::Line:
            return GL_LINES;
        case DrapeStyle::Point:
            return GL_POINTS;
        default:
            return GL_TRIANGLES;
    }
}

// The arrays of one batch's geometry.
class BatchOut {
public:
    explicit BatchOut(const DrapeStyle& style)
        : style(style),
          positions(new osg::Vec3Array),
          colours(new osg::Vec4ubArray),
          normals(style.kind == DrapeStyle::Wall ? new osg::Vec3Array : nullptr) {}

    uint32_t add(const osg::Vec3& at, const osg::Vec4ub& colour, const osg::Vec3& normal) {
        positions->push_back(at);
        colours->push_back(colour);
        if (normals) normals->push_back(normal);
        return static_cast<uint32_t>(positions->size() - 1);
    }
    // The vertex at a place, made on its first use since the last forget().
    uint32_t shared(const PlaceKey& key, const osg::Vec3& at, const osg::Vec4ub& colour, const osg::Vec3& normal) {
        const auto found = places.find(key);
        if (found != places.end()) return found->second;
        const uint32_t i = add(at, colour, normal);
        places.emplace(key, i);
        return i;
    }
    void forget() { places.clear(); }
    void index(uint32_t i) { indices.push_back(i); }
    bool empty() const { return indices.empty(); }
    size_t bytes() const {
        const size_t perVertex = sizeof(osg::Vec3) + sizeof(osg::Vec4ub) + (normals ? sizeof(osg::Vec3) : 0);
        const size_t perIndex = positions->size() < shortIndexLimit ? sizeof(GLushort) : sizeof(GLuint);
        return geometryOverhead + positions->size() * perVertex + indices.size() * perIndex;
    }

    osg::ref_ptr<osg::Geometry> geometry() {
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        g->setUseDisplayList(false);
        g->setUseVertexBufferObjects(true);
        positions->trim();
        colours->trim();
        g->setVertexArray(positions.get());
        colours->setNormalize(true);
        g->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
        if (normals) {
            normals->trim();
            g->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        } else if (style.lit) {
            g->setNormalArray(new osg::Vec3Array(1, &up), osg::Array::BIND_OVERALL);
        }
        const GLenum mode = modeOf(style.kind);
        if (positions->size() < shortIndexLimit)
            g->addPrimitiveSet(new osg::DrawElementsUShort(mode, indices.begin(), indices.end()));
        else
            g->addPrimitiveSet(new osg::DrawElementsUInt(mode, indices.begin(), indices.end()));
        indices = {};
        // Computed here, off the main thread.
        g->getBoundingBox();
        return g;
    }

private:
    DrapeStyle style;
    osg::ref_ptr<osg::Vec3Array> positions;
    osg::ref_ptr<osg::Vec4ubArray> colours;
    osg::ref_ptr<osg::Vec3Array> normals;
    std::vector<uint32_t> indices;
    std::unordered_map<PlaceKey, uint32_t, PlaceKeyHash> places;
};

// The batches of one cut, made as primitives reach them, and the bytes taken from the budget for them.
class Output {
public:
    Output(const DrapedSource& source, const CutControl& control) : source(source), control(control) {
        batches.resize(source.getBatches().size());
    }
    ~Output() { control.budget->release(reserved); }

    BatchOut& of(uint16_t batch) {
        if (!batches[batch]) batches[batch] = std::make_unique<BatchOut>(source.getBatches()[batch].style);
        return *batches[batch];
    }
    void forget() {
        for (auto& b : batches)
            if (b) b->forget();
    }
    // Whether the cut may go on: not cancelled, and what it made fits what it took or can take.
    CutOutcome check() {
        if (control.cancelled && control.cancelled()) return CutOutcome::Cancelled;
        const size_t used = bytes();
        if (used <= reserved) return CutOutcome::Done;
        const size_t more = std::max(used - reserved, DrapeCutter::reserveStep);
        if (!control.budget->reserve(more)) return CutOutcome::OverBudget;
        reserved += more;
        return CutOutcome::Done;
    }
    // Hands the geometries over with exactly their bytes taken.
    CutOutcome finish(DrapedPiece& piece) {
        const size_t used = bytes();
        if (used > reserved) {
            if (!control.budget->reserve(used - reserved)) return CutOutcome::OverBudget;
            reserved = used;
        }
        for (size_t k = 0; k < batches.size(); ++k)
            if (batches[k] && !batches[k]->empty())
                piece.geometries.emplace_back(static_cast<uint16_t>(k), batches[k]->geometry());
        piece.bytes = used;
        control.budget->release(reserved - used);
        reserved = 0;
        return CutOutcome::Done;
    }

private:
    size_t bytes() const {
        size_t total = 0;
        for (const auto& b : batches)
            if (b) total += b->bytes();
        return total;
    }

    const DrapedSource& source;
    const CutControl& control;
    std::vector<std::unique_ptr<BatchOut>> batches;
    size_t reserved = 0;
};

}  // namespace

namespace {

// Primitives between two looks at whether a cut may go on.
constexpr uint32_t checkEvery = 1024;

double cross(const osg::Vec2d& a, const osg::Vec2d& b) { return a.x() * b.y() - a.y() * b.x(); }

osg::Vec2d planOf(const osg::Vec3& v) { return osg::Vec2d(v.x(), v.y()); }

long long quantised(double height) { return std::llround(height / heightQuantum); }

// The grid is cut along only where the terrain needs it; SampleGrid() clips without cutting.
const SampleGrid clipOnly;

// One cut of a source over the squares of a unit.
class UnitCut {
public:
    UnitCut(const DrapedSource& source, const DrapeSurface& surface, Output& out)
        : source(source), surface(surface), samples(surface.getSamples()), grid(samples.getGrid()), out(out) {}

    CutOutcome run() {
        std::vector<uint32_t> found;
        uint32_t sinceCheck = 0;
        for (const PlanRect& square : surface.getSquares()) {
            found.clear();
            source.getIndex().query(square, [&found](uint32_t i) { found.push_back(i); });
            for (const uint32_t i : found) {
                place(i, square);
                if (++sinceCheck < checkEvery) continue;
                sinceCheck = 0;
                const CutOutcome going = out.check();
                if (going != CutOutcome::Done) return going;
            }
            // Pieces share the vertices of one square: no cut point lies inside two.
            out.forget();
            const CutOutcome going = out.check();
            if (going != CutOutcome::Done) return going;
        }
        return CutOutcome::Done;
    }

private:
    using Primitive = DrapedSource::Primitive;
    using Shape = DrapedSource::Shape;

    double terrain(const osg::Vec2d& p) const { return samples.heightAt(p.x(), p.y()); }

    void place(uint32_t i, const PlanRect& square) {
        const Primitive& p = source.getPrimitives()[i];
        const PlanRect box = source.boxOf(p);
        if (!box.meets(square)) return;
        switch (p.shape) {
            case Shape::Triangle:
                triangle(p, square, box);
                break;
            case Shape::Segment:
            case Shape::Wall:
                segment(p, i, square, box);
                break;
            case Shape::Point:
            case Shape::Post:
                point(p, square);
                break;
        }
    }

    // The vertex of a point on the draped surface or line, shared with every piece of the square that meets there.
    uint32_t draped(BatchOut& batch, const osg::Vec2d& at, double relative, double ground, const osg::Vec4ub& colour) {
        const PlaceKey key{static_cast<float>(at.x()),
                           static_cast<float>(at.y()),
                           quantised(relative),
                           packed(colour),
                           0,
                           Level::Draped};
        const osg::Vec3 place(key.x, key.y, static_cast<float>(ground + relative + DrapeCutter::terrainClearance));
        return batch.shared(key, place, colour, up);
    }

    void triangle(const Primitive& p, const PlanRect& square, const PlanRect& box) {
        const auto& v = source.getVertices();
        const osg::Vec2d corners[3] = {planOf(v[p.v[0]]), planOf(v[p.v[1]]), planOf(v[p.v[2]])};
        if (std::fabs(cross(corners[1] - corners[0], corners[2] - corners[0])) / 2 < minPlanArea) {
            upright(p, square);
            return;
        }
        pieces.clear();
        if (square.contains(box)) {
            pieces.push_back({{corners[0], osg::Vec3d(1, 0, 0)},
                              {corners[1], osg::Vec3d(0, 1, 0)},
                              {corners[2], osg::Vec3d(0, 0, 1)}});
        } else {
            cutTriangle(corners, square.lo, square.hi, clipOnly, pieces);
        }
        if (pieces.empty()) return;
        outline.clear();
        if (piecesNeedCut()) {
            noteOutline();
            pieces.clear();
            cutTriangle(corners, square.lo, square.hi, grid, pieces);
        }
        const osg::Vec4ub colours[3] = {source.getColours()[p.v[0]], source.getColours()[p.v[1]],
                                        source.getColours()[p.v[2]]};
        const osg::Vec3d relative(v[p.v[0]].z(), v[p.v[1]].z(), v[p.v[2]].z());
        BatchOut& batch = out.of(p.batch);
        std::vector<double> grounds;
        std::vector<uint32_t> fan;
        for (const CutPiece& piece : pieces) {
            grounds.clear();
            for (const CutPoint& c : piece) grounds.push_back(groundOf(c));
            // Over a hole of the terrain, as the terrain draws nothing there.
            if (std::any_of(grounds.begin(), grounds.end(), [](double g) { return std::isnan(g); })) continue;
            fan.clear();
            for (size_t k = 0; k < piece.size(); ++k)
                fan.push_back(draped(batch, piece[k].at, piece[k].weights * relative, grounds[k],
                                     blend(colours, piece[k].weights, 3)));
            for (size_t k = 1; k + 1 < fan.size(); ++k) {
                batch.index(fan[0]);
                batch.index(fan[k]);
                batch.index(fan[k + 1]);
            }
        }
    }

    // A triangle standing upright is drawn whole, in the square that owns its first corner.
    void upright(const Primitive& p, const PlanRect& square) {
        const auto& v = source.getVertices();
        if (!square.owns(planOf(v[p.v[0]]))) return;
        double grounds[3];
        for (int k = 0; k < 3; ++k) {
            grounds[k] = terrain(planOf(v[p.v[k]]));
            if (std::isnan(grounds[k])) return;
        }
        BatchOut& batch = out.of(p.batch);
        for (int k = 0; k < 3; ++k)
            batch.index(draped(batch, planOf(v[p.v[k]]), v[p.v[k]].z(), grounds[k], source.getColours()[p.v[k]]));
    }

    // Whether the clipped pieces of a triangle must be cut along the samples: an edge of one must be, or the
    // terrain inside one bends away from the plane of its corners.
    bool piecesNeedCut() const {
        for (const CutPiece& piece : pieces) {
            std::vector<double> grounds;
            for (const CutPoint& c : piece) grounds.push_back(terrain(c.at));
            for (size_t k = 0; k < piece.size(); ++k) {
                const size_t next = (k + 1) % piece.size();
                if (edgeNeedsCut(piece[k].at, piece[next].at, grounds[k], grounds[next])) return true;
            }
            // The piece is drawn as a fan from its first corner, whose inner edges the terrain may bend under too.
            for (size_t k = 2; k + 1 < piece.size(); ++k)
                if (edgeBends(piece[0].at, piece[k].at, grounds[0], grounds[k])) return true;
            if (sampleInsideBends(piece, grounds)) return true;
        }
        return false;
    }

    // Whether an edge must be cut along the samples: it spans a spacing, ends over a hole, or the terrain under it
    // bends away from it. It depends on the edge alone, so that the pieces on either side of it agree.
    bool edgeNeedsCut(const osg::Vec2d& a, const osg::Vec2d& b, double groundA, double groundB) const {
        return std::isnan(groundA) || std::isnan(groundB) || (b - a).length() >= grid.spacing ||
               edgeBends(a, b, groundA, groundB);
    }

    // The edges of a triangle's part in the square, before it is cut: another triangle, or the triangle's part in
    // the next square, shares them and may leave them uncut. Where one needs no cut, the points cutting puts on it
    // keep to its straight line, as the other side's edge runs, and no crack opens between them.
    struct OutlineEdge {
        CutPoint a, b;
        double groundA, groundB;
    };

    void noteOutline() {
        for (const CutPiece& piece : pieces)
            for (size_t k = 0; k < piece.size(); ++k) {
                const CutPoint &a = piece[k], &b = piece[(k + 1) % piece.size()];
                const double groundA = terrain(a.at), groundB = terrain(b.at);
                if (!edgeNeedsCut(a.at, b.at, groundA, groundB)) outline.push_back({a, b, groundA, groundB});
            }
    }

    // The height a cut point takes: the terrain's, or on an uncut edge of the outline, that edge's.
    double groundOf(const CutPoint& c) const {
        for (const OutlineEdge& e : outline) {
            bool along = false;
            // On a side of the triangle the weight of the corner opposite is 0 exactly, and on a side of the square
            // a coordinate is the side's exactly.
            for (int k = 0; k < 3; ++k) along |= c.weights[k] == 0 && e.a.weights[k] == 0 && e.b.weights[k] == 0;
            for (int axis = 0; axis < 2; ++axis) along |= c.at[axis] == e.a.at[axis] && c.at[axis] == e.b.at[axis];
            if (!along) continue;
            const osg::Vec2d d = e.b.at - e.a.at;
            if (d.length2() == 0) continue;
            const double t = ((c.at - e.a.at) * d) / d.length2();
            if (t < 0 || t > 1) continue;
            return e.groundA + (e.groundB - e.groundA) * t;
        }
        return terrain(c.at);
    }

    // The terrain along an edge is straight between the grid's lines, so where it crosses them decides.
    bool edgeBends(const osg::Vec2d& a, const osg::Vec2d& b, double groundA, double groundB) const {
        const osg::Vec2d lo(std::min(a.x(), b.x()), std::min(a.y(), b.y()));
        const osg::Vec2d hi(std::max(a.x(), b.x()), std::max(a.y(), b.y()));
        for (const double t : cutSegment(a, b, lo, hi, grid)) {
            if (t <= 0 || t >= 1) continue;
            if (!(std::fabs(terrain(a + (b - a) * t) - (groundA + (groundB - groundA) * t)) <=
                  DrapeCutter::bendTolerance))
                return true;
        }
        return false;
    }

    // The same for the samples inside a piece, against the fan of triangles it is drawn as.
    bool sampleInsideBends(const CutPiece& piece, const std::vector<double>& grounds) const {
        PlanRect box{piece[0].at, piece[0].at};
        for (const CutPoint& c : piece) box.expandBy(c.at);
        const double d = grid.spacing;
        const osg::Vec2d& o = grid.origin;
        for (double i = std::ceil((box.lo.x() - o.x()) / d); o.x() + i * d <= box.hi.x(); ++i)
            for (double j = std::ceil((box.lo.y() - o.y()) / d); o.y() + j * d <= box.hi.y(); ++j) {
                const osg::Vec2d q = o + osg::Vec2d(i * d, j * d);
                for (size_t k = 1; k + 1 < piece.size(); ++k) {
                    const osg::Vec2d &a = piece[0].at, &b = piece[k].at, &c = piece[k + 1].at;
                    const double twice = cross(b - a, c - a);
                    if (twice == 0) continue;
                    const double wa = cross(b - q, c - q) / twice, wb = cross(c - q, a - q) / twice;
                    const double wc = 1 - wa - wb;
                    if (wa < 0 || wb < 0 || wc < 0) continue;
                    const double plane = wa * grounds[0] + wb * grounds[k] + wc * grounds[k + 1];
                    if (!(std::fabs(terrain(q) - plane) <= DrapeCutter::bendTolerance)) return true;
                    break;
                }
            }
        return false;
    }

    void segment(const Primitive& p, uint32_t i, const PlanRect& square, const PlanRect& box) {
        const auto& v = source.getVertices();
        const osg::Vec2d a = planOf(v[p.v[0]]), b = planOf(v[p.v[1]]);
        std::vector<double> ts =
            square.contains(box) ? std::vector<double>{0, 1} : cutSegment(a, b, square.lo, square.hi, clipOnly);
        if (ts.size() < 2) return;
        const auto at = [&](double t) { return a + (b - a) * t; };
        const double g0 = terrain(at(ts.front())), g1 = terrain(at(ts.back()));
        if (std::isnan(g0) || std::isnan(g1) || (at(ts.back()) - at(ts.front())).length() >= grid.spacing ||
            edgeBends(at(ts.front()), at(ts.back()), g0, g1))
            ts = cutSegment(a, b, square.lo, square.hi, grid);
        const osg::Vec4ub colours[2] = {source.getColours()[p.v[0]], source.getColours()[p.v[1]]};
        const double relA = v[p.v[0]].z(), relB = v[p.v[1]].z();
        BatchOut& batch = out.of(p.batch);
        for (size_t k = 0; k + 1 < ts.size(); ++k) {
            const double t0 = ts[k], t1 = ts[k + 1];
            const double ground0 = terrain(at(t0)), ground1 = terrain(at(t1));
            if (std::isnan(ground0) || std::isnan(ground1)) continue;
            const osg::Vec4ub c0 = blend(colours, osg::Vec3d(1 - t0, t0, 0), 2);
            const osg::Vec4ub c1 = blend(colours, osg::Vec3d(1 - t1, t1, 0), 2);
            const double rel0 = relA + (relB - relA) * t0, rel1 = relA + (relB - relA) * t1;
            if (p.shape == Shape::Segment) {
                batch.index(draped(batch, at(t0), rel0, ground0, c0));
                batch.index(draped(batch, at(t1), rel1, ground1, c1));
            } else {
                wallPiece(batch, i, at(t0), at(t1), rel0, rel1, ground0, ground1, c0, c1);
            }
        }
    }

    // An upright quad from the terrain up to the draped line, facing right of its direction.
    void wallPiece(BatchOut& batch, uint32_t primitive, const osg::Vec2d& p0, const osg::Vec2d& p1, double rel0,
                   double rel1, double ground0, double ground1, const osg::Vec4ub& c0, const osg::Vec4ub& c1) {
        osg::Vec3 normal(static_cast<float>(p1.y() - p0.y()), static_cast<float>(p0.x() - p1.x()), 0);
        normal.normalize();
        const auto corner = [&](const osg::Vec2d& p, double rel, double ground, const osg::Vec4ub& c, Level level) {
            const bool foot = level == Level::Foot;
            const PlaceKey key{static_cast<float>(p.x()),
                               static_cast<float>(p.y()),
                               foot ? 0 : quantised(rel),
                               packed(c),
                               primitive + 1,
                               level};
            const double z = foot ? ground : ground + rel + DrapeCutter::terrainClearance;
            return batch.shared(key, osg::Vec3(key.x, key.y, static_cast<float>(z)), c, normal);
        };
        const uint32_t foot0 = corner(p0, rel0, ground0, c0, Level::Foot);
        const uint32_t foot1 = corner(p1, rel1, ground1, c1, Level::Foot);
        const uint32_t top0 = corner(p0, rel0, ground0, c0, Level::Draped);
        const uint32_t top1 = corner(p1, rel1, ground1, c1, Level::Draped);
        for (const uint32_t k : {foot0, foot1, top1, foot0, top1, top0}) batch.index(k);
    }

    // A point, or a post from the terrain up to its point, in the square that owns it.
    void point(const Primitive& p, const PlanRect& square) {
        const osg::Vec3& v = source.getVertices()[p.v[0]];
        const osg::Vec2d at = planOf(v);
        if (!square.owns(at)) return;
        const double ground = terrain(at);
        if (std::isnan(ground)) return;
        const osg::Vec4ub& colour = source.getColours()[p.v[0]];
        BatchOut& batch = out.of(p.batch);
        if (p.shape == Shape::Post) {
            const PlaceKey foot{
                static_cast<float>(at.x()), static_cast<float>(at.y()), 0, packed(colour), 0, Level::Foot};
            batch.index(batch.shared(foot, osg::Vec3(foot.x, foot.y, static_cast<float>(ground)), colour, up));
        }
        batch.index(draped(batch, at, v.z(), ground, colour));
    }

    const DrapedSource& source;
    const DrapeSurface& surface;
    const TerrainSamples& samples;
    const SampleGrid grid;
    Output& out;
    std::vector<CutPiece> pieces;
    std::vector<OutlineEdge> outline;
};

}  // namespace

TerrainLookup::TerrainLookup(double tileSize, std::function<double(double, double)> fallback)
    : tileSize(tileSize), fallback(std::move(fallback)) {}

namespace {

long long tileKey(double x, double y, double tileSize) {
    const long long u = static_cast<long long>(std::floor(x / tileSize));
    const long long v = static_cast<long long>(std::floor(y / tileSize));
    return u * (1LL << 32) + v;
}

}  // namespace

void TerrainLookup::add(osg::ref_ptr<const DrapeSurface> surface) {
    for (const PlanRect& square : surface->getSquares()) {
        const osg::Vec2d c = square.centre();
        byTile[tileKey(c.x(), c.y(), tileSize)] = surface.get();
    }
    surfaces.push_back(std::move(surface));
}

double TerrainLookup::heightAt(double x, double y) const {
    const auto found = byTile.find(tileKey(x, y, tileSize));
    const double h = found != byTile.end() ? found->second->getSamples().heightAt(x, y) : NAN;
    return std::isnan(h) ? fallback(x, y) : h;
}

CutOutcome DrapeCutter::cut(const DrapedSource& source, const DrapeSurface& surface, const CutControl& control,
                            DrapedPiece& piece) {
    Output out(source, control);
    UnitCut unitCut(source, surface, out);
    const CutOutcome outcome = unitCut.run();
    return outcome == CutOutcome::Done ? out.finish(piece) : outcome;
}

CutOutcome DrapeCutter::placeOwnVertices(const DrapedSource& source, const TerrainLookup& terrain,
                                         const CutControl& control, DrapedPiece& piece) {
    using Shape = DrapedSource::Shape;
    Output out(source, control);
    const auto& v = source.getVertices();
    const auto& colours = source.getColours();
    std::vector<double> grounds(v.size(), NAN);
    const auto ground = [&](uint32_t i) {
        if (std::isnan(grounds[i])) grounds[i] = terrain.heightAt(v[i].x(), v[i].y());
        return grounds[i];
    };
    // Per batch, the vertex made of each source vertex (on the draped line or surface, and at the foot).
    std::vector<std::vector<uint32_t>> made(source.getBatches().size()), feet(source.getBatches().size());
    const auto vertexOf = [&](std::vector<std::vector<uint32_t>>& table, uint16_t b, uint32_t i, bool foot) {
        std::vector<uint32_t>& t = table[b];
        if (t.empty()) t.assign(v.size(), UINT32_MAX);
        if (t[i] == UINT32_MAX) {
            const double z = foot ? ground(i) : ground(i) + v[i].z() + terrainClearance;
            t[i] = out.of(b).add(osg::Vec3(v[i].x(), v[i].y(), static_cast<float>(z)), colours[i], up);
        }
        return t[i];
    };
    uint32_t sinceCheck = 0;
    for (const DrapedSource::Primitive& p : source.getPrimitives()) {
        if (++sinceCheck >= checkEvery) {
            sinceCheck = 0;
            const CutOutcome going = out.check();
            if (going != CutOutcome::Done) return going;
        }
        BatchOut& batch = out.of(p.batch);
        switch (p.shape) {
            case Shape::Triangle:
                for (int k = 0; k < 3; ++k) batch.index(vertexOf(made, p.batch, p.v[k], false));
                break;
            case Shape::Segment:
                for (int k = 0; k < 2; ++k) batch.index(vertexOf(made, p.batch, p.v[k], false));
                break;
            case Shape::Point:
                batch.index(vertexOf(made, p.batch, p.v[0], false));
                break;
            case Shape::Post:
                batch.index(vertexOf(feet, p.batch, p.v[0], true));
                batch.index(vertexOf(made, p.batch, p.v[0], false));
                break;
            case Shape::Wall: {
                const osg::Vec3 &a = v[p.v[0]], &b = v[p.v[1]];
                osg::Vec3 normal(b.y() - a.y(), a.x() - b.x(), 0);
                normal.normalize();
                const auto corner = [&](uint32_t i, bool foot) {
                    const double z = foot ? ground(i) : ground(i) + v[i].z() + terrainClearance;
                    return batch.add(osg::Vec3(v[i].x(), v[i].y(), static_cast<float>(z)), colours[i], normal);
                };
                const uint32_t foot0 = corner(p.v[0], true), foot1 = corner(p.v[1], true);
                const uint32_t top0 = corner(p.v[0], false), top1 = corner(p.v[1], false);
                for (const uint32_t k : {foot0, foot1, top1, foot0, top1, top0}) batch.index(k);
                break;
            }
        }
    }
    const CutOutcome going = out.check();
    return going == CutOutcome::Done ? out.finish(piece) : going;
}
