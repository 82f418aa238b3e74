#include "localimport.h"

#include <strings.h>

#include <fstream>
#include <osg/Shape>
#include <osgDB/FileNameUtils>

#include "loaders/kml/kmlloader.h"
#include "localscene.h"
#include "omvilib/base/jobprogress.h"
#include "omvilib/base/progressstreambuf.h"
#include "omvilib/base/xputils.h"
#include "omvilib/decoding/guardedread.h"
#include "omvilib/decoding/outsidedecode.h"
#include "omvilib/formats/readerwritergrd6.h"
#include "omvilib/scene/drapedshapes.h"
#include "omvilib/scene/osgutils.h"

namespace {

// What an import read off the window's thread may use of the scene: the world (whose reads any thread may make)
// and the status line, whose texts are kept and shown once the import is finished.
class ImportScene {
public:
    ImportScene(World* world, JobProgress& progress) : world(world), progress(progress) {}

    World* getWorld() const { return world; }
    JobProgress& getProgress() const { return progress; }
    void showStatus(const std::string& text) { statuses.push_back(text); }
    const std::vector<std::string>& getStatuses() const { return statuses; }

private:
    World* world;
    JobProgress& progress;
    std::vector<std::string> statuses;
};

constexpr size_t extensionLength = 4;
// What the status line says of a file that its reader could not use.
const char* const cannotOpen = "it cannot be opened";
// The part of a grid's import that reading its bytes takes; building its surface takes the rest.
constexpr double gridReadShare = 0.3;

osg::ref_ptr<osg::Node> importShapefile(const std::string& path, ImportScene& scene, std::string& problem) {
    logMessage(LOG_INFO, "Importing SHP file.");
    osg::ref_ptr<osg::Node> shapes = decodeOutsideShapes(path);
    // The reader answers a damaged file with an empty group.
    if (!shapes || !shapes->getBound().valid()) {
        problem = xpIsFile(path) ? "it holds no shapes that can be read" : cannotOpen;
        return nullptr;
    }
    logMessage(LOG_INFO, "Successfully imported SHP.");
    // The reader draws the shapes without their attribute table and tells only the console.
    const std::string base = osgDB::getNameLessExtension(path);
    if (!xpIsFile(base + ".dbf") && !xpIsFile(base + ".DBF")) {
        const std::string table = osgDB::getSimpleFileName(base) + ".dbf";
        logMessage(LOG_WARNING, "Shapefile %s has no attribute table %s beside it", path.c_str(), table.c_str());
        scene.showStatus(osgDB::getSimpleFileName(path) + " has no attribute table " + table + " beside it");
    }
    return drapeShapes(*shapes, scene.getWorld(), path);
}

// A file whose coordinates all lie far outside the world shows nothing there and is refused; one that lies partly
// outside is imported with what lies inside, and the status line says how much was left out.
osg::ref_ptr<osg::Node> importKml(const std::string& path, ImportScene& scene, std::string& problem) {
    logMessage(LOG_INFO, "Importing KML file.");
    KMLLoader loader;
    loader.setWorldReference(scene.getWorld());
    osg::ref_ptr<osg::Group> group = loader.readFile(path.c_str());
    if (!group) {
        problem = loader.getError();
        return nullptr;
    }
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

// Decoded here rather than through the scene library's registry, which keeps the decoder's reason to itself.
osg::ref_ptr<osg::Node> importGrid(const std::string& path, ImportScene& scene, std::string& problem) {
    logMessage(LOG_INFO, "Importing GRD file.");
    std::filebuf file;
    // Not a pipe or a device, whose reads may never end.
    if (!xpIsFile(path) || !file.open(path, std::ios::in | std::ios::binary)) {
        problem = cannotOpen;
        return nullptr;
    }
    JobProgress& progress = scene.getProgress();
    progress.setStage(0, gridReadShare);
    const std::streamoff size = file.pubseekoff(0, std::ios::end);
    file.pubseekpos(0);
    ProgressStreamBuf counted(file, size, progress);
    std::istream in(&counted);
    osg::ref_ptr<osg::HeightField> grid;
    const Grd6ReadError error = decodeGrd6HeightField(in, grid);
    if (progress.cancelled()) return nullptr;
    if (error != Grd6ReadError::None) {
        problem = grd6ReadErrorMessage(error);
        return nullptr;
    }
    progress.setStage(gridReadShare, 1);
    const bool relative = isRelativeGridName(osgDB::getSimpleFileName(path));
    const osg::Vec4 colour(0, 0, gridBlue, relative ? relativeGridAlpha : absoluteGridAlpha);
    osg::ref_ptr<osg::Node> surface(
        osgCreateTransparentSurface(std::move(grid), relative, colour, gridOpaqueDepth, scene.getWorld(), &progress));
    if (progress.cancelled()) return nullptr;
    if (!surface) {
        problem = "its grid gives no surface";
        return nullptr;
    }
    logMessage(LOG_INFO, "Successfully imported GRD.");
    return surface;
}

osg::ref_ptr<osg::Node> importModel(const std::string& path, std::string& problem) {
    logMessage(LOG_INFO, "Importing other file.");
    osg::ref_ptr<osg::Node> model = decodeOutsideModel(path);
    if (!model) {
        // The readers tell the console why; the user learns what the file is not.
        problem = xpIsFile(path) ? "it is not a model that can be read" : cannotOpen;
        return nullptr;
    }
    logMessage(LOG_INFO, "Successfully imported.");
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

namespace {

osg::ref_ptr<osg::Node> importOfKind(LocalFileKind kind, const std::string& path, ImportScene& scene,
                                     std::string& problem) {
    switch (kind) {
        case LocalFileKind::None:
            break;
        case LocalFileKind::Shapefile:
            return importShapefile(path, scene, problem);
        case LocalFileKind::Kml:
            return importKml(path, scene, problem);
        case LocalFileKind::Grid:
            return importGrid(path, scene, problem);
        case LocalFileKind::Model:
            return importModel(path, problem);
    }
    return nullptr;
}

}  // namespace

LocalFileRead readLocalFile(const std::string& path, World* world, JobProgress& progress) {
    LocalFileRead read;
    const LocalFileKind kind = localFileKind(osgDB::getSimpleFileName(path));
    if (kind == LocalFileKind::None) return read;
    // A FIFO would hold the reader until something writes to it; a reader answers a missing file itself.
    if (xpPathExists(path) && !xpIsFile(path)) {
        read.problem = "it is not a regular file";
        return read;
    }
    ImportScene scene(world, progress);
    // A file may ask for more memory than there is: it is not imported, and the viewer goes on.
    read.node =
        readGuarded(path, [&]() -> osg::ref_ptr<osg::Node> { return importOfKind(kind, path, scene, read.problem); });
    read.statuses = scene.getStatuses();
    return read;
}

osg::ref_ptr<osg::Node> finishLocalImport(const std::string& path, LocalFileRead& read, LocalScene& scene) {
    const std::string name = osgDB::getSimpleFileName(path);
    if (localFileKind(name) == LocalFileKind::None) return nullptr;
    osg::ref_ptr<osg::Node> node = read.node;
    std::string problem = read.problem;
    // What lies beside the world only could not be seen or flown to.
    if (node) problem = scene.whyNotInWorld(*node);
    if (!problem.empty()) node = nullptr;
    if (!node && problem.empty()) problem = "it cannot be read";
    if (!node) {
        logMessage(LOG_WARNING, "Cannot import %s: %s", path.c_str(), problem.c_str());
        scene.showStatus("Cannot import " + name + ": " + problem);
        return nullptr;
    }
    scene.addNode(node.get());
    scene.showStatus("Imported " + name);
    for (const std::string& status : read.statuses) scene.showStatus(status);
    return node;
}
