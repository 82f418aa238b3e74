/*
 * Builds one terrain tile as a group of tagged geodes: a flat quad, a coarse grid cut from a
 * shared height field with a colour per sample, or a fine grid from the tile's own height field
 * that is textured or coloured by elevation. Grid vertices are stored column after column, at
 * index i*n+j, and are followed by a top and foot pair for each edge sample. addStrips builds its
 * indices on exactly that layout. The fine constructor also copies the drawn heights into a
 * TerrainSamples and records each edge's lowest height. Both constructors end with finish, so
 * every geode must already be in place when it runs.
 */
#include "omvilib/world/quadsingle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/KdTree>
#include <osg/Shape>
#include <osg/Texture2D>
#include <vector>

#include "omvilib/world/coarsefield.h"

// addTerrainGeode puts this on each geode it adds, which is how the terrain geodes of a tile are
// marked.
const std::string QuadSingle::terrainDescription = "OMVI::Terrain";

namespace {

// One stop of elev2color's gradient. The table must be ordered by rising elev, because the band
// search walks it upward.
struct ElevStop {
    double elev;
    osg::Vec4 color;
};

// rand() spans 0..RAND_MAX: 2^31 - 1 in glibc, 32767 in the Windows C library.
constexpr double RAND_SCALE = RAND_MAX;
// A colour is shifted within its band by at most this fraction of the band.
constexpr double BAND_JITTER = 1.0 / 500.0;
const osg::Vec4 FLAT_COLOR(0.2f, 0.3f, 0.1f, 1.0f);
const osg::Vec4 WHITE(1, 1, 1, 1);
const osg::Vec3 UP(0, 0, 1);
// Indexed by forEachEdgeSample's edge number, so both must keep the same order.
const osg::Vec3 OUTWARD[4] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};  // south, north, west, east

// Cross product of the x difference and the y difference, not normalized. For flat ground with
// spacing d, (2d,0,0)^(0,2d,0) gives (0,0,4d²), which points up.
osg::Vec3 normalOf(const osg::Vec3& e, const osg::Vec3& w, const osg::Vec3& n, const osg::Vec3& s) {
    return (e - w) ^ (n - s);
}

// Each sample adds two vertices, one at its top and one at its foot on z=0. Consecutive pairs
// therefore zigzag into the curtain's triangle strip.
void pushCurtain(osg::Vec3Array* v, osg::Vec3Array* normals, const osg::Vec3& top, const osg::Vec3& outward) {
    v->push_back(top);
    normals->push_back(UP);
    v->push_back(osg::Vec3(top.x(), top.y(), 0));
    normals->push_back(outward);
}

void pushCurtainCoarse(osg::Vec3Array* v, osg::Vec3Array* normals, osg::Vec4Array* colors, const osg::Vec3& top,
                       const osg::Vec3& outward, const osg::Vec4& color) {
    // Top and foot repeat the sample's colour, so the colour array stays the same length as the
    // vertex array.
    pushCurtain(v, normals, top, outward);
    colors->push_back(color);
    colors->push_back(color);
}

// The (col, row) offsets of the n samples of each edge, in the order south, north, west, east.
template <typename Fn>
void forEachEdgeSample(int m, Fn fn) {
    // For m=2, edge 0 yields (0,0),(1,0),(2,0) and edge 3 yields (2,0),(2,1),(2,2). Corner samples
    // come up once for each edge they lie on, 4(m+1) calls in all.
    for (int edge = 0; edge < 4; ++edge)
        for (int k = 0; k <= m; ++k) {
            const int col = edge < 2 ? k : (edge == 2 ? 0 : m);
            const int row = edge >= 2 ? k : (edge == 0 ? 0 : m);
            fn(edge, col, row);
        }
}

