#include "localimport.h"

#include <strings.h>

#include <osg/Shape>
#include <osgDB/FileNameUtils>

#include "loaders/kml/kmlloader.h"
#include "localscene.h"
#include "omvilib/osgutils.h"
#include "omvilib/outsidedecode.h"
#include "omvilib/readerallowlist.h"
#include "omvilib/relativealtitudegroup.h"
#include "omvilib/xputils.h"

namespace {

constexpr size_t extensionLength = 4;
osg::ref_ptr<osg::Node> importShapefile(const std::string& path, LocalScene& scene) {
    logMessage(LOG_INFO, "Importing SHP file.");
    osg::ref_ptr<osg::Node> shapes = decodeOutsideShapes(path);
    // The reader answers a damaged file with an empty group.
    if (!shapes || !shapes->getBound().valid()) return nullptr;
    logMessage(LOG_INFO, "Successfully imported SHP.");
    // The reader draws the shapes without their attribute table and tells only the console.
    const std::string base = osgDB::getNameLessExtension(path);
    if (!xpIsFile(base + ".dbf") && !xpIsFile(base + ".DBF")) {
        const std::string table = osgDB::getSimpleFileName(base) + ".dbf";
        logMessage(LOG_WARNING, "Shapefile %s has no attribute table %s beside it", path.c_str(), table.c_str());
        scene.showStatus(osgDB::getSimpleFileName(path) + " has no attribute table " + table + " beside it");
    }
    const osg::Vec3 centre = shapes->getBound().center();
    osg::ref_ptr<RelativeAltitudeGroup> group =
        new RelativeAltitudeGroup(osg::Vec2f(centre.x(), centre.y()), 0, scene.getWorld());
    group->addChild(shapes.get());
    return group;
}

// A file whose coordinates all lie far outside the world shows nothing there and is refused; one that lies partly
// outside is imported with what lies inside, and the status line says how much was left out.
osg::ref_ptr<osg::Node> importKml(const std::string& path, LocalScene& scene, std::string& problem) {
    logMessage(LOG_INFO, "Importing KML file.");
    KMLLoader loader;
    loader.setWorldReference(scene.getWorld());
    osg::ref_ptr<osg::Group> group = loader.readFile(path.c_str());
    if (!group) return nullptr;
    const size_t placed = loader.getPlacedCoordinates(), outside = loader.getFarCoordinates();
    if (placed == 0) {
        problem = outside > 0 ? "it lies outside the world" : "it holds no coordinates";
        return nullptr;
    }
    logMessage(LOG_INFO, "Successfully imported KML.");
    if (outside > 0)
        scene.showStatus(std::to_string(outside) + " of " + std::to_string(placed + outside) + " coordinates of " +
                         osgDB::getSimpleFileName(path) + " lie outside the world");
    return group;
}

osg::ref_ptr<osg::Node> importGrid(const std::string& path, LocalScene& scene) {
    logMessage(LOG_INFO, "Importing GRD file.");
    osg::ref_ptr<osg::HeightField> grid = readAllowedHeightFieldFile(path);
    if (!grid) return nullptr;
    const bool relative = isRelativeGridName(osgDB::getSimpleFileName(path));
    const osg::Vec4 colour(0, 0, gridBlue, relative ? relativeGridAlpha : absoluteGridAlpha);
    osg::ref_ptr<osg::Node> surface(
        osgCreateTransparentSurface(grid.get(), relative, colour, gridOpaqueDepth, scene.getWorld()));
    if (surface) logMessage(LOG_INFO, "Successfully imported GRD.");
    return surface;
}

osg::ref_ptr<osg::Node> importModel(const std::string& path) {
    logMessage(LOG_INFO, "Importing other file.");
    osg::ref_ptr<osg::Node> model = decodeOutsideModel(path);
    if (model) logMessage(LOG_INFO, "Successfully imported.");
    return model;
}

}  // namespace

LocalFileKind localFileKind(const std::string& fileName) {
    if (fileName.size() <= extensionLength) return LocalFileKind::None;
    const char* extension = fileName.c_str() + fileName.size() - extensionLength;
    if (strcasecmp(extension, ".shp") == 0) return LocalFileKind::Shapefile;
    if (strcasecmp(extension, ".kml") == 0) return LocalFileKind::Kml;
    if (strcasecmp(extension, ".grd") == 0) return LocalFileKind::Grid;
    return LocalFileKind::Model;
}

// Only the ASCII letter counts: the first byte of a longer UTF-8 character is never r.
bool isRelativeGridName(const std::string& fileName) {
    return !fileName.empty() && (fileName[0] == 'r' || fileName[0] == 'R');
}

osg::ref_ptr<osg::Node> importLocalFile(const std::string& path, LocalScene& scene) {
    const std::string name = osgDB::getSimpleFileName(path);
    osg::ref_ptr<osg::Node> node;
    std::string problem;
    switch (localFileKind(name)) {
        case LocalFileKind::None:
            return nullptr;
        case LocalFileKind::Shapefile:
            node = importShapefile(path, scene);
            break;
        case LocalFileKind::Kml:
            node = importKml(path, scene, problem);
            break;
        case LocalFileKind::Grid:
            node = importGrid(path, scene);
            break;
        case LocalFileKind::Model:
            node = importModel(path);
            break;
    }
    if (!node) {
        const std::string why = problem.empty() ? "" : ": " + problem;
        logMessage(LOG_WARNING, "Cannot import %s%s", path.c_str(), why.c_str());
        scene.showStatus("Cannot import " + name + why);
        return nullptr;
    }
    scene.addNode(node.get());
    return node;
}
