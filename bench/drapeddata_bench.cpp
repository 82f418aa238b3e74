// The drawing thread's time per frame with a user's draped data in view against the same viewer without it: 5,000
// KML parcels, 20,000 shapefile parcels, and a shapefile line of 100,000 vertices zigzagging across the world, each
// imported as the viewer imports a file. Two processes of the viewer's own stack (bench/benchviewer.h) on the demo
// world draw in windows of the display (bench/run.sh starts Xvfb when there is none), one with the data and one
// without, in lockstep: the same views in the same order, one frame of each in turn, so that the machine's load falls
// on both alike. First still at the start view once both have converged (draping included), then in flight 3 km north
// over tiles that change their detail under the camera. A first comparison without data on either side shows how far
// the two sides differ by themselves. Usage: drapeddata_bench runs every comparison; drapeddata_bench --side
// <file|none> <log> is one side, driven through its standard input and answering on descriptor 3.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <osg/Timer>
#include <osgDB/Registry>
#include <random>
#include <string>
#include <vector>

#include "bench/benchviewer.h"
#include "bench/picture.h"
#include "omvilib/base/jobprogress.h"
#include "omvilib/formats/readerwritergrd6.h"
#include "omvilib/formats/readerwriterqcol.h"
#include "omvilib/formats/readerwriterquad.h"
#include "omvilib/world/world.h"
#include "omviviewer/localimport.h"
#include "omviviewer/localscene.h"
#include "omviviewer/obsviewer.h"
#include "omviviewer/rozidar.h"
#include "omviviewer/rozidarmanipulator.h"
#include "support/draped_data.h"
#include "support/local_data_files.h"
#include "support/resident_memory.h"
#include "support/tempdir.h"

osgDB::RegisterReaderWriterProxy<ReaderWriterQuad> g_readerWriter_Quad_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterQcol> g_readerWriter_Qcol_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterGrd6> g_readerWriter_Grd6_Proxy;

