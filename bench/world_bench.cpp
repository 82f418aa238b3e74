// Paging over the demo world as the viewer does it, from a local directory and over loopback HTTP through the
// cache: the time from start to a converged world around a still camera with the tasks it took (against a plain
// fread of every file of the world, measured in the same run); then a move of the reference point, after which
// only the update callback runs (the world's own passes included) until the loader is idle, with the tiles
// refined per second and the longest single update-callback run. The move's goal: the loader keeps up with a
// flight, so the move's tiles are in before the camera would have flown it at the demo speed. A plain fread of
// the files of the refined tiles' final models is printed beside it as the floor of the reads, not as a ratio:
// the loader reads and builds more than that. Then, for each detail-level set, a move of 2 km and a stop: the
// time from the stop to the converged world against reading and decoding the files of the models the move changed
// with the scene library's readers on one thread (the least the loader must do; no upload, as nothing draws here).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <osg/Image>
#include <osg/NodeVisitor>
#include <osg/Shape>
#include <osg/Timer>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/goal.h"
#include "omvilib/decoding/decodepool.h"
#include "omvilib/decoding/outsidedecode.h"
#include "omvilib/decoding/readerallowlist.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldloader.h"
#include "omvilib/world/worldupdatecallback.h"

namespace {

constexpr const char* WORLD = "a-brave-new-world";
constexpr float MOVE_M = 3000;

double now() { return osg::Timer::instance()->time_s(); }

constexpr float FLIGHT_SPEED = 200;

struct Run {
    double moveToIdle = 0;
    int refined = 0;
    double longestCallback = 0;
    std::vector<std::string> finalFiles;  // paths of the refined tiles' models
};

bool pending(World* w, bool detailsOnly) {
    for (int u = w->getLLQuadC().u; u <= w->getURQuadC().u; ++u)
        for (int v = w->getLLQuadC().v; v <= w->getURQuadC().v; ++v)
            if (Quad* q = w->getQuad(QuadC(u, v)))
                if (q->hasLoaderTask("LoadDetails") || (!detailsOnly && q->hasLoaderTask("LoadLayers"))) return true;
    return false;
}

// Update traversals, as the viewer runs them, until no tile waits for a task and the loader is idle.
void settle(World* w, double& longest) {
    osg::NodeVisitor nv(osg::NodeVisitor::UPDATE_VISITOR);
    do {
        const double t0 = now();
        (*w->getUpdateCallback())(w, &nv);
        longest = std::max(longest, now() - t0);
        std::this_thread::yield();
    } while (pending(w, false) || w->getDataLoader()->getTaskCount() != 0);
}

std::map<Quad*, QuadSingle*> fineModels(World* w) {
    std::map<Quad*, QuadSingle*> models;
    for (int u = w->getLLQuadC().u; u <= w->getURQuadC().u; ++u)
        for (int v = w->getLLQuadC().v; v <= w->getURQuadC().v; ++v)
            if (Quad* q = w->getQuad(QuadC(u, v))) models[q] = q->getFine().get();
    return models;
}

// layout names the files of the storage in the local directory tree.
Run page(WorldStorage* storage, const WorldStorage* layout) {
    Run run;
    SerDataLoader loader(storage);
    loader.start();
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    osg::ref_ptr<osg::Image> coarseTexture = storage->getCoarseTexture();
    if (!coarse.valid()) {
        std::fprintf(stderr, "no coarse model in the storage\n");
        std::exit(1);
    }
    osg::ref_ptr<World> w = new World(WORLD, 1000, &loader);
    const osg::Vec3 o = coarse->getOrigin();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    w->setup(osg::Vec3f(o.x() + 2500, o.y() + 4000, nan), nullptr, coarse.get(), coarseTexture.get());
    double ignored = 0;
    settle(w.get(), ignored);

    const auto before = fineModels(w.get());
    osg::Vec3f eye = w->getDetailRefPoint() + osg::Vec3f(MOVE_M, 0, 0);
    eye.z() = static_cast<float>(w->getTerrainHeight(eye.x(), eye.y())) + 50;
    const double t0 = now();
    w->setDetailRefPoint(eye);
    settle(w.get(), run.longestCallback);
    run.moveToIdle = now() - t0;
    for (const auto& [q, fine] : fineModels(w.get())) {
        if (before.at(q) == fine || fine == nullptr) continue;
        ++run.refined;
        run.finalFiles.push_back(layout->getQuadPath(fine->getQuadResolution(), q->getSize(), q->getBase()));
        run.finalFiles.push_back(layout->getTexturePath(fine->getTextureResolution(), q->getSize(), q->getBase()));
    }
    return run;
}

// The real loader, with every detail task it hands back recorded with the level it loaded.
class CountingLoader : public DataLoader {
public:
    explicit CountingLoader(WorldStorage* storage) : loader(storage) { loader.start(); }
    void pushTask(LoaderTask* task) override { loader.pushTask(task); }
    LoaderTask* popTask() override {
        LoaderTask* task = loader.popTask();
        if (auto* details = dynamic_cast<LoadDetails*>(task)) {
            const DetailLevel* dl = details->getDetailLevel();
            ++run;
            if (dl != nullptr && !loaded.insert({details->getQuad(), dl->hfResolution, dl->txtResolution}).second)
                ++repeated;
        }
        return task;
    }
    void start() override { loader.start(); }
    void stop() override { loader.stop(); }
    void purge() override { loader.purge(); }
    int getTaskCount() override { return loader.getTaskCount(); }

