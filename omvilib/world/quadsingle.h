#pragma once

#include <array>
#include <cfloat>
#include <osg/Group>
#include <osg/Vec4>
#include <string>

#include "omvilib/base/coords.h"
#include "omvilib/world/terrainsamples.h"

namespace osg {
class Geode;
class HeightField;
class Image;
}  // namespace osg

// The terrain geometry of one tile: a grid of quad strips with curtains down to height 0, in absolute
// Gauss-Krueger coordinates. Immutable once built; its bounds are computed at construction, so queries
// from another thread only read it.
class QuadSingle : public osg::Group {
public:
    static const std::string terrainDescription;
    static const std::string& getTerrainGeodeDescription() { return terrainDescription; }

    // Coarse model cut from the world's coarse field; a flat quad when cmodel is null.
    QuadSingle(const Coords::GaussKr& base, int quadSize, const osg::HeightField* cmodel, const osg::Image* ctexture);
    // Fine model from the tile's own height field (which must fit the tile, see fitsTile) and texture.
    QuadSingle(const Coords::GaussKr& base, int size, int quadResol, int texResol, osg::HeightField* heightField,
               osg::Image* image);

    // Whether a height field can become the fine model of a tile: at least one column, as many rows as
    // columns, size * quadResol / 1000 + 1 of them, origin within 0.1 m of the corner.
    static bool fitsTile(const osg::HeightField* heightField, const Coords::GaussKr& base, int size, int quadResol);
    // The fine geometry; an empty geode for a height field that does not fit the tile.
    static osg::Geode* compileTerrain(osg::HeightField* heightField, osg::Image* image, int quadSize, int quadResol,
                                      int texResol, const Coords::GaussKr& base);

    // The lowest height along the west, east, south or north edge (0 to 3) of a fine model, which terrain drawn
    // beside it must reach down to. FLT_MAX for a coarse or flat model, and for an edge without a height.
    float getEdgeLow(int edge) const { return edgeLows[edge]; }

    int getQuadResolution() const { return quadResol; }
    int getTextureResolution() const { return texResol; }
    int getSize() const { return size; }
    const Coords::GaussKr& getBase() const { return base; }
    float getDx() const { return dx; }
    // The heights a fine model draws; null for a coarse or flat model and for a height field that does not fit the
    // tile. Any thread.
    const TerrainSamples* getSamples() const { return samples.get(); }

protected:
    ~QuadSingle() override = default;

private:
    void buildCoarse(int quadSize, const osg::HeightField* cmodel, const osg::Image* ctexture);
    void buildFlat(int quadSize);
    osg::Geode* addTerrainGeode(osg::Geode* geode);
    // Builds the intersection index and the bounds, so that later queries from any thread only read.
    void finish();

    Coords::GaussKr base;
    int quadResol = 0;
    int texResol = 0;
    int size = 0;
    float dx = 0;
    std::array<float, 4> edgeLows{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    osg::ref_ptr<const TerrainSamples> samples;
};

// Colour of an elevation in metres, jittered within its band by rand(); water blue for NaN.
osg::Vec4 elev2color(double elev);
