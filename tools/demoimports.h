#pragma once

#include <string>

// The folder of files for importing by hand in a demo storage.
constexpr const char* demoImportDir = "import";

// Writes into dir, around the viewer's default start point: "demo.kml" (a placemark, a line and an extruded
// polygon), the shapefile "ceste.shp" (two roads, with "ceste.shx" and "ceste.dbf") from our own writer, and the
// Surfer 6 grid "ribnik.grd" (a pond's water depths; its name begins with r, so it is draped on the terrain).
bool writeImportFiles(const std::string& dir);
