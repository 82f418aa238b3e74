// Hostile layer documents through the ZDL and KML loaders against a plain libxml2 parse of the same bytes, both
// from memory-cached files in the same run; the longest outline that is checked for crossings shows the bound's
// worst case. Each document must leave the loader within a second; the ratio shows
// what the loader adds to reading the XML (below 1 where the plain parse is the slow part). The loaders' warnings
// go to standard error.
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/goal.h"
#include "loaders/kml/kmlloader.h"
#include "loaders/zdl/zdlloader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 3;
constexpr double goalSeconds = 1.0;
constexpr double longRun = 2.0;

// n points round a circle of radius r; a step above 1 draws a star whose edges cross.
std::vector<std::pair<double, double>> ring(int n, int step, double cx, double cy, double r) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * ((static_cast<long>(i) * step) % n) / n;
        points.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return points;
}

std::string building(const std::vector<std::pair<double, double>>& outline) {
    std::string doc = "<objects><object><id>b</id><high>10</high><low>0</low>";
    char point[80];
    for (const auto& [x, y] : outline) {
        snprintf(point, sizeof point, "<point>%.2f,%.2f</point>", x, y);
        doc += point;
    }
    return doc + "</object></objects>";
}

std::string kmlPolygon(const std::vector<std::pair<double, double>>& outline) {
    std::string doc = "<kml><Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>";
    char tuple[64];
    for (const auto& [lon, lat] : outline) {
        snprintf(tuple, sizeof tuple, "%.4f,%.4f ", lon, lat);
        doc += tuple;
    }
    return doc + "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark></kml>";
}

std::string attributes(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of up to `runs` runs; a run that takes longer than `longRun` is not repeated.
double timed(const std::function<void()>& work) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        work();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (seconds.back() > longRun) break;
    }
    return median(seconds);
}

void plainParse(const std::string& file) {
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc) xmlFreeDoc(doc);
}

struct Case {
    const char* what;
    std::string document;
    bool kml;
};

}  // namespace

int main() {
    xmlInitParser();
    const fs::path dir = fs::temp_directory_path() / ("layerdocs-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Case cases[] = {
        {"ZDL building, 2000-point self-intersecting roof", building(ring(2000, 997, 520000, 80000, 200)), false},
        {"KML polygon, 1500 points crossing themselves", kmlPolygon(ring(1500, 749, 14.5, 46, 0.05)), true},
        {"ZDL tag with 80,000 attributes", "<objects><object" + attributes(80000) + "/></objects>", false},
        {"KML tag with 80,000 attributes", "<kml><Placemark" + attributes(80000) + "/></kml>", true},
        {"ZDL building, 2048-point outline checked and roofed", building(ring(2048, 1, 520000, 80000, 200)), false},
        {"ZDL building, 200,000-point outline", building(ring(200000, 1, 520000, 80000, 2000)), false},
    };
    ZDLLoader zdl;
    KMLLoader kml;
    LayerLoaderContext ctx(nullptr, nullptr, nullptr);
    std::vector<std::pair<const char*, double>> loaderSeconds;
    printf("%-50s %10s %10s %8s\n", "document", "loader", "libxml2", "ratio");
    for (const Case& c : cases) {
        const std::string file = (dir / (c.kml ? "doc.kml" : "l-520000-80000.xml")).string();
        FILE* out = fopen(file.c_str(), "wb");
        if (!out || fwrite(c.document.data(), 1, c.document.size(), out) != c.document.size()) return 1;
        fclose(out);
        const double loader = timed([&] {
            if (c.kml) {
                osg::ref_ptr<osg::Group> group = kml.readFile(file.c_str());
            } else {
                osg::ref_ptr<Layer> layer = zdl.loadLayer(file, &ctx);
            }
        });
        const double reference = timed([&] { plainParse(file); });
        loaderSeconds.emplace_back(c.what, loader);
        printf("%-50s %8.1f ms %8.1f ms %8.2f   (%zu KB)\n", c.what, loader * 1000, reference * 1000,
               loader / reference, c.document.size() / 1024);
    }
    for (const auto& [what, seconds] : loaderSeconds)
        goalAtMost(std::string(what) + ": through the loader", seconds, goalSeconds, "s");
    fs::remove_all(dir);
    return 0;
}
