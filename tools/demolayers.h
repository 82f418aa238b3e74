#pragma once

#include <string>

class DemoTerrain;
struct WorldArea;

// The viewer's default start point; the demo layers gather around it.
constexpr double demoStartX = 519870, demoStartY = 80660;

// Writes one ZDL document per layer and tile into layersDir/<layer>/1000/l-X-Y.xml for every available layer:
// a village with its church, inns and place names, a flood surface and its flow vectors in the valley, and the
// weather of the tiles around the start point. Only tiles inside the area get documents.
bool writeLayers(const DemoTerrain& terrain, const WorldArea& area, const std::string& layersDir);
