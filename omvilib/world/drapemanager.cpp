/*
 * Drives draped cuts from the main thread and runs them on worker threads. Each update takes
 * leavers, then follows the world's terrain units and queues a cut for every node that meets a new
 * or changed unit. It then queues newcomers against the current units, sorts the queue, and lays
 * finished results in for a few milliseconds. Every job carries a ticket: a newer job for the same
 * node and unit, or the node's departure, marks the older ticket stale, so its cut cancels and
 * layIn drops its result. The bytes each node shows are recorded, so replacing, dropping or
 * discarding a piece gives them back to the budget.
 */
#include "omvilib/world/drapemanager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <osg/Geode>
#include <osg/Timer>

#include "omvilib/base/xputils.h"
#include "omvilib/world/coarsefield.h"
#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/world.h"

namespace {

// The piece of a node drawn at its own vertices stands in the node's list of pieces under a key no unit has.
const UnitKey ownVerticesKey{UnitKey::Tile, INT_MIN, INT_MIN};

// Turns byte bounds into whole MiB for messages: a bound of 268435456 bytes reads as 256.
constexpr size_t mebibyte = size_t(1) << 20;

// Squared plan distance from the eye to the nearest point of a rectangle.
double distance2(const osg::Vec3f& eye, const PlanRect& r) {
    // Each axis takes the gap to the nearer edge, or 0 when the eye lies between the edges: eye
    // (5,5) and rectangle (10,0)..(20,20) give dx 5 and dy 0, so 25.
    const double dx = std::max({r.lo.x() - eye.x(), eye.x() - r.hi.x(), 0.0});
    const double dy = std::max({r.lo.y() - eye.y(), eye.y() - r.hi.y(), 0.0});
    return dx * dx + dy * dy;
}

// The squares that one surface draws and the other does not, as the box around them; empty (lo > hi) for none.
PlanRect changedSquares(const DrapeSurface& a, const DrapeSurface& b) {
    PlanRect changed{osg::Vec2d(1, 1), osg::Vec2d(-1, -1)};
    bool any = false;
    const auto note = [&](const PlanRect& s) {
        if (!any) changed = s;
        changed.expandBy(s.lo);
        changed.expandBy(s.hi);
        any = true;
    };
    // Squares match only when their corners are exactly equal.
    const auto missing = [](const DrapeSurface& from, const PlanRect& s) {
        return std::none_of(from.getSquares().begin(), from.getSquares().end(),
                            [&s](const PlanRect& t) { return t.lo == s.lo && t.hi == s.hi; });
    };
    // Both directions count, so tiles going on and tiles going off both widen the box: a with S1,
    // S2 and b with S2, S3 give the box around S1 and S3.
    for (const PlanRect& s : a.getSquares())
        if (missing(b, s)) note(s);
    for (const PlanRect& s : b.getSquares())
        if (missing(a, s)) note(s);
    return changed;
}

osg::ref_ptr<osg::Geode> geodeOf(const DrapedSource& source, const DrapedPiece& piece) {
    // A piece with no geometries gives no geode, so layIn shows nothing for that unit.
    if (piece.geometries.empty()) return nullptr;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (const auto& [batch, geometry] : piece.geometries) {
        // Every geometry of one batch shares that batch's state set; this runs from layIn on the
        // main thread.
        geometry->setStateSet(source.getBatches()[batch].state.get());
        geode->addDrawable(geometry.get());
    }
    return geode;
}

}  // namespace

DrapeManager::DrapeManager(World& world, size_t bound) : world(world), budget(bound) {
    for (int i = 0; i < workerCount; ++i) workers.emplace_back(&DrapeManager::workerLoop, this);
}

DrapeManager::~DrapeManager() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting stopping and clearing the queue under the lock keeps woken workers from taking
        // another job. Running cuts see stopping through their cancel check, and their results are
        // not kept.
        stopping = true;
        queue.clear();
    }
    jobsReady.notify_all();
    for (std::thread& t : workers) t.join();
}

