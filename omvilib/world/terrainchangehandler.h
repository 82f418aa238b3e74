#pragma once

#include <mutex>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <vector>

class Quad;

// A listener for the tiles under its bound whose fine model changed. It remembers the tiles it was
// registered with, so that it leaves exactly those even when its bound has moved since.
class TerrainChangeHandler {
public:
    // (x, y, width, height) in Gauss-Krueger metres of the area whose tiles it wants to hear from.
    virtual osg::Vec4 getTerrainBound() = 0;
    // Called on the main thread with (corner x, corner y, size, size) of the changed tile. It must not
    // add or remove listeners of that tile.
    virtual bool handle(const osg::Vec4& tile) = 0;

protected:
    TerrainChangeHandler();
    ~TerrainChangeHandler();

private:
    friend class World;
    std::mutex tilesMutex;
    std::vector<osg::ref_ptr<Quad>> registeredTiles;
};
