/*
 * Builds the demo's XML layers: houses along a village street, inns and a church model, place
 * names, a flood surface with flow arrows, and tile weather. Each add function formats its objects
 * as XML text and hands them to a LayerDocuments, which sorts them into 1000 m tiles by the
 * object's anchor point and drops those outside the WorldArea. writeLayers then writes each
 * layer's tiles under the folder named for that layer. Positions follow DemoTerrain's valley axis
 * through streetY and besideStreet, and a fixed Mersenne Twister seed gives the same house layout
 * on every run.
 */
#include "demolayers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <osgDB/FileUtils>
#include <random>
#include <utility>
#include <vector>

#include "demoimages.h"
#include "demomodels.h"
#include "demoterrain.h"

namespace {

constexpr uint32_t layoutSeed = 4242;
// The village street runs along the valley, this far north of the stream.
constexpr double streetOffset = 170;
constexpr double streetStartX = 519250, streetEndX = 520450;
constexpr double housePitch = 30;
constexpr double houseSetback = 17;
// The flood area: a stretch of the valley west of the start point, 10 m grid, water 1.5 m above the floor.
constexpr double floodX0 = 519300, floodLength = 600, floodHalfWidth = 150, floodStep = 10, floodDepth = 1.5;
constexpr double flowSpacing = 40, flowLength = 15;
constexpr double labelSearchStep = 50;

// Two decimals, used for every coordinate and height in the documents.
std::string number(double v) {
    char text[64];
    snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string point(double x, double y) { return number(x) + "," + number(y); }

// Only element text goes through this; replacing &, < and > keeps names such as "Vinska klet &
// pivnica" and info such as "<po dogovoru>" well-formed.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + escaped(text) + "</" + name + ">";
}

// The objects of one layer, gathered per tile and written as one document each.
class LayerDocuments {
public:
    // Keeps a reference, so the WorldArea must outlive this object.
    explicit LayerDocuments(const WorldArea& a) : area(a) {}

    void add(double x, double y, const std::string& object) {
        // floor keeps negative coordinates in the tile below, where a plain cast would round
        // towards zero.
        const int u = static_cast<int>(std::floor(x / WorldArea::tileSize));
        const int v = static_cast<int>(std::floor(y / WorldArea::tileSize));
        // An object is kept only if its tile's lower-left corner lies inside the area, e.g. x
        // 520130 gives tile 520, kept when 520000 is at least x0 and below x0 + size.
        if (u * WorldArea::tileSize < area.x0 || v * WorldArea::tileSize < area.y0 ||
            u * WorldArea::tileSize >= area.x0 + area.size() || v * WorldArea::tileSize >= area.y0 + area.size())
            return;
        // Objects of one tile are appended in the order they were added.
        tiles[{u, v}] += "  " + object + "\n";
    }