    SerDataLoader loader;
    int run = 0;
    int repeated = 0;
    std::set<std::tuple<Quad*, int, int>> loaded;
};

struct Convergence {
    double seconds = 0;
    int tasks = 0;
    int repeated = 0;
    int tilesNeeding = 0;  // tiles whose level asks for a fine model
    int fewest = 0;        // one task per such tile, two where the level is finer than the set's coarsest
};

// From the world's set-up to the moment no tile waits for a task, with nothing but the update callback (and so
// the world's own passes) running, around a still reference point.
Convergence converge(WorldStorage* storage) {
    Convergence c;
    CountingLoader loader(storage);
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    osg::ref_ptr<osg::Image> coarseTexture = storage->getCoarseTexture();
    const double t0 = now();
    osg::ref_ptr<World> w = new World(WORLD, 1000, &loader);
    const osg::Vec3 o = coarse->getOrigin();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    w->setup(osg::Vec3f(o.x() + 2500, o.y() + 4000, nan), nullptr, coarse.get(), coarseTexture.get());
    osg::NodeVisitor nv(osg::NodeVisitor::UPDATE_VISITOR);
    do {
        (*w->getUpdateCallback())(w.get(), &nv);
        std::this_thread::yield();
    } while (pending(w.get(), false) || loader.getTaskCount() != 0);
    c.seconds = now() - t0;
    c.tasks = loader.run;
    c.repeated = loader.repeated;
    const DetailLevel* coarsest = w->getLowestDetailLevel();
    for (const auto& [q, fine] : fineModels(w.get())) {
        const DetailLevel* level = w->getDetailLevel(q);
        if (isTerminatorLevel(level)) continue;
        ++c.tilesNeeding;
        const bool coarsestWillDo =
            level->hfResolution == coarsest->hfResolution && level->txtResolution == coarsest->txtResolution;
        c.fewest += coarsestWillDo ? 1 : 2;
    }
    return c;
}

// Goal: no detail task repeated for the same tile and level, and no more tasks than the fewest possible.
void reportConvergence(const char* what, const Convergence& c, double reference) {
    std::printf(
        "%-6s start to converged world, still camera: %.3f s (%.1fx a plain fread of the world); %d detail tasks run "
        "for %d tiles that needed one (fewest possible %d), %d repeated for the same tile and level\n",
        what, c.seconds, c.seconds / reference, c.tasks, c.tilesNeeding, c.fewest, c.repeated);
    goalAtMost(std::string(what) + ": detail tasks repeated for the same tile and level", c.repeated, 0);
    goalAtMost(std::string(what) + ": detail tasks run to converge", c.tasks, c.fewest);
}

double freadAll(const std::string& dir, long long& bytes) {
    std::vector<char> buffer(1 << 16);
    const double t0 = now();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        FILE* f = std::fopen(entry.path().c_str(), "rb");
        if (f == nullptr) continue;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) bytes += n;
        std::fclose(f);
    }
    return now() - t0;
}

