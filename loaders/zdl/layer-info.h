#pragma once

#include <osg/PositionAttitudeTransform>
#include <string>

#include "layer-support.h"
#include "omvilib/world/pickaction.h"

// State of one "infolocation" element: a point of interest.
class LayerInfoPluginContext : public ZDLTextContext {
public:
    float x = zdlNotSet;
    float y = zdlNotSet;
    std::string name;
    std::string symbol;
    std::string url;  // read and kept; nothing uses it
    std::string info;

    // The symbol 100 m above the terrain at (x, y), following it, with its hidden information panel; the caller
    // owns it.
    osg::PositionAttitudeTransform* createInfoLocGeode(const std::string& name, float x, float y,
                                                       const std::string& symbol, const std::string& url,
                                                       const std::string& info, ZDLLoaderContext* lb);
};

// Points of interest whose panel a click shows and hides.
class LayerInfoPlugin : public ZDLLoaderPlugin {
public:
    LayerInfoPlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerInfoPluginContext; }

private:
    static void endElement(void* userData, const xmlChar* name);
};

// A left click on an information point's switch shows or hides its panel.
class InfoLocPickAction : public PickAction {
public:
    bool pick(osg::Node* picked, const osg::Vec3f& point, int button, bool doubleClick) override;
};
