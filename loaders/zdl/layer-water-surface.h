#pragma once

#include <osg/Geode>
#include <osg/Shape>
#include <string>

#include "layer-support.h"
#include "omvilib/base/coords.h"
#include "omvilib/scene/watersurfacegeometry.h"

// State of one "surface" element: a water surface over a regular grid of water heights.
class LayerWaterSurfacePluginContext : public ZDLTextContext {
public:
    enum GridField { GRID_STEP = 1, GRID_LL = 2, GRID_UR = 4, GRID_ALL = 7 };

    float dx = zdlNotSet;
    float dy = zdlNotSet;
    Coords::GaussKr ll{zdlNotSet, zdlNotSet};
    Coords::GaussKr ur{zdlNotSet, zdlNotSet};
    osg::ref_ptr<osg::HeightField> hf;  // made once step, ll and ur are all known
    int hfData = 0;                     // the GridField values given so far
    bool refused = false;               // the grid those gave is unusable

    // Makes the grid when its three fields are known; refuses (with a warning) a grid of no sensible size, one far
    // outside the world, or one past the document's bound on water points.
    void makeGrid(ZDLLoaderContext* ctx);
    // Stores the water height h of the grid cell that holds (x, y); points outside the grid are ignored.
    void setPoint(double x, double y, float h);

    // The translucent blue surface; the caller owns it.
    osg::Geode* createSurfaceGeode(osg::HeightField* hf, ZDLLoaderContext* lb);
    // The vertex of one grid point, a hole filled from its neighbours.
    static osg::Vec3 getVec3FromHeightField(const osg::HeightField* hf, int col, int row);
};

// Water surfaces, such as the water level of a flood simulation.
class LayerWaterSurfacePlugin : public ZDLLoaderPlugin {
public:
    LayerWaterSurfacePlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerWaterSurfacePluginContext; }

private:
    static void endElement(void* userData, const xmlChar* name);
};