uint64_t DrapeManager::enlist(DrapedLayer* layer) {
    // Ids start at 1 and are never reused, so a stale id cannot reach a newer node.
    const uint64_t id = ++lastNode;
    Node& node = nodes[id];
    node.layer = layer->getLink();
    node.source = &layer->getSource();
    node.bound = node.source->getExtent();
    // No cut is queued here; takeNewcomers queues them on the next update, against units already
    // followed.
    newcomers.push_back(id);
    return id;
}

void DrapeManager::leave(uint64_t node) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only recorded here; takeLeavers does the removal on the main thread, so other threads never
    // touch nodes.
    leavers.push_back(node);
}

void DrapeManager::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            jobsReady.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) return;
            // The queue is sorted farthest first, so its back is the nearest job.
            job = std::move(queue.back());
            queue.pop_back();
            // running rises under the same lock as the pop, so isBusy and waitForResults never see
            // an empty queue and zero running while a job is in flight.
            ++running;
        }
        Result result = run(std::move(job));
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            if (!stopping) results.push_back(std::move(result));
        }
        resultsReady.notify_all();
    }
}

DrapeManager::Result DrapeManager::run(Job job) {
    Result result;
    result.job = std::move(job);
    const Job& j = result.job;
    // A job that went stale before it started returns Cancelled with an empty piece.
    if (j.ticket->stale) return result;
    // This raw pointer stays valid through the cut because result.job holds the ticket's
    // shared_ptr.
    const Ticket* ticket = j.ticket.get();
    // The cutter polls this to cancel once the ticket goes stale or the manager stops, and it is
    // given the budget to report OverBudget against.
    const CutControl control{[this, ticket] { return ticket->stale || stopping; }, &budget};
    try {
        result.outcome = j.own ? DrapeCutter::placeOwnVertices(*j.source, *j.terrain, control, result.piece)
                               : DrapeCutter::cut(*j.source, *j.surface, control, result.piece);
    } catch (const std::bad_alloc&) {
        result.outcome = CutOutcome::Cancelled;
        result.outOfMemory = true;
        result.piece = DrapedPiece();
    }
    if (result.outcome == CutOutcome::Done) ++cutCount;
    return result;
}

void DrapeManager::push(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(job));
    }
    // The next update sorts the queue again, so the new job takes its place by distance.
    reorder = true;
    jobsReady.notify_one();
}

bool DrapeManager::update(const osg::Vec3f& eye) {
    // Leavers go first so followUnits queues nothing for a node that is going; units are followed
    // before newcomers, so newcomers are cut against the current units.
    takeLeavers();
    followUnits();
    takeNewcomers();
    if (reorder || (eye - orderedAt).length2() > reorderMove2) {
        std::lock_guard<std::mutex> lock(mutex);
        // Own-vertex jobs get distance 0, so they sort to the back and are taken before unit cuts.
        for (Job& job : queue) job.distance = job.own ? 0 : distance2(eye, job.extent);
        // Descending order: distances 100, 0 and 2500 sort to 2500, 100, 0, and the workers take 0
        // first.
        std::sort(queue.begin(), queue.end(), [](const Job& a, const Job& b) { return a.distance > b.distance; });
        reorder = false;
        orderedAt = eye;
    }
    const osg::Timer timer;
    bool changed = false;
    // The first result is laid in whatever the timer says; further ones only while less than
    // layInSeconds has passed.
    for (bool first = true; first || timer.time_s() < layInSeconds; first = false) {
        Result result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (results.empty()) break;
            result = std::move(results.front());
            results.pop_front();
        }
        // layIn is evaluated first, so it still runs once changed is true.
        changed = layIn(result) || changed;
    }
    return changed;
}

bool DrapeManager::isBusy() {
    if (!newcomers.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex);
    return !queue.empty() || running > 0 || !results.empty() || !leavers.empty();
}

