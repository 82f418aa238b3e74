// Gauss-Krueger to WGS84 through Cs2cs, against a direct proj_trans loop over the same PROJ operation.
#include <proj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/goal.h"
#include "proj4/cs2cs.h"

namespace {

constexpr int pointCount = 200000;
constexpr int rounds = 5;
constexpr int threadCount = 4;
// Goal: points per second through Cs2cs over the direct loop's.
constexpr double goal = 0.8;
const char* const wgs84Crs = "+datum=WGS84 +proj=longlat +type=crs";
const char* const gaussKrCrs =
    "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.999900 +x_0=500000 +y_0=-5000000 +ellps=bessel +units=m "
    "+towgs84=668,-205,472 +no_defs +type=crs";

struct GaussKrPoint {
    double x, y;
};

std::vector<GaussKrPoint> samplePoints() {
    std::vector<GaussKrPoint> points;
    points.reserve(pointCount);
    for (int i = 0; i < pointCount; ++i)
        points.push_back({380000.0 + (i % 1000) * 240.0, 30000.0 + (i / 1000) * 800.0});
    return points;
}

// Best of several rounds, in points per second; sum keeps the results alive.
template <class Convert>
double pointsPerSecond(const std::vector<GaussKrPoint>& points, Convert convert, double& sum) {
    // Each round times every point once and the fastest round is kept, so one slow round does not
    // lower the figure.
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const GaussKrPoint& p : points) sum += convert(p);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // For example, 200,000 points in 0.1 s give 2,000,000 points per second.
        best = std::max(best, points.size() / took.count());
    }
    return best;
}

}  // namespace

int main() {
    const std::vector<GaussKrPoint> points = samplePoints();
    double sum = 0;

    PJ_CONTEXT* ctx = proj_context_create();
    // The operation runs from WGS84 to Gauss-Krueger, so the loop below calls it with PJ_INV to go
    // the other way.
    PJ* op = proj_create_crs_to_crs(ctx, wgs84Crs, gaussKrCrs, nullptr);
    // Normalizing puts longitude first, so lam and phi are longitude and latitude; a failure of
    // either call leaves norm null and stops the benchmark.
    PJ* norm = op ? proj_normalize_for_visualization(ctx, op) : nullptr;
    if (!norm) {
        std::fprintf(stderr, "cannot set up the reference PROJ operation\n");
        return 1;
    }
    const double direct = pointsPerSecond(
        points,
        [norm](const GaussKrPoint& p) {
            const PJ_COORD c = proj_trans(norm, PJ_INV, proj_coord(p.x, p.y, 0, 0));
            return c.lp.lam + c.lp.phi;
        },
        sum);
    proj_destroy(norm);
    proj_destroy(op);
    proj_context_destroy(ctx);

    // Called before any timing, outside the timed rounds.
    Cs2cs::ensureInit();
    const auto throughCs2cs = [](const GaussKrPoint& p) {
        double lon = 0, lat = 0;
        Cs2cs::gaussKrSloTowgs84(p.x, p.y, lon, lat);
        return lon + lat;
    };
    const double wrapped = pointsPerSecond(points, throughCs2cs, sum);

    // The same work split over threads that share the wrapper's lock.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::vector<double> sums(threadCount, 0);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes points t, t + 4, t + 8 and so on, and writes only its own entry of
            // sums.
            for (size_t i = t; i < points.size(); i += threadCount) sums[t] += throughCs2cs(points[i]);
        });
    }
    for (std::thread& th : threads) th.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // A single run, timed from before the threads start until all have joined, so thread start-up
    // counts against it.
    const double shared = points.size() / took.count();
    // Added after the joins, so sum is not shared while the threads run.
    for (double s : sums) sum += s;

    std::printf("GK->WGS84 direct proj_trans:   %12.0f points/s\n", direct);
    std::printf("GK->WGS84 Cs2cs:               %12.0f points/s\n", wrapped);
    std::printf("GK->WGS84 Cs2cs, %d threads:    %12.0f points/s\n", threadCount, shared);
    // For example, 1.6 million points per second through Cs2cs against 2 million direct gives 0.8,
    // which meets the goal.
    goalAtLeast("Cs2cs over a direct proj_trans loop, points per second", wrapped / direct, goal);
    std::printf("ratio %d threads / direct:      %12.3f\n", threadCount, shared / direct);
    std::printf("(checksum %.3f)\n", sum);
    return 0;
}
