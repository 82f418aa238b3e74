/*
 * Builds a DrapedLayer from a fixture, runs the world's draping until it ends, then reads the
 * drawn pieces back and compares them with the terrain. DrawingCollector walks a scene and gathers
 * the vertices of geometry inside any DrapedLayer, expanding each primitive set into point, line
 * and triangle indices. expectDrapedOnTerrain samples those pieces and checks each sample against
 * drawnTerrainHeight, which rebuilds the height the terrain tile draws, from its fine heights or
 * from the coarse field. cullWorldFrom gives the world's nodes a view without rendering, so a test
 * can cull, settle the draping and then collect.
 */
#include "support/draped_pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <osg/CullStack>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/TemplatePrimitiveIndexFunctor>
#include <osgUtil/UpdateVisitor>

#include "omvilib/world/coarsefield.h"
#include "omvilib/world/drapecutter.h"
#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/drapemanager.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/world.h"

namespace {

constexpr double settleTimeoutSeconds = 300;
// The drawn height of a piece may differ from the terrain's by the bend an uncut short edge is allowed.
const double heightTolerance = DrapeCutter::bendTolerance + 0.02;

// Receives the indices of each primitive; a quad a, b, c, d becomes the two triangles a, b, c and
// a, c, d.
struct Indices {
    std::vector<unsigned> points, lines, triangles;
    void operator()(unsigned a) { points.push_back(a); }
    void operator()(unsigned a, unsigned b) { lines.insert(lines.end(), {a, b}); }
    void operator()(unsigned a, unsigned b, unsigned c) { triangles.insert(triangles.end(), {a, b, c}); }
    void operator()(unsigned a, unsigned b, unsigned c, unsigned d) {
        triangles.insert(triangles.end(), {a, b, c, a, c, d});
    }
};

class DrawingCollector : public osg::NodeVisitor {
public:
    DrawingCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    // A counter rather than a flag, so with nested draped layers it stays positive until the
    // outermost one is left.
    void apply(osg::Group& group) override {
        const bool draped = dynamic_cast<DrapedLayer*>(&group) != nullptr;
        inside += draped;
        traverse(group);
        inside -= draped;
    }
    void apply(osg::Geometry& geometry) override {
        // Geometry outside every draped layer, such as the terrain, is ignored.
        if (inside == 0) return;
        const auto* v = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
        if (v == nullptr) return;
        osg::TemplatePrimitiveIndexFunctor<Indices> indices;
        geometry.accept(indices);
        const auto* colours = dynamic_cast<const osg::Vec4ubArray*>(geometry.getColorArray());
        // Each triangle vertex gets a colour, zero when the colour array is absent or too short,
        // so triangleColours stays index-aligned with triangles.
        for (unsigned i : indices.triangles) {
            drawing.triangles.push_back((*v)[i]);
            drawing.triangleColours.push_back(colours != nullptr && i < colours->size() ? (*colours)[i]
                                                                                        : osg::Vec4ub());
        }
        // Lines stay as pairs of vertices, two per segment.
        for (unsigned i : indices.lines) drawing.lines.push_back((*v)[i]);
        for (unsigned i : indices.points) drawing.points.push_back((*v)[i]);
    }

    DrapedDrawing drawing;
    int inside = 0;
};

// A cull without a render graph: it only tells the nodes the view they are seen in.
class ViewCull : public osg::NodeVisitor, public osg::CullStack {
public:
    // Visits only active children, as a cull does; nodes that ask for the eye point or the
    // distance to it get the view pushed in cullWorldFrom.
    ViewCull() : osg::NodeVisitor(CULL_VISITOR, TRAVERSE_ACTIVE_CHILDREN) {}
    osg::CullStack* asCullStack() override { return this; }
    const osg::CullStack* asCullStack() const override { return this; }
    osg::Vec3 getEyePoint() const override { return getEyeLocal(); }
    float getDistanceToViewPoint(const osg::Vec3& pos, bool) const override { return (pos - getEyeLocal()).length(); }
};

}  // namespace