int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool accepting(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

double freadFiles(const std::vector<std::string>& files, long long& bytes) {
    std::vector<char> buffer(1 << 16);
    const double t0 = now();
    for (const std::string& file : files) {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr) continue;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) bytes += n;
        std::fclose(f);
    }
    return now() - t0;
}

void report(const char* what, const Run& r) {
    long long bytes = 0;
    const double floor = freadFiles(r.finalFiles, bytes);
    const double goal = MOVE_M / FLIGHT_SPEED;
    std::printf(
        "%-6s move %.0f m to idle loader: %.3f s (the move's flight at %.0f m/s takes %.0f s), %d tiles refined "
        "(%.1f tiles/s), longest update-callback run %.1f ms; fread of their %lld bytes: %.3f s\n",
        what, MOVE_M, r.moveToIdle, FLIGHT_SPEED, goal, r.refined, r.refined / std::max(r.moveToIdle, 1e-9),
        r.longestCallback * 1000, bytes, floor);
    goalAtMost(std::string(what) + ": move to idle loader", r.moveToIdle, goal, "s");
}

constexpr float DETAIL_MOVE_M = 2000;
constexpr double DETAIL_OVER_READERS_GOAL = 1.2;
// The decoding helpers may cost the loader no more than this against decoding in its own process.
constexpr double HELPERS_OVER_IN_PROCESS_GOAL = 1.1;
constexpr double RICH_SET_STOP_GOAL_S = 1.0;
constexpr int RICH_SET = 1;

// The files of the models that tiles changed to since before, in the local directory tree.
std::vector<std::string> changedModelFiles(World* w, const std::map<Quad*, QuadSingle*>& before,
                                           const WorldStorage* layout) {
    std::vector<std::string> files;
    for (const auto& [q, fine] : fineModels(w)) {
        if (before.at(q) == fine || fine == nullptr) continue;
        files.push_back(layout->getQuadPath(fine->getQuadResolution(), q->getSize(), q->getBase()));
        files.push_back(layout->getTexturePath(fine->getTextureResolution(), q->getSize(), q->getBase()));
    }
    return files;
}

// The least the loader must do for those models: read and decode their files with the scene library's readers,
// one after the other on this thread.
double decodeFiles(const std::vector<std::string>& files) {
    const double t0 = now();
    for (size_t i = 0; i < files.size(); i += 2) {
        osg::ref_ptr<osg::HeightField> heights = readAllowedHeightFieldFile(files[i]);
        osg::ref_ptr<osg::Image> texture = readAllowedImageFile(files[i + 1]);
        if (!heights.valid() || !texture.valid()) std::fprintf(stderr, "cannot decode %s\n", files[i].c_str());
    }
    return now() - t0;
}

struct SetMove {
    std::string description;  // the detail-level set's
    double stopToConverged = 0;
    size_t tiles = 0;  // whose models the move changed
    double reference = 0;
};

// With the detail-level set chosen and the world converged around the start, the reference point moves 2 km and
// stops; from the stop to the converged world against decoding the files of the models the move changed.
SetMove detailSetMove(WorldStorage* storage, int set) {
    SerDataLoader loader(storage);
    loader.start();
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    osg::ref_ptr<osg::Image> coarseTexture = storage->getCoarseTexture();
    osg::ref_ptr<World> w = new World(WORLD, 1000, &loader);
    const osg::Vec3 o = coarse->getOrigin();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    w->setup(osg::Vec3f(o.x() + 2500, o.y() + 4000, nan), nullptr, coarse.get(), coarseTexture.get());
    w->setCurrentDetailLevelSet(set);
    double ignored = 0;
    settle(w.get(), ignored);

    const auto before = fineModels(w.get());
    osg::Vec3f eye = w->getDetailRefPoint() + osg::Vec3f(DETAIL_MOVE_M, 0, 0);
    eye.z() = static_cast<float>(w->getTerrainHeight(eye.x(), eye.y())) + 50;
    SetMove move;
    move.description = w->getCurrentDetailLevelSet()->description;
    const double t0 = now();
    w->setDetailRefPoint(eye);
    settle(w.get(), ignored);
    move.stopToConverged = now() - t0;
    const std::vector<std::string> files = changedModelFiles(w.get(), before, storage);
    move.tiles = files.size() / 2;
    move.reference = decodeFiles(files);
    return move;
}

