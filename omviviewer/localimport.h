#pragma once

#include <osg/Node>
#include <osg/ref_ptr>
#include <string>

class LocalScene;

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

// Reads a file of the user's (path and simple name in UTF-8) and adds what it holds to the scene's local group.
// The node added, or null: a file that cannot be read, or whose KML places nothing in the world, adds nothing,
// logs a Warning and shows in the status line (with the cause where it is known). A shapefile without its attribute
// table is imported, with a Warning and a status text.
// GUI thread.
osg::ref_ptr<osg::Node> importLocalFile(const std::string& path, LocalScene& scene);
