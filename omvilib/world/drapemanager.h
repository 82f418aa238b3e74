#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <osg/Vec3f>
#include <osg/observer_ptr>
#include <thread>
#include <unordered_map>
#include <vector>

#include "omvilib/world/drapebudget.h"
#include "omvilib/world/drapecutter.h"
#include "omvilib/world/drapesurface.h"

class DrapedLayer;
class DrapedLayerLink;
class TileBlock;
class World;

// Keeps the draped data of one world on its terrain: it knows the draped nodes in the scene (without keeping them
// alive) and the terrain units that exist (every tile that shows a fine model, every block's coarse part), and when
// a unit appears or changes, cuts the nodes that meet it for that unit only, nearest units first, on its own
// workers. Finished pieces are laid into their nodes on the main thread within a slice of each frame; pieces of a
// unit that changed again meanwhile, or of a node that went, are dropped. All pieces together stay within one bound
// (OMVI_DRAPED_MAX_MB): a node whose cut would pass it is drawn at its own vertices from then on, and one too large
// even for that is left out, each with one message naming it. Its world outlives it: the world owns it and ends it
// first, which stops the workers at once.
class DrapeManager {
public:
    static constexpr int workerCount = 2;
    // The main thread's time per frame for laying pieces in; one result at least is always laid in.
    static constexpr double layInSeconds = 0.004;
    // The eye moves this far (squared metres) before the queue is put in order again.
    static constexpr double reorderMove2 = 200.0 * 200.0;

    DrapeManager(World& world, size_t bound);
    ~DrapeManager();
    DrapeManager(const DrapeManager&) = delete;
    DrapeManager& operator=(const DrapeManager&) = delete;

    // Main thread: the node takes part from the next update on; the number names it.
    uint64_t enlist(DrapedLayer* layer);
    // Any thread: the node is going; nothing touches it afterwards.
    void leave(uint64_t node);

    // Main thread, once a frame: follows the units, queues cuts, lays finished ones in; true when the scene changed.
    bool update(const osg::Vec3f& eye);
    // Main thread: whether draping work is queued, running, or done and not laid in yet.
    bool isBusy();
    // Main thread: waits until a result is ready to lay in or nothing is queued or running, at most that long;
    // whether the wait ended that way.
    bool waitForResults(double seconds);

    // Any thread.
    size_t getUsedBytes() const { return budget.getUsed(); }
    size_t getBoundBytes() const { return budget.getBound(); }
    // Cuts run to their end (of units and at own vertices), since the start.
    uint64_t getCutCount() const { return cutCount.load(); }

private:
    struct Ticket {
        std::atomic<bool> stale{false};
    };
    // One cut to run: of a node over a unit, or of a node at its own vertices (own set).
    struct Job {
        uint64_t node = 0;
        UnitKey unit;
        bool own = false;
        std::shared_ptr<Ticket> ticket;
        osg::ref_ptr<const DrapedSource> source;
        osg::ref_ptr<const DrapeSurface> surface;
        std::shared_ptr<const TerrainLookup> terrain;
        PlanRect extent;
        double distance = 0;
    };
    struct Result {
        Job job;
        CutOutcome outcome = CutOutcome::Cancelled;
        bool outOfMemory = false;
        DrapedPiece piece;
    };
    enum class Mode { Cut, OwnVertices, LeftOut };
    struct Node {
        std::shared_ptr<DrapedLayerLink> layer;
        osg::ref_ptr<const DrapedSource> source;
        PlanRect bound;
        Mode mode = Mode::Cut;
        // The bytes of the piece shown for each unit.
        std::unordered_map<UnitKey, size_t, UnitKeyHash> pieces;
        std::unordered_map<UnitKey, std::shared_ptr<Ticket>, UnitKeyHash> pending;
        // At its own vertices: the bytes shown, the cut under way, and whether the terrain changed since it began.
        size_t ownBytes = 0;
        std::shared_ptr<Ticket> ownPending;
        bool ownDirty = false;
    };
    struct Unit {
        PlanRect extent;
        // What it showed when last looked at: a tile's samples, or a block's drawn step and tiles on their own.
        osg::ref_ptr<const TerrainSamples> samples;
        osg::observer_ptr<TileBlock> block;
        int step = 0;
        unsigned revision = 0;
        // Made when a cut first needs it.
        osg::ref_ptr<const DrapeSurface> surface;
        bool seen = false;
    };

    void workerLoop();
    Result run(Job job);

    void takeLeavers();
    void takeNewcomers();
    void followUnits();
    // Queues cuts of the nodes that meet the area over the unit (all of it when area is null).
    void recut(const UnitKey& key, Unit& unit, const PlanRect* area);
    void queueCut(uint64_t id, Node& node, const UnitKey& key, Unit& unit);
    void queueOwnVertices(uint64_t id, Node& node);
    void dropPiece(Node& node, const UnitKey& key);
    void dropEverything(Node& node);
    bool layIn(Result& result);
    void toOwnVertices(uint64_t id, Node& node);
    void leaveOut(Node& node, const char* why);
    void push(Job job);
    const DrapeSurface* surfaceOf(Unit& unit);

    World& world;
    DrapeBudget budget;
    std::atomic<uint64_t> cutCount{0};

    // Main thread.
    uint64_t lastNode = 0;
    std::unordered_map<uint64_t, Node> nodes;
    std::vector<uint64_t> newcomers;
    std::unordered_map<UnitKey, Unit, UnitKeyHash> units;
    osg::Vec3f orderedAt;
    bool reorder = false;

    // Shared with the workers, under mutex.
    std::mutex mutex;
    std::condition_variable jobsReady, resultsReady;
    std::vector<Job> queue;  // farthest first
    int running = 0;
    std::atomic<bool> stopping{false};
    std::deque<Result> results;
    std::vector<uint64_t> leavers;
    std::vector<std::thread> workers;
};
