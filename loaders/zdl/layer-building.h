#pragma once

#include <osg/Image>
#include <osg/NodeCallback>
#include <osg/observer_ptr>
#include <osgUtil/Tessellator>
#include <string>
#include <vector>

#include "layer-support.h"
#include "omvilib/base/coords.h"
#include "omvilib/world/pickaction.h"

// State of one "object" element: a building.
class LayerBuildingPluginContext : public ZDLTextContext {
public:
    // Longer outlines are refused: their walls alone would take memory out of proportion to a layer.
    static constexpr size_t maxOutlinePoints = 250000;

    std::vector<Coords::GaussKr> outline;
    float high = zdlNotSet;
    float low = zdlNotSet;
    std::string id;
    osg::ref_ptr<osgUtil::Tessellator> tessellator = new osgUtil::Tessellator;

    // The walls and roof over the outline, lifted onto the terrain under its first point; the caller owns it.
    osg::Node* createBuildingGeode(ZDLLoaderContext* ctx, const std::string& name,
                                   const std::vector<Coords::GaussKr>& outline, float high, float low);
    // Five points (four corners and the closing one) get a gabled roof; nothing else about the shape counts.
    static bool isRectOutline(const std::vector<Coords::GaussKr>& outline) { return outline.size() == 5; }
};

// Extrudes building footprints into walls with a roof.
class LayerBuildingPlugin : public ZDLLoaderPlugin {
public:
    LayerBuildingPlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerBuildingPluginContext; }

private:
    static void endElement(void* userData, const xmlChar* name);
};

// A right double click blows the building up; its particles show the storage's smoke image (untextured
// without one).
class BuildingPickAction : public PickAction {
public:
    explicit BuildingPickAction(osg::Image* smoke = nullptr) : smoke(smoke) {}
    bool pick(osg::Node* picked, const osg::Vec3f& intersection, int button, bool doubleClick) override;

private:
    osg::ref_ptr<osg::Image> smoke;
};

// Replaces the building by explosion effects in the next update traversal, then removes itself.
class BuildingDemolishCB : public osg::NodeCallback {
public:
    BuildingDemolishCB(osg::Node* toRemove, osg::Image* smoke) : toRemove(toRemove), smoke(smoke) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

private:
    // Not kept alive here: the building may leave the scene before the next update traversal.
    osg::observer_ptr<osg::Node> toRemove;
    osg::ref_ptr<osg::Image> smoke;
};