osg::ref_ptr<DrapedLayer> makeDrapedLayer(World* world, const DrapedFixture& fixture) {
    DrapedSourceBuilder builder(fixture.name);
    // One batch per style; the triangles, segments and points below are added to these.
    const uint16_t fill = builder.batch(DrapeStyle{DrapeStyle::Fill, true, false, 1});
    const uint16_t line = builder.batch(DrapeStyle{DrapeStyle::Line, true, false, 1});
    const uint16_t dot = builder.batch(DrapeStyle{DrapeStyle::Point, true, false, 1});
    // Each call adds a new vertex at the fixture's height and colour. A failed vertex is a
    // non-fatal test failure and yields index 0.
    const auto vertex = [&](const osg::Vec2d& p) {
        uint32_t i = 0;
        EXPECT_TRUE(builder.vertex(osg::Vec3(p.x(), p.y(), fixture.height), fixture.colour, i));
        return i;
    };
    for (const auto& polygon : fixture.polygons) {
        std::vector<uint32_t> corners;
        for (const osg::Vec2d& p : polygon) corners.push_back(vertex(p));
        // Triangulates as a fan from the first corner: a polygon of n corners gives n - 2
        // triangles, a square 2.
        for (size_t k = 1; k + 1 < corners.size(); ++k) builder.triangle(fill, corners[0], corners[k], corners[k + 1]);
    }
    for (const auto& points : fixture.lines)
        for (size_t k = 0; k + 1 < points.size(); ++k) builder.segment(line, vertex(points[k]), vertex(points[k + 1]));
    for (const osg::Vec2d& p : fixture.points) builder.point(dot, vertex(p));
    return new DrapedLayer(builder.finish(), world);
}

void settleDraping(World* world, osg::Node* node) {
    if (node != nullptr) {
        // Runs the node's update traversal once before the draping is driven.
        osgUtil::UpdateVisitor update;
        node->accept(update);
    }
    DrapeManager* draping = world->getDrapeManager();
    // Updates the draping from the detail reference point until it is idle, waiting up to 300 s
    // for results between updates; a timeout records a failure and returns rather than hanging.
    for (;;) {
        draping->update(world->getDetailRefPoint());
        if (!draping->isBusy()) return;
        if (!draping->waitForResults(settleTimeoutSeconds)) {
            ADD_FAILURE() << "the draping did not end within " << settleTimeoutSeconds << " s";
            return;
        }
    }
}

DrapedDrawing drapedDrawing(osg::Node* node) {
    DrawingCollector collector;
    node->accept(collector);
    return collector.drawing;
}

std::vector<osg::Vec3> drapedVertices(osg::Node* node) {
    DrapedDrawing drawing = drapedDrawing(node);
    // Triangle vertices first, then the line vertices; points are left out.
    drawing.triangles.insert(drawing.triangles.end(), drawing.lines.begin(), drawing.lines.end());
    return drawing.triangles;
}

double drawnTerrainHeight(World* world, double x, double y) {
    const osg::ref_ptr<Quad> tile = world->getQuad(x, y);
    // NAN when there is no tile at the point or it has no block.
    if (!tile.valid()) return NAN;
    if (tile->hasFine()) return tile->getTerrainHeight(static_cast<float>(x), static_cast<float>(y));
    const TileBlock* block = tile->getBlock();
    if (block == nullptr) return NAN;
    const osg::HeightField* coarse = world->getCoarseHeights();
    // The block draws every step-th coarse sample, so cells are interval x step wide: an interval
    // of 100 m and a step of 2 give 200 m cells.
    const int step = block->getDrawnStep();
    const double spacing = coarse->getXInterval() * step;
    const osg::Vec3& o = coarse->getOrigin();
    const double u = (x - o.x()) / spacing, w = (y - o.y()) / spacing;
    const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(w));
    const double fu = u - i, fw = w - j;
    const auto h = [&](int di, int dj) { return coarseVertex(coarse, (i + di) * step, (j + dj) * step).z(); };
    // Each cell is split along its diagonal from (1, 0) to (0, 1): fu = 0.25, fw = 0.5 lies in the
    // lower triangle, interpolated from corner (0, 0); otherwise from corner (1, 1).
    if (fu + fw <= 1) return h(0, 0) + fu * (h(1, 0) - h(0, 0)) + fw * (h(0, 1) - h(0, 0));
    return h(1, 1) + (1 - fu) * (h(0, 1) - h(1, 1)) + (1 - fw) * (h(1, 0) - h(1, 1));
}

