#pragma once

#include <osg/Node>
#include <osg/Vec2>
#include <string>
#include <vector>

#include "layer-support.h"

// State of one "vectors" element: red segments lying on the terrain and following it.
class LayerVectorsPluginContext : public ZDLTextContext {
public:
    std::vector<osg::Vec2> ends;  // two per segment

    // The segments as one draped node of unlit lines with a dot at each segment's end; the caller owns it. Without
    // a world nothing lies on a terrain, so the node draws nothing.
    osg::Node* createVectorNode(ZDLLoaderContext* lb) const;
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
