#pragma once

#include <osg/Image>
#include <osg/ref_ptr>
#include <string>
#include <vector>

class DemoTerrain;
class HeightRaster;

// The square of tiles a demo world covers: lower-left corner and tiles per side, 1000 m each.
struct WorldArea {
    int x0, y0, tiles;
    static constexpr int tileSize = 1000;
    int size() const { return tiles * tileSize; }
};

// Writes an image through the scene library's plug-ins (chosen by the extension); false and a message on failure.
bool writeImage(const osg::Image& image, const std::string& path);

// The texture tiles of every resolution: dir/<resol>/t-1000-<resol>-X-Y.jpg. Texel (c, r) shows the point that
// the tile geometry maps it to: its edges fall between the first and second and the last but one and last texel.
bool writeTextureTiles(const DemoTerrain& terrain, const HeightRaster& raster, const WorldArea& area,
                       const std::vector<int>& resolutions, const std::string& dir);

// The coarse ".qcol" texture with one opaque texel per node of the coarse model (spacing in metres).
bool writeCoarseTexture(const DemoTerrain& terrain, const HeightRaster& raster, const WorldArea& area, int spacing,
                        const std::string& path);

// "smoke.rgb" and the roof and wall images of buildings.
bool writeResourceImages(const std::string& dir);

// A plastered wall, also used as the texture of the demo model.
osg::ref_ptr<osg::Image> plasterImage();