size_t expectDrapedOnTerrain(World* w, osg::Node* node, float height, const std::string& what,
                             const std::function<bool(const osg::Vec3&)>& skip) {
    constexpr double edge = 0.01;
    const DrapedDrawing drawn = drapedDrawing(node);
    size_t samples = 0, wrong = 0;
    const auto check = [&](const osg::Vec3& p) {
        if (skip && skip(p)) return;
        // The expected height is the drawn terrain plus the piece's height plus the cutter's
        // clearance.
        const double want = drawnTerrainHeight(w, p.x(), p.y()) + height + DrapeCutter::terrainClearance;
        ++samples;
        bool ok = std::fabs(p.z() - want) < heightTolerance;
        const double tileX = std::round(p.x() / 1000) * 1000, tileY = std::round(p.y() / 1000) * 1000;
        // Within 1 cm of a tile border, heights 1 cm away in the four diagonal directions are also
        // accepted, so a point on a border may match either adjoining tile.
        if (std::fabs(p.x() - tileX) < edge || std::fabs(p.y() - tileY) < edge)
            for (const double dx : {-edge, edge})
                for (const double dy : {-edge, edge})
                    ok = ok || std::fabs(p.z() - (drawnTerrainHeight(w, p.x() + dx, p.y() + dy) + height +
                                                  DrapeCutter::terrainClearance)) < heightTolerance;
        // Only the first three misses are reported; the function returns the count of samples
        // checked, not of misses.
        if (!ok && ++wrong <= 3)
            ADD_FAILURE() << what << ": at " << p.x() << " " << p.y() << " the piece is at " << p.z()
                          << ", the terrain plus its height at " << want;
    };
    constexpr int steps = 6;
    // Each segment is checked at 7 points, t = 0 to 1 in sixths.
    for (size_t i = 0; i + 1 < drawn.lines.size(); i += 2)
        for (int k = 0; k <= steps; ++k) {
            const float t = static_cast<float>(k) / steps;
            check(drawn.lines[i] * (1 - t) + drawn.lines[i + 1] * t);
        }
    // Each triangle is checked on a barycentric grid of sixths, 28 points including its corners.
    for (size_t i = 0; i + 2 < drawn.triangles.size(); i += 3)
        for (int j = 0; j <= steps; ++j)
            for (int k = 0; j + k <= steps; ++k) {
                const float wb = static_cast<float>(j) / steps, wc = static_cast<float>(k) / steps;
                check(drawn.triangles[i] * (1 - wb - wc) + drawn.triangles[i + 1] * wb + drawn.triangles[i + 2] * wc);
            }
    return samples;
}

void cullWorldFrom(World* world, const osg::Vec3d& eye, const osg::Vec3d& centre, int width, int height, double fovy) {
    ViewCull cull;
    // A perspective view with near and far planes at 1 and 10^6, y as the up direction, and the
    // model-view matrix set absolutely.
    cull.pushViewport(new osg::Viewport(0, 0, width, height));
    cull.pushProjectionMatrix(
        new osg::RefMatrix(osg::Matrix::perspective(fovy, static_cast<double>(width) / height, 1, 1e6)));
    cull.pushModelViewMatrix(new osg::RefMatrix(osg::Matrix::lookAt(eye, centre, osg::Vec3d(0, 1, 0))),
                             osg::Transform::ABSOLUTE_RF);
    world->accept(cull);
}
