#include "floodsurfacechooser.h"

#include <osgDB/ReadFile>

#include "localimport.h"
#include "localscene.h"
#include "omvilib/omviconfig.h"
#include "omvilib/osgutils.h"
#include "omvilib/xputils.h"

FloodSurfaceChooser::FloodSurfaceChooser(LocalScene& scene) : scene(scene), cachingOptions(new osgDB::Options) {
    cachingOptions->setObjectCacheHint(osgDB::Options::CACHE_ALL);
}

const std::vector<const char*>& FloodSurfaceChooser::chooseSection(const std::string& name) {
    static const std::vector<const char*> none;
    section = findFloodSection(name);
    range = section ? 0 : -1;
    show(true);
    return section ? section->ranges : none;
}

void FloodSurfaceChooser::chooseRange(int index) {
    range = section && index >= 0 && index < static_cast<int>(section->ranges.size()) ? index : -1;
    show(false);
}

void FloodSurfaceChooser::setRelative(bool on) {
    relative = on;
    show(false);
}

void FloodSurfaceChooser::show(bool fly) {
    if (current) {
        scene.removeNode(current.get());
        current = nullptr;
    }
    if (!section || range < 0) return;
    const std::string path =
        floodSurfacePath(OmviConfig::getInstance()->getFloodPath(), section->name, section->ranges[range], relative);
    logMessage(LOG_DEBUG2, "NewFile: %s\t", path.c_str());
    current = readSurface(path);
    logMessage(LOG_DEBUG2, current ? "Successfully imported IVE." : "Reading IVE failed.");
    if (!current) return;
    scene.addNode(current.get());
    if (fly) scene.flyTo(current->getBound().center(), flightSeconds);
}

osg::ref_ptr<osg::Node> FloodSurfaceChooser::readSurface(const std::string& path) const {
    // Sections without data are common: they show nothing and are not worth a line in the log.
    if (!xpIsFile(path)) return nullptr;
    if (!relative) return osgDB::readRefNodeFile(path, cachingOptions.get());
    osg::ref_ptr<osg::HeightField> depths = osgDB::readRefHeightFieldFile(path);
    if (!depths) return nullptr;
    return osgCreateTransparentSurface(depths.get(), true, osg::Vec4(0, 0, gridBlue, relativeGridAlpha),
                                       gridOpaqueDepth, scene.getWorld());
}
