#pragma once

#include <functional>
#include <osg/NodeCallback>
#include <osg/PolygonMode>
#include <osg/ref_ptr>
#include <string>
#include <vector>

namespace osg {
class FrameStamp;
}

class World;

// A per-frame hook run at the end of the world's update step; main thread.
class WorldUpdateHandler {
public:
    virtual void handle(World* world, const osg::FrameStamp* frameStamp) = 0;

protected:
    ~WorldUpdateHandler() = default;
};

// The world's update step: applies finished load tasks within a time budget, lets the draping follow the terrain,
// runs a detail pass once the loader went idle after tiles changed, then the pending requests, then the hooks.
// Everything here runs on the main thread.
class WorldUpdateCallback : public osg::NodeCallback {
public:
    // Seconds on any steady scale.
    using Clock = std::function<double()>;
    static constexpr float defaultMaxTime = 1.0f / 12.0f;

    WorldUpdateCallback();

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    // Several calls before a frame make one toggle.
    void toggleDetails() { toggleDetailsFlag = true; }
    void triggerLayerAdd(const std::string& name);
    void triggerLayerRemove(const std::string& name);
    // Replaces a request not yet applied.
    void setPolygonMode(osg::PolygonMode::Face face, osg::PolygonMode::Mode mode);
    // The callback does not own its hooks.
    void addUpdateHandler(WorldUpdateHandler* handler) { updateHandlers.push_back(handler); }
    void fireUpdateEvent(World* world, const std::vector<WorldUpdateHandler*>& handlers,
                         const osg::FrameStamp* frameStamp);

    // For tests: the clock of the task budget.
    void setClock(Clock c) { clock = std::move(c); }
    const std::vector<std::string>& getLayersToAdd() const { return layersToAdd; }
    const std::vector<std::string>& getLayersToRemove() const { return layersToRemove; }

protected:
    ~WorldUpdateCallback() override = default;

private:
    // Whether a task was applied.
    bool applyFinishedTasks(World* world);
    void applyToggle(World* world);
    void applyRemovals(World* world);
    void applyAdditions(World* world);

    bool toggleDetailsFlag = false;
    osg::ref_ptr<osg::PolygonMode> newPolyMode;
    std::vector<std::string> layersToRemove;
    std::vector<std::string> layersToAdd;
    std::vector<WorldUpdateHandler*> updateHandlers;
    Clock clock;
    float updateMaxTime = defaultMaxTime;
};