bool DrapeManager::waitForResults(double seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns the predicate's value when the wait ends, so false means time ran out with no result
    // and work still under way.
    return resultsReady.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [this] { return !results.empty() || (queue.empty() && running == 0); });
}

void DrapeManager::takeLeavers() {
    std::vector<uint64_t> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping under the lock keeps leave() callers on other threads from waiting while the
        // nodes are dropped.
        gone.swap(leavers);
    }
    for (const uint64_t id : gone) {
        const auto found = nodes.find(id);
        if (found == nodes.end()) continue;
        Node& node = found->second;
        // Stale tickets cancel running cuts, and layIn drops any result because the node is no
        // longer found.
        for (auto& [key, ticket] : node.pending) ticket->stale = true;
        if (node.ownPending) node.ownPending->stale = true;
        // Its pieces go with the node.
        for (const auto& [key, bytes] : node.pieces) budget.release(bytes);
        budget.release(node.ownBytes);
        nodes.erase(found);
        newcomers.erase(std::remove(newcomers.begin(), newcomers.end(), id), newcomers.end());
    }
}

const DrapeSurface* DrapeManager::surfaceOf(Unit& unit) {
    // The surface is made once and kept until followUnits resets it. It comes from the tile's
    // samples over its extent, or from the block's drawn surface while the block still exists;
    // with neither, the result is null.
    if (!unit.surface.valid()) {
        if (unit.samples.valid()) {
            unit.surface = new DrapeSurface(unit.samples, {unit.extent});
        } else {
            osg::ref_ptr<TileBlock> block;
            if (unit.block.lock(block)) unit.surface = block->drawnSurface();
        }
    }
    return unit.surface.get();
}

void DrapeManager::followUnits() {
    std::vector<TerrainUnit> listed;
    world.listTerrainUnits(listed);
    // Units not listed this time stay unseen and are removed below.
    for (auto& [key, unit] : units) unit.seen = false;
    for (const TerrainUnit& t : listed) {
        const auto [it, added] = units.try_emplace(t.key);
        Unit& unit = it->second;
        unit.seen = true;
        unit.extent = t.extent;
        if (t.fine.valid()) {
            const TerrainSamples* samples = t.fine->getSamples();
            if (samples == nullptr) {
                // A model that does not fit its tile draws nothing.
                unit.seen = false;
                continue;
            }
            if (!added && unit.samples.get() == samples) continue;
            // New samples with equal heights keep their pieces, though the cached surface is still
            // rebuilt on its next use.
            const bool same = !added && unit.samples.valid() && unit.samples->sameAs(*samples);
            unit.samples = samples;
            unit.surface = nullptr;
            // A new texture on the same heights leaves the pieces as they are.
            if (!same) recut(t.key, unit, nullptr);
            continue;
        }
        const int step = t.block->getDrawnStep();
        const unsigned revision = t.block->getOwnRevision();
        if (!added && unit.step == step && unit.revision == revision) continue;
        const osg::ref_ptr<const DrapeSurface> before = unit.surface;
        const bool stepKept = !added && unit.step == step;
        unit.block = t.block.get();
        unit.step = step;
        unit.revision = revision;
        unit.surface = nullptr;
        // With the step kept, only the squares that differ between the old and new surface are
        // recut, and none at all when no square differs (lo > hi). A new step, or no earlier
        // surface, recuts the whole unit.
        if (stepKept && before.valid()) {
            // Only tiles went on or off their own: only what lies on them changes.
            const PlanRect changed = changedSquares(*before, *surfaceOf(unit));
            if (changed.lo.x() <= changed.hi.x()) recut(t.key, unit, &changed);
        } else {
            recut(t.key, unit, nullptr);
        }
    }
    for (auto it = units.begin(); it != units.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        for (auto& [id, node] : nodes) {
            // Cut nodes lose that unit's piece; own-vertex nodes that meet it are redone without
            // it; left-out nodes are untouched.
            if (node.mode == Mode::Cut) dropPiece(node, it->first);
            if (node.mode == Mode::OwnVertices && node.bound.meets(it->second.extent)) queueOwnVertices(id, node);
        }
        it = units.erase(it);
    }
}

