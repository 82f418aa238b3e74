// quadmaker on a file of one million points, against a plain fscanf loop that reads the same file once.
// Prints points per second of both and their ratio; asserts nothing.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int side = 1000;  // side x side points
constexpr double unit = 10;
constexpr int runs = 3;

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string programDir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

bool writePoints(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            fprintf(f, "%.1f %.1f %.2f\n", 500000 + i * unit, 80000 + j * unit,
                    400 + 80 * std::sin(i * 0.013) * std::cos(j * 0.017));
    return fclose(f) == 0;
}

// The reference: every point read once with the conversion the point file is specified in.
double plainLoop(const std::string& path, long& count) {
    const auto start = std::chrono::steady_clock::now();
    FILE* f = fopen(path.c_str(), "r");
    float x, y, h;
    count = 0;
    while (f && fscanf(f, "%f %f %f", &x, &y, &h) == 3) ++count;
    if (f) fclose(f);
    return seconds(start);
}

double quadmakerRun(const std::string& program, const std::string& out, const std::string& points, int& status) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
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
    const std::string points = dir + "/points.txt", out = dir + "/out";
    if (!writePoints(points) || mkdir(out.c_str(), 0755) != 0) {
        fprintf(stderr, "cannot write the point file\n");
        return 1;
    }
    const std::string program = programDir() + "/quadmaker";
    double best = 1e9, bestRef = 1e9;
    long count = 0;
    int status = 0;
    for (int r = 0; r < runs; ++r) {
        bestRef = std::min(bestRef, plainLoop(points, count));
        best = std::min(best, quadmakerRun(program, out, points, status));
        if (status != 0) {
            fprintf(stderr, "quadmaker failed with status %d\n", status);
            return 1;
        }
    }
    printf("points: %ld\n", count);
    printf("plain fscanf loop (one pass): %.0f points/s\n", count / bestRef);
    printf("quadmaker (two passes, grid, %dx%d tiles, coarse model): %.0f points/s\n", side * 10 / 1000,
           side * 10 / 1000, count / best);
    printf("ratio quadmaker / plain loop: %.2f (goal >= 0.5)\n", bestRef / best);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