// m terrain strips over an (m+1) x (m+1) grid, then four curtain strips of 2(m+1) indices. Triangle strips, not
// quad strips: the scene library's KdTree misplaces the triangles of quad strips, and terrain rays through it then
// miss a lattice of points (which draped surfaces and layers took for height 0); drawing and rays also split each
// cell along the same diagonal.
void addStrips(osg::Geometry* geometry, int m) {
    const unsigned n = m + 1;
    for (unsigned k = 0; k < static_cast<unsigned>(m); ++k) {
        osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_TRIANGLE_STRIP);
        strip->reserve(2 * n);
        // Strip k zigzags between column k and column k+1. For m=2 (n=3), strip 0 is 0,3,1,4,2,5.
        for (unsigned j = 0; j < n; ++j) {
            strip->push_back(k * n + j);
            strip->push_back((k + 1) * n + j);
        }
        geometry->addPrimitiveSet(strip.get());
    }
    for (unsigned edge = 0; edge < 4; ++edge) {
        osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_TRIANGLE_STRIP);
        // Curtain vertices begin after the n*n grid vertices, 2n per edge. For m=2 the edges start
        // at 9, 15, 21 and 27, and the geometry has 33 vertices.
        const unsigned first = n * n + edge * 2 * n;
        for (unsigned i = 0; i < 2 * n; ++i) strip->push_back(first + i);
        geometry->addPrimitiveSet(strip.get());
    }
}

// When this fails, compileTerrain colours vertices by elevation in place of texturing.
bool imageUsable(const osg::Image* image) {
    return image != nullptr && image->s() > 0 && image->t() > 0 && image->r() > 0 && image->data() != nullptr &&
           image->getDataType() != 0;
}

// Grid vertex i of m maps to the texel boundaries inside the outermost texel on each side.
float texCoord(int i, int m, int texels) {
    // For texels=4 and m=2, vertices 0, 1 and 2 get 0.25, 0.5 and 0.75. The outer half texel on
    // each side is never sampled.
    const double w = texels;
    return static_cast<float>(1.0 / w + i * (1.0 / m) * (w - 2.0) / w);
}

}  // namespace

// Finds the band [a,b] that holds elev and blends its two colours linearly. The position is pushed
// up by as much as band/500. For 900 m the band is 600..1200 and the colour is about
// (0.425,0.65,0.15,1). Each call advances the C library's rand() state.
osg::Vec4 elev2color(double elev) {
    static const ElevStop stops[] = {
        {0, {0, 0.2f, 1, 1}},          {0.5, {0.05f, 0.3f, 0, 1}},       {600, {0.15f, 0.6f, 0.2f, 1}},
        {1200, {0.7f, 0.7f, 0.1f, 1}}, {1800, {0.55f, 0.55f, 0.05f, 1}}, {2400, {0.6f, 0.6f, 0.6f, 1}},
        {2900, {1, 1, 1, 1}},
    };
    constexpr int count = sizeof(stops) / sizeof(stops[0]);
    if (std::isnan(elev) || elev <= stops[0].elev) return stops[0].color;
    if (elev >= stops[count - 1].elev) return stops[count - 1].color;
    // The loop ends at the first stop at or above elev. It always stops, because the checks above
    // keep elev below the last stop.
    int hi = 1;
    while (elev > stops[hi].elev) ++hi;
    const ElevStop& a = stops[hi - 1];
    const ElevStop& b = stops[hi];
    const double band = b.elev - a.elev;
    const double u = rand() / RAND_SCALE;
    const float g = static_cast<float>((elev - a.elev) + u * band * BAND_JITTER);
    const float fband = static_cast<float>(band);
    return a.color + (b.color - a.color) * g / fband;
}

// Returns the geode it was given, so the constructors can add it and keep building it.
osg::Geode* QuadSingle::addTerrainGeode(osg::Geode* geode) {
    geode->addDescription(terrainDescription);
    addChild(geode);
    return geode;
}

QuadSingle::QuadSingle(const Coords::GaussKr& base, int quadSize, const osg::HeightField* cmodel,
                       const osg::Image* ctexture)
    : base(base) {
    // The coarse and flat models leave size, quadResol and texResol at 0 and samples null.
    if (cmodel != nullptr)
        buildCoarse(quadSize, cmodel, ctexture);
    else
        buildFlat(quadSize);
    finish();
}

