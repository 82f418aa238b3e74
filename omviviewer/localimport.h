#pragma once

#include <osg/Node>
#include <osg/ref_ptr>
#include <string>
#include <vector>

class JobProgress;
class LocalScene;
class World;

// How a file of the user's is imported, chosen by the last four characters of its name, ignoring case.
enum class LocalFileKind {
    None,       // a name of four characters or fewer: nothing is imported
    Shapefile,  // ".shp": the scene library's reader, lifted onto the terrain
    Kml,        // ".kml": the KML loader over the scene's world
    Grid,       // ".grd": a Surfer 6 grid as a transparent surface
    Model,      // anything else, through the reader allow-list (the files a model names only from beside it)
};

LocalFileKind localFileKind(const std::string& fileName);

// Colour and opacity of imported and flood grids: water depths draped on the terrain show lighter.
constexpr float gridBlue = 0.75f;
constexpr float relativeGridAlpha = 0.2f;
constexpr float absoluteGridAlpha = 0.3f;
// Water this deep (metres) is drawn opaque.
constexpr float gridOpaqueDepth = 5.0f;

// A grid whose simple name begins with r or R holds depths above the terrain.
bool isRelativeGridName(const std::string& fileName);

// What reading a file of the user's gave: the node, or why there is none; and the status texts to show.
struct LocalFileRead {
    osg::ref_ptr<osg::Node> node;
    std::string problem;
    std::vector<std::string> statuses;
};

// Reads a file of the user's (path in UTF-8) and builds what it holds over the world; reports to progress and stops
// early when it is cancelled (a grid at its next chunk of bytes or block of its surface). Any thread.
LocalFileRead readLocalFile(const std::string& path, World* world, JobProgress& progress);

// Adds what was read to the scene's local group and shows the outcome in the status line. The node added, or null:
// a file that cannot be read, or whose KML places nothing in the world, adds nothing and logs a Warning (with the
// cause where it is known). A shapefile without its attribute table is imported, with a Warning and a status text.
// GUI thread.
osg::ref_ptr<osg::Node> finishLocalImport(const std::string& path, LocalFileRead& read, LocalScene& scene);
