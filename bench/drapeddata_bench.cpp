// The drawing thread's time per frame with a user's draped data in view against the same viewer without it: 5,000
// KML parcels, 20,000 shapefile parcels, and a shapefile line of 100,000 vertices zigzagging across the world, each
// imported as the viewer imports a file. Two processes of the viewer's own stack (bench/benchviewer.h) on the demo
// world draw in windows of the display (bench/run.sh starts Xvfb when there is none), one with the data and one
// without, in lockstep: the same views in the same order, one frame of each in turn, so that the machine's load falls
// on both alike. First still at the start view once both have converged (draping included), then in flight 3 km north
// over tiles that change their detail under the camera. A first comparison without data on either side shows how far
// the two sides differ by themselves. Frames are compared by the processor time of the whole process (bench/frames.h);
// a flight's frames are held to the processor time of the drawing thread alone. Usage: drapeddata_bench runs every
// comparison; drapeddata_bench --side <file|none> <log> is one side, driven through its standard input and answering on
// descriptor 3.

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
#include "bench/frames.h"
#include "bench/goal.h"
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
// Goals: a still frame with the data in view over one without it, processor time (median and 99th percentile), and
// the drawing thread's work in the longest frame of the flight.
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
// flight's i-th view), its cost written back. Its log is logPath, its standard error.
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
        const FrameCost cost = measureFrame([&] { viewer->frame(); });
        dprintf(answerFd, "T %g %g %g\n", cost.wall, cost.processor, cost.thread);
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
    // Draws one frame and adds its cost to frames; false when the side did not answer within the cap.
    bool frame(const std::string& command, FrameTimes& frames) {
        const std::string text = command + "\n";
        if (input < 0 || write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        FrameCost cost;
        if (std::sscanf(line(frameCapSeconds).c_str(), "T %lf %lf %lf", &cost.wall, &cost.processor, &cost.thread) != 3)
            return false;
        frames.add(cost);
        return true;
    }

    double readySeconds = 0;
    long resident = 0;

private:
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string buffer;
};

struct Frames {
    FrameTimes with, without;
    bool complete = true;
};

// Draws the views of a phase, one frame of each side in turn, the side that goes first changing each view.
Frames interleave(Side& with, Side& without, int count, const std::function<std::string(int)>& command) {
    Frames frames;
    const osg::Timer_t start = osg::Timer::instance()->tick();
    for (int i = 0; i < count && frames.complete; ++i) {
        if (seconds(start) > phaseCapSeconds) {
            frames.complete = false;
            break;
        }
        const std::string view = command(i);
        frames.complete = i % 2 == 0 ? with.frame(view, frames.with) && without.frame(view, frames.without)
                                     : without.frame(view, frames.without) && with.frame(view, frames.with);
    }
    // A view that only one side drew is not compared.
    const size_t both = std::min(frames.with.count(), frames.without.count());
    for (FrameTimes* f : {&frames.with, &frames.without}) {
        f->wall.resize(both);
        f->processor.resize(both);
        f->thread.resize(both);
    }
    return frames;
}

void printSide(const char* side, const FrameTimes& f) {
    std::printf("    %s: median %.2f / %.2f / %.2f ms, p99 %.2f / %.2f / %.2f ms, longest %.2f / %.2f / %.2f ms\n",
                side, percentile(f.wall, 0.5) * 1e3, percentile(f.processor, 0.5) * 1e3,
                percentile(f.thread, 0.5) * 1e3, percentile(f.wall, 0.99) * 1e3, percentile(f.processor, 0.99) * 1e3,
                percentile(f.thread, 0.99) * 1e3, percentile(f.wall, 1) * 1e3, percentile(f.processor, 1) * 1e3,
                percentile(f.thread, 1) * 1e3);
}

// Prints a phase's frames and their ratios, with over without; states the still goal when still is set.
void reportPhase(const std::string& what, const char* phase, const Frames& f, bool still) {
    std::printf("  %s, %zu frames a side%s (wall / processor / drawing thread):\n", phase, f.with.count(),
                f.complete ? "" : ", cut short by the time cap");
    printSide("with the data", f.with);
    printSide("without", f.without);
    for (const auto& [name, p] : {std::pair{"median", 0.5}, std::pair{"p99", 0.99}}) {
        const double processor = percentile(f.with.processor, p) / percentile(f.without.processor, p);
        const double wall = percentile(f.with.wall, p) / percentile(f.without.wall, p);
        const std::string goalName = what + ": " + phase + " frame, with over without, processor time, " + name;
        if (!still)
            std::printf("    with over without, %s: processor time %.3f, wall time %.3f\n", name, processor, wall);
        else if (f.complete)
            goalAtMost(goalName, processor, stillGoal);
        else
            goalNotMeasured(goalName, "<=", stillGoal);
        if (still) std::printf("    (wall time %.3f)\n", wall);
    }
}

// One comparison: the data of the file against none, its goals stated under the name what (none for the
// comparison's own spread). False when a side failed.
bool compare(const char* title, const std::string& what, const std::string& file, const std::string& logDir) {
    std::printf("%s\n", title);
    std::fflush(stdout);
    const std::string flightGoal = what + ": flight frame, drawing thread's processor time, longest";
    Side with(file, logDir + "/with.log"), without("none", logDir + "/without.log");
    const bool withReady = with.ready(), withoutReady = without.ready();
    if (!withReady || !withoutReady) {
        std::printf("  %s did not import and converge within %.0f s\n", withReady ? "without" : "with",
                    readyCapSeconds);
        if (what.empty()) return false;
        goalNotMeasured(what + ": still frame, with over without, processor time, median", "<=", stillGoal);
        goalNotMeasured(what + ": still frame, with over without, processor time, p99", "<=", stillGoal);
        goalNotMeasured(flightGoal, "<=", flightFrameGoalSeconds, "s");
        return false;
    }
    std::printf(
        "  imported and converged in %.1f s (without the data %.1f s); resident memory %.0f MB (without %.0f "
        "MB)\n",
        with.readySeconds, without.readySeconds, with.resident / 1e6, without.resident / 1e6);
    const Frames still = interleave(with, without, stillFrames, [](int) { return std::string("s"); });
    reportPhase(what, "still", still, !what.empty());
    const Frames flight = interleave(with, without, flightFrames, [](int i) { return "f " + std::to_string(i); });
    reportPhase(what, "flight 3 km north", flight, false);
    const auto over = [](const std::vector<double>& v) {
        return std::count_if(v.begin(), v.end(), [](double t) { return t > flightFrameGoalSeconds; });
    };
    std::printf("    frames over %.2f s of wall time: with %ld, without %ld\n", flightFrameGoalSeconds,
                over(flight.with.wall), over(flight.without.wall));
    if (!what.empty()) {
        if (flight.complete)
            goalAtMost(flightGoal, percentile(flight.with.thread, 1), flightFrameGoalSeconds, "s");
        else
            goalNotMeasured(flightGoal, "<=", flightFrameGoalSeconds, "s");
    }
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
        const char* title;
        std::string what, file;
    } data[] = {
        {"no data on either side: the comparison's own spread", "", "none"},
        {"5,000 KML parcels in view", "5,000 KML parcels", dir.file("parcels.kml")},
        {"20,000 shapefile parcels in view", "20,000 shapefile parcels", dir.file("parcels.shp")},
        {"a shapefile line of 100,000 vertices zigzagging across the world", "100,000-vertex line",
         dir.file("zigzag.shp")},
    };
    int status = 0;
    for (const auto& d : data)
        if (!compare(d.title, d.what, d.file, dir.path())) status = 1;
    return status;
}