void DrapeManager::recut(const UnitKey& key, Unit& unit, const PlanRect* area) {
    for (auto& [id, node] : nodes) {
        if (!node.bound.meets(unit.extent) || (area != nullptr && !node.bound.meets(*area))) continue;
        if (node.mode == Mode::Cut) queueCut(id, node, key, unit);
        if (node.mode == Mode::OwnVertices) queueOwnVertices(id, node);
    }
}

void DrapeManager::takeNewcomers() {
    std::vector<uint64_t> fresh;
    fresh.swap(newcomers);
    for (const uint64_t id : fresh) {
        const auto found = nodes.find(id);
        if (found == nodes.end()) continue;
        for (auto& [key, unit] : units)
            if (found->second.bound.meets(unit.extent)) queueCut(id, found->second, key, unit);
    }
}

void DrapeManager::queueCut(uint64_t id, Node& node, const UnitKey& key, Unit& unit) {
    const auto pending = node.pending.find(key);
    // An older cut for the same unit goes stale, and the new ticket replaces it in pending below.
    if (pending != node.pending.end()) pending->second->stale = true;
    const DrapeSurface* surface = surfaceOf(unit);
    if (surface == nullptr || surface->getSquares().empty()) {
        // The unit draws no terrain of its own now.
        dropPiece(node, key);
        return;
    }
    Job job;
    job.node = id;
    job.unit = key;
    job.ticket = std::make_shared<Ticket>();
    job.source = node.source;
    job.surface = surface;
    job.extent = unit.extent;
    node.pending[key] = job.ticket;
    push(std::move(job));
}

void DrapeManager::queueOwnVertices(uint64_t id, Node& node) {
    // Only one own-vertex cut runs at a time: a request during one marks the node dirty, and layIn
    // queues another once the running cut is laid in.
    if (node.ownPending) {
        node.ownDirty = true;
        return;
    }
    // The function holds the coarse height field so workers can read it, and it returns 0 when the
    // world has none.
    osg::ref_ptr<const osg::HeightField> coarse = world.getCoarseHeights();
    auto terrain = std::make_shared<TerrainLookup>(world.getQuadSize(), [coarse](double x, double y) {
        return coarse.valid() ? static_cast<double>(coarseHeightAt(coarse.get(), x, y)) : 0.0;
    });
    for (auto& [key, unit] : units)
        if (node.bound.meets(unit.extent))
            if (const DrapeSurface* surface = surfaceOf(unit)) terrain->add(surface);
    Job job;
    job.node = id;
    job.own = true;
    job.ticket = std::make_shared<Ticket>();
    job.source = node.source;
    job.terrain = std::move(terrain);
    job.extent = node.bound;
    node.ownPending = job.ticket;
    node.ownDirty = false;
    push(std::move(job));
}

void DrapeManager::dropPiece(Node& node, const UnitKey& key) {
    const auto pending = node.pending.find(key);
    // The pending cut is cancelled and forgotten, so a later result for it is no longer current.
    if (pending != node.pending.end()) {
        pending->second->stale = true;
        node.pending.erase(pending);
    }
    const auto shown = node.pieces.find(key);
    if (shown == node.pieces.end()) return;
    budget.release(shown->second);
    node.pieces.erase(shown);
    node.layer->with([&key](DrapedLayer& layer) { layer.showPiece(key, nullptr); });
}

void DrapeManager::dropEverything(Node& node) {
    // Stops every cut of the node, gives back every byte it held and empties its layer; setting
    // the mode is left to the caller.
    for (auto& [key, ticket] : node.pending) ticket->stale = true;
    node.pending.clear();
    if (node.ownPending) node.ownPending->stale = true;
    node.ownPending = nullptr;
    node.ownDirty = false;
    for (const auto& [key, bytes] : node.pieces) budget.release(bytes);
    node.pieces.clear();
    budget.release(node.ownBytes);
    node.ownBytes = 0;
    node.layer->with([](DrapedLayer& layer) { layer.clearPieces(); });
}

