#pragma once

#include <string>

class DemoTerrain;
struct WorldArea;

// The flood-surface folder's name in a demo storage.
constexpr const char* demoFloodDir = "flood";

// Writes the flood grids of two sections of the valley, two flow ranges each, under
// floodDir/<section>/<range>/: rel.grd (water depths above the terrain) and abs.grd (the water level), which
// tools/demoworld.cmake turns into abs.ive with the grid conversion tool. Sections outside the area are left out.
bool writeFloodGrids(const DemoTerrain& terrain, const WorldArea& area, const std::string& floodDir);