    bool write(const std::string& dir) const {
        const std::string tileDir = dir + "/" + std::to_string(WorldArea::tileSize);
        // The folder is created only when there is something to write; an empty layer writes no
        // files and still succeeds.
        if (!tiles.empty() && !osgDB::makeDirectory(tileDir)) {
            fprintf(stderr, "Cannot create directory %s\n", tileDir.c_str());
            return false;
        }
        for (const auto& [tile, objects] : tiles) {
            // Files are named by the tile's lower-left corner in metres, e.g. tile (520, 80) gives
            // 1000/l-520000-80000.xml.
            const std::string path = tileDir + "/l-" + std::to_string(tile.first * WorldArea::tileSize) + "-" +
                                     std::to_string(tile.second * WorldArea::tileSize) + ".xml";
            const std::string text =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n" + objects + "</objects>\n";
            FILE* f = fopen(path.c_str(), "w");
            bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
            if (f) ok = fclose(f) == 0 && ok;
            if (!ok) {
                fprintf(stderr, "Cannot write %s\n", path.c_str());
                return false;
            }
        }
        return true;
    }

private:
    const WorldArea& area;
    // Ordered by tile, so the files are written in a fixed order.
    std::map<std::pair<int, int>, std::string> tiles;
};

struct Placement {
    double x, y, angle;  // a point beside the street and the street's direction there
};

double streetY(const DemoTerrain& terrain, double x) { return terrain.valleyAxisY(x) + streetOffset; }

Placement besideStreet(const DemoTerrain& terrain, double x, double side) {
    // The street's direction comes from a central difference over 2 m of x.
    const double dy = streetY(terrain, x + 1) - streetY(terrain, x - 1);
    const double angle = std::atan2(dy, 2.0);
    // Rotating (0, side) by the angle moves the point side metres square to the street; a negative
    // side puts it on the south side.
    return {x - std::sin(angle) * side, streetY(terrain, x) + std::cos(angle) * side, angle};
}

// Footprint corners of a house turned by the street's angle: a rectangle, or an L when ell is set.
std::vector<std::pair<double, double>> footprint(const Placement& p, double w, double d, bool ell) {
    std::vector<std::pair<double, double>> local;
    if (ell) {
        // The L leaves out the quarter with positive local x and y; the corners run around the
        // outline and are not closed here.
        local = {{-w / 2, -d / 2}, {w / 2, -d / 2}, {w / 2, 0}, {0, 0}, {0, d / 2}, {-w / 2, d / 2}};
    } else {
        local = {{-w / 2, -d / 2}, {w / 2, -d / 2}, {w / 2, d / 2}, {-w / 2, d / 2}};
    }
    std::vector<std::pair<double, double>> out;
    const double c = std::cos(p.angle), s = std::sin(p.angle);
    for (const auto& [lx, ly] : local) out.push_back({p.x + lx * c - ly * s, p.y + lx * s + ly * c});
    return out;
}

void addBuildings(const DemoTerrain& terrain, LayerDocuments& docs) {
    std::mt19937 rng(layoutSeed);
    // mt19937 yields 32-bit values, so dividing by 2^32 gives a number in [0, 1).
    auto uniform = [&rng] { return rng() * (1.0 / 4294967296.0); };
    int count = 0;
    // x steps 30 m from 519250 to 520450, 41 positions, with a house on each side: 82 in all.
    for (double x = streetStartX; x <= streetEndX; x += housePitch) {
        for (double side : {-houseSetback, houseSetback}) {
            ++count;
            // The draws happen in a fixed order (width, depth, storey, then a ±4 m shift along the
            // street); reordering them changes every later house.
            const double w = 8 + 4 * uniform(), d = 9 + 5 * uniform(), storey = 6 + 5 * uniform();
            const Placement p = besideStreet(terrain, x + 8 * (uniform() - 0.5), side);
            // Most houses are closed rectangles (gabled roofs); some are L-shaped or open (flat roofs).
            const bool ell = count % 5 == 0;
            // count 35 is both L-shaped and open.
            const bool open = count % 7 == 0;
            auto corners = footprint(p, w, d, ell);
            // Closed outlines repeat the first corner; open ones do not.
            if (!open) corners.push_back(corners.front());
            // The base height is taken at the first corner, and that corner also picks the tile.
            const double ground = terrain.height(corners.front().first, corners.front().second);
            std::string object = "<object>" + element("id", "mali-graben-" + std::to_string(count)) +
                                 element("high", number(ground + storey)) + element("low", number(ground));
            for (const auto& [cx, cy] : corners) object += element("point", point(cx, cy));
            docs.add(corners.front().first, corners.front().second, object + "</object>");
        }
    }
}

void addVillageSights(const DemoTerrain& terrain, LayerDocuments& inns, LayerDocuments& models) {
    const struct {
        const char* name;
        double x;
        const char* symbol;
        const char* info;
    } places[] = {
        {"Gostilna Pri mostu", 519520, demomodels::infoSign,
         "Gostilna Pri mostu;;Domača kuhinja, vrt ob potoku;;Odprto 10:00-22:00"},
        {"Okrepčevalnica Graben", 520130, demomodels::infoSign, "Okrepčevalnica Graben;;Malice in sladice"},
        {"Vinska klet & pivnica", 520380, "", "Vinska klet;;Pokušina vin <po dogovoru>"},
    };
    for (const auto& p : places) {
        // Inns stand 42 m north of the street.
        const Placement at = besideStreet(terrain, p.x, houseSetback + 25);
        std::string object = "<infolocation>" + element("name", p.name) + element("url", "http://localhost/") +
                             element("info", p.info) + element("location", point(at.x, at.y));
        // An empty symbol leaves the element out, as for the third place.
        if (*p.symbol) object += element("symbol", p.symbol);
        inns.add(at.x, at.y, object + "</infolocation>");
    }
    // The church stands 47 m south of the street.
    const Placement church = besideStreet(terrain, 519820, -houseSetback - 30);
    models.add(church.x, church.y,
               "<model>" + element("name", "cerkev") + element("object", demomodels::church) +
                   element("texture", demomodels::churchTexture) + element("location", point(church.x, church.y)) +
                   "</model>");
}

// Place names on the highest point of every other tile around the start point.
void addPlaceNames(const DemoTerrain& terrain, LayerDocuments& docs) {
    static const char* const names[] = {"Črni vrh",   "Šmarna gora", "Zgornja Gora", "Kozji hrbet", "Lisec",
                                        "Žabji hrib", "Ostri vrh",   "Bela peč",     "Pleše"};
    const int u0 = static_cast<int>(demoStartX / WorldArea::tileSize);
    const int v0 = static_cast<int>(demoStartY / WorldArea::tileSize);
    int k = 0;
    // du and dv take -2, 0 and 2, giving nine tiles, one for each name in order.
    for (int du = -2; du <= 2; du += 2) {
        for (int dv = -2; dv <= 2; dv += 2) {
            const double x0 = (u0 + du) * WorldArea::tileSize, y0 = (v0 + dv) * WorldArea::tileSize;
            double bestX = x0, bestY = y0, best = -1e9;
            // Samples the tile's interior on a 50 m grid (50..950 m, 19 x 19 points) and keeps the
            // highest; tiles outside the area are dropped by add.
            for (double x = x0 + labelSearchStep; x < x0 + WorldArea::tileSize; x += labelSearchStep) {
                for (double y = y0 + labelSearchStep; y < y0 + WorldArea::tileSize; y += labelSearchStep) {
                    const double h = terrain.height(x, y);
                    if (h > best) best = h, bestX = x, bestY = y;
                }
            }
            docs.add(bestX, bestY,
                     "<namedlocation>" + element("name", names[k++]) + element("location", point(bestX, bestY)) +
                         "</namedlocation>");
        }
    }
    const double villageX = (streetStartX + streetEndX) / 2;
    // The village name sits 60 m north of the street at its middle, x 519850.
    docs.add(villageX, streetY(terrain, villageX) + 60,
             "<namedlocation>" + element("name", "Mali Graben") +
                 element("location", point(villageX, streetY(terrain, villageX) + 60)) + "</namedlocation>");
}

// Water of a flood along the valley: one surface over a 10 m grid, and flow arrows where the water stands.
void addFlood(const DemoTerrain& terrain, LayerDocuments& surfaces, LayerDocuments& vectors) {
    const double axisY = terrain.valleyAxisY(floodX0 + floodLength / 2);
    // The box is centred on the valley axis at the stretch's midpoint, its south edge snapped down
    // to the 10 m grid; 600 x 300 m gives 61 x 31 = 1891 points.
    const double llx = floodX0, lly = std::floor((axisY - floodHalfWidth) / floodStep) * floodStep;
    const double urx = llx + floodLength, ury = lly + 2 * floodHalfWidth;
    std::string surface = "<surface>" + element("step", point(floodStep, floodStep)) + element("ll", point(llx, lly)) +
                          element("ur", point(urx, ury));
    for (double x = llx; x <= urx; x += floodStep) {
        // The level depends only on x, so the water is flat across the valley.
        const double level = terrain.valleyFloor(x) + floodDepth;
        for (double y = lly; y <= ury; y += floodStep)
            surface += "\n    " + element("point", point(x, y) + "," + number(level));
    }
    // The whole surface is anchored at its lower-left corner, so it lands in that corner's tile
    // even where it reaches into others.
    surfaces.add(llx, lly, surface + "\n  </surface>");

    std::string flow = "<vectors>";
    // The x + 15 m bound keeps each arrow's end inside the surface's x range.
    for (double x = llx; x + flowLength <= urx; x += flowSpacing) {
        const double level = terrain.valleyFloor(x) + floodDepth;
        const double angle = std::atan2(terrain.valleyAxisY(x + 1) - terrain.valleyAxisY(x - 1), 2.0);
        for (double y = lly; y <= ury; y += flowSpacing) {
            // Arrows are left out where the ground is at or above the water.
            if (terrain.height(x, y) >= level) continue;
            flow +=
                "\n    " + element("v", point(x, y) + "," +
                                            point(x + flowLength * std::cos(angle), y + flowLength * std::sin(angle)));
        }
    }
    vectors.add(llx, lly, flow + "\n  </vectors>");
}

// The weather of the tiles around the start point: clouds where a corner lies on the 3000 m grid, rain east of it.
void addWeather(LayerDocuments& docs) {
    const int u0 = static_cast<int>(demoStartX / WorldArea::tileSize);
    const int v0 = static_cast<int>(demoStartY / WorldArea::tileSize);
    for (int u = u0 - 1; u <= u0 + 1; ++u) {
        for (int v = v0 - 1; v <= v0 + 1; ++v) {
            const int x = u * WorldArea::tileSize, y = v * WorldArea::tileSize;
            // Clouds appear only where the tile's lower-left corner is a multiple of 3000 m; every
            // tile still gets a weather element, even with both densities 0.
            const bool onCloudGrid = x % 3000 == 0 && y % 3000 == 0;
            // Rain falls only on the tile north-east of the start tile.
            const bool rainy = u == u0 + 1 && v == v0 + 1;
            docs.add(x, y,
                     "<weather size=\"" + std::to_string(WorldArea::tileSize) + "\" x=\"" + std::to_string(x) +
                         "\" y=\"" + std::to_string(y) + "\"><rain density=\"" + (rainy ? "0.8" : "0") +
                         "\"/><clouds density=\"" + (onCloudGrid ? "0.5" : "0") + "\"/></weather>");
        }
    }
}

}  // namespace

bool writeLayers(const DemoTerrain& terrain, const WorldArea& area, const std::string& layersDir) {
    LayerDocuments buildings(area), places(area), inns(area), models(area), surface(area), vectors(area), weather(area);
    addBuildings(terrain, buildings);
    addVillageSights(terrain, inns, models);
    addPlaceNames(terrain, places);
    addFlood(terrain, surface, vectors);
    addWeather(weather);
    // The layer names the viewer offers.
    const std::pair<const char*, const LayerDocuments*> layers[] = {
        {"buildings", &buildings},
        {"places", &places},
        {"weather", &weather},
        {"restaurants", &inns},
        {"models", &models},
        {"surface-flood-mali-graben-1d-200-10", &surface},
        {"vectors-flood-mali-graben-2d", &vectors},
    };
    // Stops at the first layer that cannot be written; layers already written stay on disk.
    for (const auto& [name, docs] : layers)
        if (!docs->write(layersDir + "/" + name)) return false;
    return true;
}