void DrapeManager::toOwnVertices(uint64_t id, Node& node) {
    logMessage(LOG_WARNING,
               "Draped data %s takes draped geometry past OMVI_DRAPED_MAX_MB (%zu MiB): the rest of it is drawn at its "
               "own vertices",
               node.source->getName().c_str(), budget.getBound() / mebibyte);
    // Dropping everything first makes every pending unit cut stale, so their over-budget results
    // are not current and this message comes once per node.
    dropEverything(node);
    node.mode = Mode::OwnVertices;
    queueOwnVertices(id, node);
}

void DrapeManager::leaveOut(Node& node, const char* why) {
    logMessage(LOG_ERROR, "Draped data %s is left out: %s", node.source->getName().c_str(), why);
    dropEverything(node);
    // Neither recut nor unit removal queues anything for a left-out node.
    node.mode = Mode::LeftOut;
}

bool DrapeManager::layIn(Result& result) {
    const Job& job = result.job;
    const bool done = result.outcome == CutOutcome::Done;
    const auto found = nodes.find(job.node);
    // Current only while the node exists, the ticket is not stale, and it is still the very ticket
    // the node waits on for that unit or for its own vertices.
    const auto isCurrent = [&](const Node& node) {
        if (job.own) return node.ownPending == job.ticket;
        const auto pending = node.pending.find(job.unit);
        return pending != node.pending.end() && pending->second == job.ticket;
    };
    const bool current = found != nodes.end() && !job.ticket->stale && isCurrent(found->second);
    if (!current) {
        // A discarded completed piece gives its bytes back.
        if (done) budget.release(result.piece.bytes);
        return false;
    }
    Node& node = found->second;
    if (job.own)
        node.ownPending = nullptr;
    else
        node.pending.erase(job.unit);
    if (result.outOfMemory) {
        leaveOut(node, "there is not enough memory to cut it");
        return true;
    }
    if (result.outcome == CutOutcome::OverBudget) {
        // Over budget at its own vertices, the node is left out; over budget on a unit, it
        // switches to its own vertices.
        if (job.own) {
            const std::string why = "even at its own vertices it takes draped geometry past OMVI_DRAPED_MAX_MB (" +
                                    std::to_string(budget.getBound() / mebibyte) + " MiB)";
            leaveOut(node, why.c_str());
        } else {
            toOwnVertices(job.node, node);
        }
        return true;
    }
    if (!done) return false;
    const osg::ref_ptr<osg::Geode> geode = geodeOf(*node.source, result.piece);
    const UnitKey shownAs = job.own ? ownVerticesKey : job.unit;
    // When with() returns false the piece was not shown, so its bytes are given back.
    if (!node.layer->with([&](DrapedLayer& layer) { layer.showPiece(shownAs, geode.get()); })) {
        budget.release(result.piece.bytes);
        return false;
    }
    // An own-vertex piece replaces the previous one under one key, whose bytes are released. A
    // terrain change during the cut queues another.
    if (job.own) {
        budget.release(node.ownBytes);
        node.ownBytes = result.piece.bytes;
        if (node.ownDirty) queueOwnVertices(job.node, node);
        return true;
    }
    // Replacing a unit's piece releases the older bytes: 3 MiB shown and 5 MiB new leave 5 MiB
    // charged for that unit.
    const auto before = node.pieces.find(job.unit);
    if (before != node.pieces.end()) budget.release(before->second);
    if (geode.valid()) {
        node.pieces[job.unit] = result.piece.bytes;
    } else {
        node.pieces.erase(job.unit);
        budget.release(result.piece.bytes);
    }
    return true;
}