namespace {

constexpr int viewWidth = 800;
constexpr int viewHeight = 600;
const osg::Vec3f startPoint(519870, 80660, NAN);
// Goals: a still frame with the data in view over one without it (median and 99th percentile), and the longest
// any frame of the flight may keep the drawing thread.
constexpr double stillGoal = 1.2;
constexpr double flightFrameGoalSeconds = 0.25;
// Compared frames: still ones after a few that are not counted, then the flight's, 10 m north each.
constexpr int warmFrames = 10;
constexpr int stillFrames = 300;
constexpr int flightFrames = 300;
constexpr double flightStep = 10;
// Time caps, so that the benchmark ends on a viewer that is far too slow: the import and convergence of a side,
// one frame, and each phase of a comparison.
constexpr double readyCapSeconds = 300;
constexpr double frameCapSeconds = 120;
constexpr double phaseCapSeconds = 300;
constexpr double endCapSeconds = 10;
constexpr useconds_t endPollMicroseconds = 100000;
// The data: parcels in a square north of the start point, where the camera looks and flies; the line across the
// whole demo world.
const PlanSquare parcelArea{519870 - 900, 80660 + 100, 1800};
const PlanSquare wholeWorld{515000, 76000, 8000};
constexpr size_t kmlParcelCount = 5000, shapeParcelCount = 20000, lineVertices = 100000;
constexpr unsigned lineSeed = 1;
const char* const parcelColour = "ff2080e0";
// A side answers on this descriptor: the scene library may write notices to the standard output.
constexpr int answerFd = 3;

double seconds(osg::Timer_t from) { return osg::Timer::instance()->delta_s(from, osg::Timer::instance()->tick()); }

// One side: the viewer's stack on the demo world, with the file imported (none for "none") before the first frame,
// drawn until the world has converged; then one frame for each command read ("s": the start view, "f <i>": the
// flight's i-th view), its time written back. Its log is logPath, its standard error.
int runSide(const std::string& file, const std::string& logPath, char* program) {
    const osg::Timer_t start = osg::Timer::instance()->tick();
    BenchViewer bench(OMVI_DEMO_WORLD, startPoint, viewWidth, viewHeight, program);
    if (!bench.valid()) {
        std::fprintf(stderr, "drapeddata_bench: no graphics context (is DISPLAY set?)\n");
        std::_Exit(1);
    }
    ObsViewer* viewer = bench.getViewer();
    World* world = bench.getWorld();
    if (file != "none") {
        JobProgress progress;
        LocalFileRead read = readLocalFile(file, world, progress);
        UILocalScene scene(&bench.getUI());
        if (!finishLocalImport(file, read, scene)) {
            std::fprintf(stderr, "drapeddata_bench: %s was not imported\n", file.c_str());
            std::_Exit(1);
        }
    }
    while (convergedCount(logPath) == 0) viewer->frame();
    for (int i = 0; i < warmFrames; ++i) viewer->frame();
    RozidarManipulator* camera = bench.getUI().getManipulator();
    const osg::Matrixd home = camera->getMatrix();
    dprintf(answerFd, "READY %g %ld\n", seconds(start), residentBytes());

    char command[64];
    while (std::fgets(command, sizeof command, stdin)) {
        int step = 0;
        if (command[0] == 's')
            camera->setByMatrix(home);
        else if (std::sscanf(command, "f %d", &step) == 1)
            camera->setByMatrix(home * osg::Matrixd::translate(0, step * flightStep, 0));
        else
            break;
        const osg::Timer_t frameStart = osg::Timer::instance()->tick();
        viewer->frame();
        dprintf(answerFd, "T %g\n", seconds(frameStart));
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

// A side run as a child process of this program, spoken to through pipes; its log goes to a file.
class Side {
public:
    Side(const std::string& file, const std::string& logPath) {
        int toChild[2], fromChild[2];
        // Only the ends a side is given survive its exec.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], answerFd);
            if (!std::freopen(logPath.c_str(), "w", stderr) || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) _exit(127);
            std::vector<std::string> args = {self, "--side", file, logPath};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
    }
    // The end of its input ends a side, and so its decoding helpers; one that does not end in time is killed.
    ~Side() {
        if (input >= 0) close(input);
        if (output >= 0) close(output);
        if (pid <= 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(endCapSeconds);
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return;
            }
            usleep(endPollMicroseconds);
        }
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // The next line the side writes, or "" when none came within the time.
    std::string line(double timeoutSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        for (;;) {
            const size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string l = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return l;
            }
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{output, POLLIN, 0};
            if (output < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) return "";
            char chunk[256];
            const ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Waits until the side has imported its file and converged; false when it did not within the cap.
    bool ready() { return std::sscanf(line(readyCapSeconds).c_str(), "READY %lf %ld", &readySeconds, &resident) == 2; }
    // Draws one frame; its time in seconds, or -1 when the side did not answer within the cap.
    double frame(const std::string& command) {
        const std::string text = command + "\n";
        if (input < 0 || write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
        double t = -1;
        return std::sscanf(line(frameCapSeconds).c_str(), "T %lf", &t) == 1 ? t : -1;
    }

    double readySeconds = 0;
    long resident = 0;

private:
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string buffer;
};

struct Frames {
    std::vector<double> with, without;
    bool complete = true;
};

// Draws the views of a phase, one frame of each side in turn, the side that goes first changing each view.
Frames interleave(Side& with, Side& without, int count, const std::function<std::string(int)>& command) {
    Frames frames;
    const osg::Timer_t start = osg::Timer::instance()->tick();
    for (int i = 0; i < count; ++i) {
        if (seconds(start) > phaseCapSeconds) {
            frames.complete = false;
            break;
        }
        double a, b;
        if (i % 2 == 0) {
            a = with.frame(command(i));
            b = without.frame(command(i));
        } else {
            b = without.frame(command(i));
            a = with.frame(command(i));
        }
        if (a < 0 || b < 0) {
            frames.complete = false;
            break;
        }
        frames.with.push_back(a);
        frames.without.push_back(b);
    }
    return frames;
}

void printPhase(const char* phase, const Frames& f) {
    std::printf("  %s, %zu frames a side%s: with median %.2f ms p99 %.2f ms; without median %.2f ms p99 %.2f ms\n",
                phase, f.with.size(), f.complete ? "" : " (cut short by the time cap)", percentile(f.with, 0.5) * 1e3,
                percentile(f.with, 0.99) * 1e3, percentile(f.without, 0.5) * 1e3, percentile(f.without, 0.99) * 1e3);
}

// One comparison: the data of the file against none. False when a side failed.
bool compare(const char* what, const std::string& file, const std::string& logDir) {
    std::printf("%s\n", what);
    std::fflush(stdout);
    Side with(file, logDir + "/with.log"), without("none", logDir + "/without.log");
    const bool withReady = with.ready(), withoutReady = without.ready();
    if (!withReady || !withoutReady) {
        std::printf("  %s did not import and converge within %.0f s  MISSED\n", withReady ? "without" : "with",
                    readyCapSeconds);
        return false;
    }
    std::printf(
        "  imported and converged in %.1f s (without the data %.1f s); resident memory %.0f MB (without %.0f "
        "MB)\n",
        with.readySeconds, without.readySeconds, with.resident / 1e6, without.resident / 1e6);
    const Frames still = interleave(with, without, stillFrames, [](int) { return std::string("s"); });
    printPhase("still at the start view", still);
    const double median = percentile(still.with, 0.5) / percentile(still.without, 0.5);
    const double p99 = percentile(still.with, 0.99) / percentile(still.without, 0.99);
    std::printf("  still, with over without: median %.2f, p99 %.2f (goal <= %.1f)%s\n", median, p99, stillGoal,
                missed(still.complete && median <= stillGoal && p99 <= stillGoal));
    const Frames flight = interleave(with, without, flightFrames, [](int i) { return "f " + std::to_string(i); });
    printPhase("flight 3 km north", flight);
    const auto over = [](const std::vector<double>& v) {
        return std::count_if(v.begin(), v.end(), [](double t) { return t > flightFrameGoalSeconds; });
    };
    std::printf(
        "  flight, with over without: median %.2f, p99 %.2f; frames over %.2f s: with %ld, without %ld (goal "
        "0 with)%s\n",
        percentile(flight.with, 0.5) / percentile(flight.without, 0.5),
        percentile(flight.with, 0.99) / percentile(flight.without, 0.99), flightFrameGoalSeconds, over(flight.with),
        over(flight.without), missed(flight.complete && over(flight.with) == 0));
    std::fflush(stdout);
    return still.complete && flight.complete;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--side") return runSide(argv[2], argv[3], argv[0]);
    TempDir dir;
    std::mt19937 random(lineSeed);
    const std::vector<Shape> line = {{"zigzag", zigzag(wholeWorld, lineVertices, random)}};
    if (!writeFile(dir.file("parcels.kml"), kmlPolygons(kmlParcels(parcelArea, kmlParcelCount, parcelColour))) ||
        !writeShapefile(dir.file("parcels"), ShapeKind::Polygon, shapeParcels(parcelArea, shapeParcelCount)) ||
        !writeShapefile(dir.file("zigzag"), ShapeKind::PolyLine, line)) {
        std::fprintf(stderr, "drapeddata_bench: cannot write the data\n");
        return 1;
    }
    const struct {
        const char* what;
        std::string file;
    } data[] = {
        {"no data on either side: the comparison's own spread", "none"},
        {"5,000 KML parcels in view", dir.file("parcels.kml")},
        {"20,000 shapefile parcels in view", dir.file("parcels.shp")},
        {"a shapefile line of 100,000 vertices zigzagging across the world", dir.file("zigzag.shp")},
    };
    int status = 0;
    for (const auto& d : data)
        if (!compare(d.what, d.file, dir.path())) status = 1;
    return status;
}