QuadSingle::QuadSingle(const Coords::GaussKr& base, int size, int quadResol, int texResol,
                       osg::HeightField* heightField, osg::Image* image)
    : base(base),
      quadResol(quadResol),
      texResol(texResol),
      size(size),
      dx(static_cast<float>(static_cast<double>(size) / quadResol)) {
    // An unfitting height field still adds an empty geode, so the tile always has a terrain geode.
    addTerrainGeode(compileTerrain(heightField, image, size, quadResol, texResol, base));
    if (fitsTile(heightField, base, size, quadResol)) {
        const int m = static_cast<int>(heightField->getNumColumns()) - 1;
        const float oz = heightField->getOrigin().z();
        std::vector<float> heights;
        heights.reserve(static_cast<size_t>(m + 1) * (m + 1));
        for (int i = 0; i <= m; ++i)
            for (int j = 0; j <= m; ++j) heights.push_back(oz + heightField->getHeight(i, j));
        const SampleGrid grid{osg::Vec2d(base.x, base.y), static_cast<double>(size) / quadResol};
        // With a single column there is no cell, and no samples are made.
        if (m > 0) samples = new TerrainSamples(grid, m + 1, m + 1, std::move(heights));
        const auto lower = [&](int edge, int i, int j) {
            edgeLows[edge] = std::min(edgeLows[edge], oz + heightField->getHeight(i, j));  // NaN leaves it
        };
        // Edge numbers here follow getEdgeLow (west, east, south, north). OUTWARD and
        // forEachEdgeSample order them differently.
        for (int k = 0; k <= m; ++k) {
            lower(0, 0, k);
            lower(1, m, k);
            lower(2, k, 0);
            lower(3, k, m);
        }
    }
    finish();
}

void QuadSingle::finish() {
    // A terrain ray through a KdTree is some 80 times faster than through the strips (bench/quad_bench).
    osg::ref_ptr<osg::KdTreeBuilder> kdTrees = new osg::KdTreeBuilder;
    accept(*kdTrees);
    // Computes the bound now, so later queries read a cached value.
    getBound();
}

