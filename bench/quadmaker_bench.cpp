// quadmaker on a file of one million points, against a plain reference doing the same work: two fscanf passes
// over the file (bounds, then gridding), the 1000 m tiles and the coarse model written. Both run as a process of
// their own. Prints points per second of both and their ratio; asserts nothing.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bench/goal.h"

namespace {

// The points are spaced by unit, so 1000 x 1000 points cover 10 km on each side.
constexpr int side = 1000;  // side x side points
constexpr double unit = 10;
constexpr int runs = 3;
constexpr int tileMetres = 1000;
// bestRef / best equals quadmaker's points per second over the reference's, since both sides
// divide the same count.
constexpr double goal = 0.5;

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Finds the directory of the running executable, where quadmaker is looked for. readlink does not
// add a terminator, so n bounds the string; it falls back to "." on failure.
std::string programDir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// Writes text lines "x y h" starting at (500000, 80000) in steps of unit, with heights of 400 ±
// 80. Success depends on fclose, which flushes the buffered output.
bool writePoints(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            fprintf(f, "%.1f %.1f %.2f\n", 500000 + i * unit, 80000 + j * unit,
                    400 + 80 * std::sin(i * 0.013) * std::cos(j * 0.017));
    return fclose(f) == 0;
}

bool writeQuad(const std::string& path, int size, int resol, int x, int y, const std::vector<float>& body) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const int32_t header[4] = {size, resol, x, y};
    bool ok =
        fwrite(header, sizeof header, 1, f) == 1 && fwrite(body.data(), sizeof(float), body.size(), f) == body.size();
    return fclose(f) == 0 && ok;
}

// The reference: the work of quadmaker written plainly. Pass one finds the bounds, pass two grids the points
// (the first point of a cell wins), then the tiles (column by column, edges shared) and the coarse model.
bool plainGridding(const std::string& path, const std::string& out, long& count) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    // Starting the bounds at ±1e30 lets the first point set them.
    float x, y, h, minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    count = 0;
    while (fscanf(f, "%f %f %f", &x, &y, &h) == 3) {
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        ++count;
    }
    // x0 and y0 snap down to a tile boundary. For these points x0 = 500000, and nx = (509990 -
    // 500000) / 10 + 1 = 1000.
    const float x0 = std::floor(minX / tileMetres) * tileMetres, y0 = std::floor(minY / tileMetres) * tileMetres;
    const int nx = static_cast<int>((maxX - x0) / unit) + 1, ny = static_cast<int>((maxY - y0) / unit) + 1;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> grid(size_t(nx) * ny, nan);
    // The second pass rereads the same file from the start.
    rewind(f);
    while (fscanf(f, "%f %f %f", &x, &y, &h) == 3) {
        // The cells are stored column by column (x index times ny plus y index), and a cell still
        // NaN takes its first point only.
        float& c = grid[size_t((x - x0) / unit) * ny + size_t((y - y0) / unit)];
        if (std::isnan(c)) c = h;
    }
    fclose(f);
    // With p = 100 nodes per tile, each tile holds 101 x 101 nodes, so neighbouring tiles share
    // their edge row and column. Nodes past the grid (k or m reaching 1000) are written as NaN.
    const int p = static_cast<int>(tileMetres / unit), resol = static_cast<int>(1000 / unit);
    std::vector<float> tile(size_t(p + 1) * (p + 1));
    for (int i = 0; i * p < nx; ++i)
        for (int j = 0; j * p < ny; ++j) {
            size_t v = 0;
            for (int k = i * p; k <= i * p + p; ++k)
                for (int m = j * p; m <= j * p + p; ++m) tile[v++] = k < nx && m < ny ? grid[size_t(k) * ny + m] : nan;
            const int cx = static_cast<int>(x0) + i * tileMetres, cy = static_cast<int>(y0) + j * tileMetres;
            const std::string name = out + "/q-" + std::to_string(tileMetres) + "-" + std::to_string(resol) + "-" +
                                     std::to_string(cx) + "-" + std::to_string(cy) + ".quad";
            if (!writeQuad(name, tileMetres, resol, cx, cy, tile)) return false;
        }
    // The coarse model takes every tenth node, as quadmaker's does.
    constexpr int coarseFactor = 10;
    std::vector<float> coarse;
    // Taking every tenth node in both directions gives 100 x 100 values; the coarse model is nx *
    // unit = 10,000 m wide at resolution 10.
    for (int k = 0; k < nx; k += coarseFactor)
        for (int m = 0; m < ny; m += coarseFactor) coarse.push_back(grid[size_t(k) * ny + m]);
    return writeQuad(out + "/coarse.quad", static_cast<int>(nx * unit), resol / coarseFactor, static_cast<int>(x0),
                     static_cast<int>(y0), coarse);
}

// Runs the work in a child process, so that both sides pay for a process.
template <typename Work>
double inChild(Work work, int& status) {
    // The time includes the fork and the wait. _exit returns the work's success as 0 or 1, and a
    // child killed by a signal reports -1.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return seconds(start);
}

double quadmakerRun(const std::string& program, const std::string& out, const std::string& points, int& status) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's output goes to /dev/null; 127 means the redirect or the exec failed.
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        execl(program.c_str(), program.c_str(), "1000", out.c_str(), points.c_str(), "10", "1", (char*)nullptr);
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return seconds(start);
}

}  // namespace

int main() {
    char dirTemplate[] = "/tmp/omvi-quadmaker-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string points = dir + "/points.txt", out = dir + "/out", plainOut = dir + "/plain";
    if (!writePoints(points) || mkdir(out.c_str(), 0755) != 0 || mkdir(plainOut.c_str(), 0755) != 0) {
        fprintf(stderr, "cannot write the point file\n");
        return 1;
    }
    const std::string program = programDir() + "/quadmaker";
    // Starting at 1e9 seconds lets the first run of each side set its best.
    double best = 1e9, bestRef = 1e9;
    long count = 0;
    int status = 0;
    for (int r = 0; r < runs; ++r) {
        // The reference runs in a child process, so the count it sets never reaches this process;
        // that is why count is set from side below.
        bestRef = std::min(bestRef, inChild([&] { return plainGridding(points, plainOut, count); }, status));
        if (status != 0) {
            fprintf(stderr, "the reference failed\n");
            return 1;
        }
        // The two sides run interleaved in each round, and each writes to its own directory, which
        // later runs overwrite.
        best = std::min(best, quadmakerRun(program, out, points, status));
        if (status != 0) {
            fprintf(stderr, "quadmaker failed with status %d\n", status);
            return 1;
        }
    }
    count = long(side) * side;
    printf("points: %ld; both sides: two passes, grid, %dx%d tiles, coarse model, in a process of their own\n", count,
           side * 10 / 1000, side * 10 / 1000);
    printf("plain reference: %.0f points/s\n", count / bestRef);
    printf("quadmaker:       %.0f points/s\n", count / best);
    goalAtLeast("quadmaker over the plain reference, points per second", bestRef / best, goal);
    // The temporary directory and everything in it are removed through the shell.
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
