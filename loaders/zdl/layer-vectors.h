#pragma once

#include <osg/Array>
#include <osg/Geode>
#include <string>

#include "layer-support.h"

// State of one "vectors" element: red segments lying on the terrain and following it.
class LayerVectorsPluginContext : public ZDLTextContext {
public:
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;  // two end points per segment

    // The segments as lines with a dot at each end point; the caller owns it.
    osg::Geode* createVectorGeode(osg::Vec3Array* vertices, ZDLLoaderContext* lb);
};

// Sets of line segments drawn on the terrain.
class LayerVectorsPlugin : public ZDLLoaderPlugin {
public:
    LayerVectorsPlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerVectorsPluginContext; }

private:
    static void endElement(void* userData, const xmlChar* name);
};
