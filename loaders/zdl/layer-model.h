#pragma once

#include <osg/Node>
#include <string>
#include <vector>

#include "layer-support.h"

// State of one "model" element: a 3D model from the storage.
class LayerModelPluginContext : public ZDLTextContext {
public:
    float x = zdlNotSet;
    float y = zdlNotSet;
    std::string name;
    std::string model;
    std::vector<std::string> textures;

    // The storage's model, scaled down, 10 m above the terrain at (x, y) and following it; null when the storage
    // has no such model. The caller owns it.
    osg::Node* createModelGeode(const std::string& name, float x, float y, const std::string& model,
                                const std::vector<std::string>& textures, ZDLLoaderContext* lb);
};

// Models from the storage placed on the terrain.
class LayerModelPlugin : public ZDLLoaderPlugin {
public:
    LayerModelPlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerModelPluginContext; }

private:
    static void endElement(void* userData, const xmlChar* name);
};
