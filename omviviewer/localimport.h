#pragma once

#include <cstdint>
#include <osg/Node>
#include <osg/Shape>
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

// The part of a grid's import that reading its bytes takes; building its surface takes the rest.
constexpr double gridReadShare = 0.3;

// A Surfer 6 grid (path in UTF-8), its progress told as the share of its bytes read (within the progress's current
// stage); null once the progress is cancelled, or with problem saying why it cannot be read. Any thread.
osg::ref_ptr<osg::HeightField> readGridFile(const std::string& path, JobProgress& progress, std::string& problem);

// A file's size in bytes; 0 when it cannot be told. Any thread.
int64_t fileBytes(const std::string& path);

// What reading a file of the user's gave: the node, or why there is none; and the status texts to show.
struct LocalFileRead {
    osg::ref_ptr<osg::Node> node;
    std::string problem;
    std::vector<std::string> statuses;
};

// Reads a file of the user's (path in UTF-8) and builds what it holds over the world; reports to progress (the share
// of the file read, then of the surface built) and stops early when it is cancelled: a KML file at its next element
// or run of coordinates, a grid at its next chunk of bytes or row of its surface, a shapefile or model decoded by a
// helper at once (the helper is stopped). Any thread.
LocalFileRead readLocalFile(const std::string& path, World* world, JobProgress& progress);

// Adds what was read to the scene's local group and shows the outcome in the status line, and the same outcome in
// the log: "Info : Successfully imported ..." or "Warning : Cannot import <path>: <why>". The node added, or null:
// a file that cannot be read, or whose KML places nothing in the world, adds nothing (with the cause where it is
// known). A shapefile without its attribute table is imported, with a Warning and a status text. GUI thread.
osg::ref_ptr<osg::Node> finishLocalImport(const std::string& path, LocalFileRead& read, LocalScene& scene);