void QuadSingle::buildFlat(int quadSize) {
    // A single quad of side quadSize at z=0 with no curtains, one normal and one colour.
    dx = static_cast<float>(quadSize);
    osg::Geode* geode = addTerrainGeode(new osg::Geode);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    const float x = static_cast<float>(base.x), y = static_cast<float>(base.y);
    v->push_back(osg::Vec3(x, y, 0));
    v->push_back(osg::Vec3(x + quadSize, y, 0));
    v->push_back(osg::Vec3(x + quadSize, y + quadSize, 0));
    v->push_back(osg::Vec3(x, y + quadSize, 0));
    geometry->setVertexArray(v.get());
    geometry->setNormalArray(new osg::Vec3Array(1, &UP), osg::Array::BIND_OVERALL);
    geometry->setColorArray(new osg::Vec4Array(1, &FLAT_COLOR), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    geode->addDrawable(geometry.get());
}

void QuadSingle::buildCoarse(int quadSize, const osg::HeightField* cmodel, const osg::Image* ctexture) {
    osg::Geode* geode = addTerrainGeode(new osg::Geode);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geode->addDrawable(geometry.get());
    // Spacing of the coarse field, not of the tile.
    dx = cmodel->getXInterval();
    const CoarseCells cells = coarseCellsOf(cmodel, base, quadSize);
    const int c0 = cells.col, r0 = cells.row, m = cells.cells;

    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
    // Column-outer, row-inner, matching the index layout addStrips expects.
    for (int c = c0; c <= c0 + m; ++c)
        for (int r = r0; r <= r0 + m; ++r) {
            v->push_back(coarseVertex(cmodel, c, r));
            normals->push_back(coarseNormal(cmodel, c, r));
            colors->push_back(coarseColor(ctexture, cmodel, c, r));
        }
    forEachEdgeSample(m, [&](int edge, int col, int row) {
        pushCurtainCoarse(v.get(), normals.get(), colors.get(), coarseVertex(cmodel, c0 + col, r0 + row), OUTWARD[edge],
                          coarseColor(ctexture, cmodel, c0 + col, r0 + row));
    });
    geometry->setVertexArray(v.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colors.get(), osg::Array::BIND_PER_VERTEX);
    addStrips(geometry.get(), m);
}

bool QuadSingle::fitsTile(const osg::HeightField* hf, const Coords::GaussKr& base, int size, int quadResol) {
    if (hf == nullptr || hf->getNumColumns() < 1 || hf->getNumRows() != hf->getNumColumns()) return false;
    const osg::Vec3& o = hf->getOrigin();
    // Negated tests, so a NaN origin also fails.
    if (!(std::fabs(o.x() - base.x) < 0.1) || !(std::fabs(o.y() - base.y) < 0.1)) return false;
    // The product is taken in long long and truncated by the division. With size 1000 and
    // quadResol 50, a fitting field has 51 columns.
    return static_cast<long long>(hf->getNumColumns()) == static_cast<long long>(size) * quadResol / 1000 + 1;
}

osg::Geode* QuadSingle::compileTerrain(osg::HeightField* hf, osg::Image* image, int quadSize, int quadResol,
                                       int /*texResol*/, const Coords::GaussKr& base) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // release() hands over a geode with no reference held. The caller must take one, as
    // addTerrainGeode does by adding it as a child.
    if (!fitsTile(hf, base, quadSize, quadResol)) return geode.release();
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geode->addDrawable(geometry.get());
    const int n = static_cast<int>(hf->getNumColumns());
    const int m = n - 1;
    const float d = static_cast<float>(quadSize) / quadResol;
    const float oz = hf->getOrigin().z();

    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    // n*n grid vertices plus 2n for each of the four edges.
    v->reserve(n * n + 4 * 2 * n);
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= m; ++j) v->push_back(osg::Vec3(base.x + i * d, base.y + j * d, oz + hf->getHeight(i, j)));
    // Returns a copy, so the curtain pushes further down may grow v while it is read.
    const auto at = [&](int i, int j) { return (*v)[i * n + j]; };
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->reserve(v->capacity());
    // Central differences, one-sided at the borders through the clamped indices: at i=0, the
    // columns 1 and 0 are used.
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= m; ++j)
            normals->push_back(normalOf(at(std::min(i + 1, m), j), at(std::max(i - 1, 0), j), at(i, std::min(j + 1, m)),
                                        at(i, std::max(j - 1, 0))));
    forEachEdgeSample(
        m, [&](int edge, int col, int row) { pushCurtain(v.get(), normals.get(), at(col, row), OUTWARD[edge]); });
    geometry->setVertexArray(v.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);

    if (imageUsable(image)) {
        geometry->setColorArray(new osg::Vec4Array(1, &WHITE), osg::Array::BIND_OVERALL);
        osg::ref_ptr<osg::Vec2Array> tc = new osg::Vec2Array;
        tc->reserve(v->size());
        for (int i = 0; i <= m; ++i)
            for (int j = 0; j <= m; ++j)
                tc->push_back(osg::Vec2(texCoord(i, m, image->s()), texCoord(j, m, image->t())));
        forEachEdgeSample(m, [&](int, int col, int row) {
            // Top and foot reuse the edge sample's coordinate, so the curtain stretches the border
            // texels down to z=0.
            const osg::Vec2 edgeTc = (*tc)[col * n + row];
            tc->push_back(edgeTc);
            tc->push_back(edgeTc);
        });
        geometry->setTexCoordArray(0, tc.get());
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
        // Clamping keeps border coordinates from wrapping to the opposite side of the image.
        texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
        texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
        // A loaded tile keeps only the texture object once the pixels are on the card.
        texture->setUnRefImageDataAfterApply(true);
        osg::StateSet* state = geometry->getOrCreateStateSet();
        state->setTextureAttribute(0, texture.get());
        state->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::ON);
    } else {
        osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
        colors->reserve(v->size());
        // Curtain feet sit at z=0, so they always get elev2color's first stop.
        for (const osg::Vec3& p : *v) colors->push_back(elev2color(p.z()));
        geometry->setColorArray(colors.get(), osg::Array::BIND_PER_VERTEX);
    }
    // Added last, once the vertex count is final.
    addStrips(geometry.get(), m);
    return geode.release();
}
