#pragma once

#include <map>
#include <osg/Shape>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <utility>

class World;
class WorldStorage;

// The heights the storage holds for the tiles under a plan area, at the finest height resolution of the world's
// current detail-level set: the terrain as it is, whatever model a tile happens to show. Read on the thread that
// builds a layer.
class StoredTerrain {
public:
    // At most this many tiles are read for one area; the others count as having no stored heights.
    static constexpr int maxTiles = 64;

    // The area is (x, y, width, height).
    StoredTerrain(const World* world, WorldStorage* storage, const osg::Vec4& area);

    // Interpolated between the tile's samples; NaN where no tile of the area has stored heights.
    float heightAt(float x, float y) const;

private:
    const World* world;
    int resolution = 0;
    // By tile index (u, v); tiles whose heights could not be read are absent.
    std::map<std::pair<int, int>, osg::ref_ptr<osg::HeightField>> tiles;
};
