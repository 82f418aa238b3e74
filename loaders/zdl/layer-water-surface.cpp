/*
 * Builds a water surface from a "surface" element whose child elements give a regular grid and the
 * water heights on it. The "step", "ll" and "ur" children fill the per-object context, and
 * makeGrid allocates an osg::HeightField once all three are known and the grid passes the world,
 * size and per-document point checks. Each later "point" writes one cell's height, and points that
 * arrive before the grid exists are dropped. When the surface element ends, heights beyond noWater
 * become NaN holes, which are filled from their neighbours where possible. The grid then becomes
 * column-wise quad strips with per-vertex normals and one colour, set to follow the terrain, and
 * is added to the loader's results.
 */
#include "layer-water-surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <osg/Geometry>

#include "omvilib/base/xputils.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldmargin.h"

namespace {

// Heights whose magnitude exceeds this mark grid points without water; createSurfaceGeode turns
// them into NaN holes before it builds any vertex.
constexpr float noWater = 1e10f;
const osg::Vec4 waterColour(0, 0, 0.75f, 1);

bool isHole(float height) { return std::isnan(height); }

// Mean of the heights of the grid neighbours that hold water; NaN with none.
float neighbourMean(const osg::HeightField* hf, int col, int row) {
    const int cols = static_cast<int>(hf->getNumColumns()), rows = static_cast<int>(hf->getNumRows());
    // Only the four edge neighbours count; the bounds test below drops those that fall off the
    // grid, so a corner has at most two.
    const int neighbours[4][2] = {{col - 1, row}, {col + 1, row}, {col, row - 1}, {col, row + 1}};
    float sum = 0;
    int count = 0;
    for (const auto& n : neighbours) {
        if (n[0] < 0 || n[0] >= cols || n[1] < 0 || n[1] >= rows) continue;
        // The origin's z is added so that the mean is in the same terms as a vertex height; a NaN
        // neighbour stays NaN and is skipped.
        const float z = hf->getOrigin().z() + hf->getHeight(n[0], n[1]);
        if (isHole(z)) continue;
        sum += z;
        ++count;
    }
    return sum / static_cast<float>(count);
}

}  // namespace

void LayerWaterSurfacePluginContext::makeGrid(ZDLLoaderContext* ctx) {
    // makeGrid runs after every child element, so it acts once only: when all three fields are in,
    // no grid exists yet and no earlier attempt was refused. A refused grid stays refused for the
    // rest of the element.
    if (hf || refused || hfData != GRID_ALL) return;
    if (!WorldMargin::isNear(ctx->getWorld(), ll.x, ll.y) || !WorldMargin::isNear(ctx->getWorld(), ur.x, ur.y)) {
        logMessage(LOG_WARNING, "Water surface skipped: its grid (from %g,%g to %g,%g) lies far outside the world.",
                   ll.x, ll.y, ur.x, ur.y);
        refused = true;
        return;
    }
    // Example: ll 0,0, ur 100,45 and step 10,10 give columns trunc(11) = 11 and rows trunc(5.5) =
    // 5, so 55 points; an ur off the grid is rounded down to the last whole step.
    const double columns = std::trunc((ur.x - ll.x) / dx + 1.0);
    const double rows = std::trunc((ur.y - ll.y) / dy + 1.0);
    // The negated form also rejects NaN steps and counts, and a zero step whose count is infinite.
    // These checks come before takeWaterPoints, so a refused grid uses none of the document's
    // water-point budget.
    if (!(dx > 0 && dy > 0 && dx != zdlNotSet && dy != zdlNotSet && columns >= 1 && rows >= 1 &&
          columns * rows <= ZDLLoaderContext::maxWaterPoints)) {
        logMessage(LOG_WARNING, "Water surface skipped: its grid (step %g,%g from %g,%g to %g,%g) has no usable size.",
                   dx, dy, ll.x, ll.y, ur.x, ur.y);
        refused = true;
        return;
    }
    // The budget counts all grids of the document together, so this grid can be refused even when
    // it fits alone.
    if (!ctx->takeWaterPoints(columns * rows)) {
        refused = true;
        return;
    }
    hf = new osg::HeightField;
    hf->allocate(static_cast<unsigned>(columns), static_cast<unsigned>(rows));
    // The origin's z is 0, so the heights given by points are used as they stand.
    hf->setOrigin(osg::Vec3(static_cast<float>(ll.x), static_cast<float>(ll.y), 0));
    hf->setXInterval(dx);
    hf->setYInterval(dy);
}

void LayerWaterSurfacePluginContext::setPoint(double x, double y, float h) {
    const double col = (x - ll.x) / dx, row = (y - ll.y) / dy;
    // Truncation towards zero: a point less than one step below the lower-left one still counts.
    if (!(col > -1 && col < hf->getNumColumns() && row > -1 && row < hf->getNumRows())) return;
    // The cast truncates, so a point at column 2.7 lands in cell 2; a later point in the same cell
    // overwrites the earlier one.
    hf->setHeight(static_cast<int>(col), static_cast<int>(row), h);
}

