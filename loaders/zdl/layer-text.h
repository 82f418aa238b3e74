#pragma once

#include <osg/Geode>
#include <string>

#include "layer-support.h"

// State of one "namedlocation" element: a place name.
class LayerTextPluginContext : public ZDLTextContext {
public:
    float x = zdlNotSet;
    float y = zdlNotSet;
    std::string text;

    // A screen-aligned label 100 m above the terrain at (x, y), following it; the caller owns it.
    osg::Node* createNamedLocGeode(const std::string& name, float x, float y, ZDLLoaderContext* lb);
};

// Place names shown as labels.
class LayerTextPlugin : public ZDLLoaderPlugin {
public:
    LayerTextPlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerTextPluginContext; }

private:
    static void endElement(void* userData, const xmlChar* name);
};