void reportSetMove(int set, const SetMove& move) {
    std::printf(
        "set %d (%s) move %.0f m, stop to converged world %.3f s; %zu tiles' final models read and decoded on one "
        "thread %.3f s\n",
        set, move.description.c_str(), DETAIL_MOVE_M, move.stopToConverged, move.tiles, move.reference);
    const std::string name = "set " + std::to_string(set);
    goalAtMost(name + ": stop to converged world over reading and decoding its models",
               move.stopToConverged / std::max(move.reference, 1e-9), DETAIL_OVER_READERS_GOAL);
    if (set == RICH_SET)
        goalAtMost(name + " on the demo world: stop to converged world", move.stopToConverged, RICH_SET_STOP_GOAL_S,
                   "s");
}

// The viewer decodes images from outside in its helper processes: the same moves with them against decoding in
// this process, each side run in turn, the median of a few runs of each.
void detailSetMovesWithHelpers(WorldStorage* storage) {
    // Odd, and enough that a busy machine's stray slow run does not decide the median.
    static constexpr int runs = 9;
    const int sets = countDetailLevelSets(defaultDetailLevelSets);
    std::vector<std::vector<double>> inProcess(sets), withHelpers(sets);
    for (int run = 0; run < runs; ++run) {
        for (int set = 0; set < sets; ++set) {
            installDecodePool(nullptr);
            inProcess[set].push_back(detailSetMove(storage, set).stopToConverged);
            installDecodePool(std::make_unique<DecodePool>(std::vector<std::string>{decodeHelperBesideProgram()},
                                                           DecodePool::defaultHelpers));
            withHelpers[set].push_back(detailSetMove(storage, set).stopToConverged);
        }
    }
    installDecodePool(nullptr);
    const auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    double allHelpers = 0, allHere = 0;
    for (int set = 0; set < sets; ++set) {
        const double helpers = median(withHelpers[set]), here = median(inProcess[set]);
        allHelpers += helpers;
        allHere += here;
        std::printf(
            "set %d, stop to converged world with decoding helpers %.3f s against %.3f s decoding in process "
            "(median of %d)\n",
            set, helpers, here, runs);
        goalAtMost("set " + std::to_string(set) + ": stop to converged world, decoding helpers over in process",
                   helpers / std::max(here, 1e-9), HELPERS_OVER_IN_PROCESS_GOAL);
    }
    std::printf("all sets, stop to converged world with decoding helpers %.3f s against %.3f s\n", allHelpers, allHere);
    goalAtMost("all sets: stop to converged world, decoding helpers over in process",
               allHelpers / std::max(allHere, 1e-9), HELPERS_OVER_IN_PROCESS_GOAL);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string base = argc > 1 ? argv[1] : OMVI_DEMO_WORLD;
    registerTileReaderWriters();
    installReaderAllowList();
    long long bytes = 0;
    const double reference = freadAll(base, bytes);
    std::printf("reference: fread of %lld bytes of the demo world in %.3f s\n", bytes, reference);

    osg::ref_ptr<WorldStorage> local = new LocalStorage(WORLD, base);
    reportConvergence("local", converge(local.get()), reference);
    report("local", page(local.get(), local.get()));
    for (int set = 0; set < countDetailLevelSets(defaultDetailLevelSets); ++set)
        reportSetMove(set, detailSetMove(local.get(), set));
    detailSetMovesWithHelpers(local.get());

    const std::string cache = std::filesystem::temp_directory_path() / ("omvi-world-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(cache);
    setenv("TEMP", cache.c_str(), 1);
    const int port = freePort();
    const pid_t server = fork();
    if (server == 0) {
        const std::string p = std::to_string(port);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory", base.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200 && !accepting(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    osg::ref_ptr<WorldStorage> http = WorldStorage::createFromURL(WORLD, "http://127.0.0.1:" + std::to_string(port));
    reportConvergence("http", converge(http.get()), reference);
    report("http", page(http.get(), local.get()));
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(cache);
    return 0;
}