osg::Vec3 LayerWaterSurfacePluginContext::getVec3FromHeightField(const osg::HeightField* hf, int col, int row) {
    const osg::Vec3& o = hf->getOrigin();
    osg::Vec3 v(o.x() + col * hf->getXInterval(), o.y() + row * hf->getYInterval(), o.z() + hf->getHeight(col, row));
    // When every neighbour is also a hole, the mean is NaN and the vertex keeps its hole.
    if (isHole(v.z())) v.z() = neighbourMean(hf, col, row);
    return v;
}

osg::Geode* LayerWaterSurfacePluginContext::createSurfaceGeode(osg::HeightField* hf, ZDLLoaderContext* lb) {
    // This rewrites the grid's own heights in place, before any vertex is read, so that neighbour
    // means treat these points as holes too.
    for (float& h : hf->getFloatArray()->asVector()) {
        if (std::fabs(h) > noWater) h = std::numeric_limits<float>::quiet_NaN();
    }
    const int cols = static_cast<int>(hf->getNumColumns()), rows = static_cast<int>(hf->getNumRows());
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(osg::Array::BIND_PER_VERTEX);
    vertices->reserve(cols * rows);
    // Columns form the outer loop, so the vertex of (c, r) sits at index c * rows + r; the strip
    // indices below rely on this order.
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            const osg::Vec3 v = getVec3FromHeightField(hf, c, r);
            vertices->push_back(v);
            // Central differences, clamped to the point itself at the grid's edges.
            const osg::Vec3 left = getVec3FromHeightField(hf, c > 0 ? c - 1 : c, r);
            const osg::Vec3 right = getVec3FromHeightField(hf, c < cols - 1 ? c + 1 : c, r);
            const osg::Vec3 down = getVec3FromHeightField(hf, c, r > 0 ? r - 1 : r);
            const osg::Vec3 up = getVec3FromHeightField(hf, c, r < rows - 1 ? r + 1 : r);
            // The x-direction difference crossed with the y-direction one points up (+z) on flat
            // water; the result is not normalised here.
            normals->push_back((right - left) ^ (up - down));
            colours->push_back(waterColour);
        }
    }
    osg::ref_ptr<WaterSurfaceGeometry> geometry = new WaterSurfaceGeometry;
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get());
    geometry->setColorArray(colours.get());
    // There is one strip for each pair of adjacent columns. For example, with rows = 3 and c = 1
    // the indices are 0,3,1,4,2,5. A grid of one column gets no strips.
    for (int c = 1; c < cols; ++c) {
        osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_QUAD_STRIP);
        strip->reserve(2 * rows);
        for (int r = 0; r < rows; ++r) {
            strip->push_back((c - 1) * rows + r);
            strip->push_back(c * rows + r);
        }
        geometry->addPrimitiveSet(strip.get());
    }
    geometry->followTerrain(lb->getWorld());
    geometry->shadeByDepth(lb->getStorage());
    osg::StateSet* state = geometry->getOrCreateStateSet();
    // Blending is on, and the transparent bin draws the surface after opaque geometry, so the
    // terrain below is already in the frame.
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

LayerWaterSurfacePlugin::LayerWaterSurfacePlugin() {
    // The loader passes only these four, directly below "surface", to the handlers below; it skips
    // any other element with its subtree.
    childElements = {"step", "ll", "ur", "point"};
    // Element text is collected into tmp and read when the element ends.
    sax.startElement = zdlClearText;
    sax.characters = zdlAppendText;
    sax.endElement = endElement;
}

const std::string& LayerWaterSurfacePlugin::element() const {
    static const std::string name("surface");
    return name;
}

void LayerWaterSurfacePlugin::endElement(void* userData, const xmlChar* name) {
    auto* ctx = static_cast<ZDLLoaderContext*>(userData);
    auto* c = zdlContextOf<LayerWaterSurfacePluginContext>(userData);
    const char* n = reinterpret_cast<const char*>(name);
    // A surface whose grid was never complete, or was refused, produces nothing.
    if (strcmp(n, "surface") == 0) {
        if (c->hf) ctx->addResult(c->createSurfaceGeode(c->hf.get(), ctx));
        c->hf = nullptr;
        return;
    }
    if (strcmp(n, "step") == 0) {
        // A step that does not scan keeps zdlNotSet, which makeGrid rejects.
        zdlScan(c->tmp.c_str(), "%f,%f", &c->dx, &c->dy);
        c->hfData |= LayerWaterSurfacePluginContext::GRID_STEP;
    } else if (strcmp(n, "ll") == 0) {
        zdlScan(c->tmp.c_str(), "%lf,%lf", &c->ll.x, &c->ll.y);
        c->hfData |= LayerWaterSurfacePluginContext::GRID_LL;
    } else if (strcmp(n, "ur") == 0) {
        zdlScan(c->tmp.c_str(), "%lf,%lf", &c->ur.x, &c->ur.y);
        c->hfData |= LayerWaterSurfacePluginContext::GRID_UR;
    } else if (strcmp(n, "point") == 0) {
        float x, y, h;
        // Points before the grid exists, and text that yields fewer than three numbers, are
        // dropped.
        if (c->hf && zdlScan(c->tmp.c_str(), "%f,%f,%f", &x, &y, &h) == 3) c->setPoint(x, y, h);
    }
    // Because this runs after each child, the grid appears at the end of whichever of step, ll and
    // ur comes last.
    c->makeGrid(ctx);
}
