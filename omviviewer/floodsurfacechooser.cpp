#include "floodsurfacechooser.h"

#include <osgDB/Registry>

#include "localimport.h"
#include "localscene.h"
#include "omvilib/omviconfig.h"
#include "omvilib/osgutils.h"
#include "omvilib/outsidedecode.h"
#include "omvilib/readerallowlist.h"
#include "omvilib/watersurfacegeometry.h"
#include "omvilib/xputils.h"

namespace {

// An absolute surface is read once through the reader allow-list (it may name textures, which are taken only from
// beside it) and then taken from the scene library's object cache.
osg::ref_ptr<osg::Node> readCachedSurface(const std::string& path) {
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (osg::ref_ptr<osg::Object> cached = registry->getRefFromObjectCache(path))
        return dynamic_cast<osg::Node*>(cached.get());
    osg::ref_ptr<osg::Node> surface = decodeOutsideModel(path);
    if (surface) registry->addEntryToObjectCache(path, surface.get());
    return surface;
}

}  // namespace

FloodSurfaceChooser::FloodSurfaceChooser(LocalScene& scene) : scene(scene) {}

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
    // Before the start-up hands the world over there is nothing to show a surface on.
    if (!scene.getWorld()) {
        logMessage(LOG_DEBUG2, "Could not bountain World Instance");
        return;
    }
    if (current) {
        scene.removeNode(current.get());
        current = nullptr;
    }
    if (!section || range < 0) return;
    const std::string path =
        floodSurfacePath(OmviConfig::getInstance()->getFloodPath(), section->name, section->ranges[range], relative);
    logMessage(LOG_DEBUG2, "NewFile: %s\t", path.c_str());
    const std::string what = std::string(section->name) + " " + section->ranges[range];
    // Sections without data are common: they show nothing and are not worth a line in the log, only the status.
    if (!xpIsFile(path)) {
        scene.showStatus("No flood data for " + what);
        return;
    }
    current = readSurface(path);
    logMessage(LOG_DEBUG2, current ? "Successfully imported IVE." : "Reading IVE failed.");
    if (!current) {
        logMessage(LOG_WARNING, "Cannot read the flood data %s", path.c_str());
        scene.showStatus("Cannot read the flood data for " + what);
        return;
    }
    scene.addNode(current.get());
    if (fly) scene.flyAbove(*current, what, 0, flightSeconds);
}

osg::ref_ptr<osg::Node> FloodSurfaceChooser::readSurface(const std::string& path) const {
    if (!relative) {
        // The cached model stays as read; the copy shown is drawn just above the terrain's models.
        osg::ref_ptr<osg::Node> surface = readCachedSurface(path);
        return surface ? waterSurfaceCopy(*surface, scene.getWorld()) : nullptr;
    }
    osg::ref_ptr<osg::HeightField> depths = readAllowedHeightFieldFile(path);
    if (!depths) return nullptr;
    return osgCreateTransparentSurface(depths.get(), true, osg::Vec4(0, 0, gridBlue, relativeGridAlpha),
                                       gridOpaqueDepth, scene.getWorld());
}
