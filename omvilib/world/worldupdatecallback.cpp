/*
 * Runs once per frame as the World's update callback. It applies finished load tasks within a time
 * budget, lets the drape manager follow the reference point, posts a redraw when anything changed
 * and lets the world run its convergence pass. It then applies the queued layer toggle, removals,
 * additions and polygon mode, calls the hooks and traverses the children. Layer requests gather
 * between frames and are consumed here, so all requests made before a frame take effect together.
 */
#include "omvilib/world/worldupdatecallback.h"

#include <algorithm>
#include <cassert>
#include <osg/NodeVisitor>
#include <osg/Timer>

#include "omvilib/base/redrawrequest.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/detaillevel.h"
#include "omvilib/world/drapemanager.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldloader.h"

namespace {

void eraseName(std::vector<std::string>& names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

void appendOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

template <typename Fn>
void forEachQuadIn(World* world, const QuadC& ll, const QuadC& ur, Fn fn) {
    // getQuad is null outside the grid and for empty tiles, so those are skipped, and tiles not
    // yet made are made here.
    for (int u = ll.u; u <= ur.u; ++u)
        for (int v = ll.v; v <= ur.v; ++v)
            if (Quad* q = world->getQuad(QuadC(u, v))) fn(q);
}

}  // namespace

WorldUpdateCallback::WorldUpdateCallback() {
    const osg::Timer updateTimer;
    // The timer is copied into the clock, so time_s counts from the callback's construction; only
    // differences of it are used.
    clock = [updateTimer] { return updateTimer.time_s(); };
}

void WorldUpdateCallback::triggerLayerAdd(const std::string& name) {
    // A later request cancels an opposite one still pending, and a name is queued once, so only
    // the last add or remove for a name applies.
    eraseName(layersToRemove, name);
    appendOnce(layersToAdd, name);
}

void WorldUpdateCallback::triggerLayerRemove(const std::string& name) {
    eraseName(layersToAdd, name);
    appendOnce(layersToRemove, name);
}

void WorldUpdateCallback::setPolygonMode(osg::PolygonMode::Face face, osg::PolygonMode::Mode mode) {
    newPolyMode = new osg::PolygonMode(face, mode);
}

void WorldUpdateCallback::fireUpdateEvent(World* world, const std::vector<WorldUpdateHandler*>& handlers,
                                          const osg::FrameStamp* frameStamp) {
    for (WorldUpdateHandler* handler : handlers) handler->handle(world, frameStamp);
}

bool WorldUpdateCallback::applyFinishedTasks(World* world) {
    // The time is tested before every task and is 0 before the first, so one ready task is always applied.
    const double start = clock();
    bool applied = false;
    while (updateMaxTime > clock() - start) {
        LoaderTask* task = world->getDataLoader()->popTask();
        if (task == nullptr) break;
        task->updateWorld();
        // Deleting the task here, on the main thread, removes its record from the tile.
        delete task;
        applied = true;
    }
    return applied;
}

void WorldUpdateCallback::applyToggle(World* world) {
    if (!toggleDetailsFlag) return;
    world->setShowLayers(!world->getShowLayers());
    toggleDetailsFlag = false;
}

void WorldUpdateCallback::applyRemovals(World* world) {
    if (layersToRemove.empty()) return;
    world->noteLayersSwitched();
    QuadC ll, ur;
    // Layers are removed only from tiles in the frame around the stored reference point.
    world->getUpdateFrame(world->getDetailRefPoint(), ll, ur);
    while (!layersToRemove.empty()) {
        const std::string name = layersToRemove.front();
        layersToRemove.erase(layersToRemove.begin());
        forEachQuadIn(world, ll, ur, [&](Quad* q) {
            if (q->hasLayer(name)) q->removeLayer(name);
        });
    }
}

void WorldUpdateCallback::applyAdditions(World* world) {
    if (layersToAdd.empty()) return;
    world->noteLayersSwitched();
    QuadC ll, ur;
    const osg::Vec3f ref = world->getDetailRefPoint();
    world->getUpdateFrame(ref, ll, ur);
    forEachQuadIn(world, ll, ur, [&](Quad* q) {
        const float d2 = world->getDistanceFromQuad(q, ref);
        // Only tiles whose level at this distance carries layers get a task, and each task carries
        // every pending name.
        if (world->getDetailLevel(q, d2)->layers)
            world->getDataLoader()->pushTask(new LoadLayers(q, world, d2, layersToAdd));
    });
    layersToAdd.clear();
}

void WorldUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv) {
    World* world = dynamic_cast<World*>(node);
    if (world == nullptr) {
        assert(!"worldupdatecallback: the node must be a World");
        traverse(node, nv);
        return;
    }
    // Whatever changes the scene here is shown in this frame, even with the camera still.
    const bool tasksApplied = applyFinishedTasks(world);
    // After the tasks: pieces for the models they brought are queued in this frame.
    const bool draped = world->getDrapeManager()->update(world->getDetailRefPoint());
    if (draped) world->noteDraped();
    // Pending requests count as changes because they are applied below in this same frame.
    const bool changed = tasksApplied || draped || toggleDetailsFlag || !layersToRemove.empty() ||
                         !layersToAdd.empty() || newPolyMode.valid();
    if (changed) RedrawRequest::post();
    // Runs after the finished tasks were applied, which convergeWhenIdle requires.
    world->convergeWhenIdle();
    applyToggle(world);
    applyRemovals(world);
    applyAdditions(world);
    if (newPolyMode.valid()) {
        // OVERRIDE makes this mode win over modes set below the world, except ones marked
        // PROTECTED.
        world->getOrCreateStateSet()->setAttributeAndModes(newPolyMode.get(),
                                                           osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
        newPolyMode = nullptr;
    }
    // The hooks get a null frame stamp when no visitor was given.
    fireUpdateEvent(world, updateHandlers, nv != nullptr ? nv->getFrameStamp() : nullptr);
    traverse(node, nv);
}
