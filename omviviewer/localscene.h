#pragma once

#include <osg/Vec3>
#include <string>

namespace osg {
class Node;
}
class OmviUI;
class World;

// What the side panels change in the running viewer: the world's group of local nodes, the camera and the
// head-up display's status line. GUI thread, once the start-up thread has handed the scene over.
class LocalScene {
public:
    virtual ~LocalScene() = default;

    // The world that grids and shapes are draped on.
    virtual World* getWorld() = 0;
    virtual void addNode(osg::Node* node) = 0;
    // Does nothing for a node that is not there.
    virtual void removeNode(osg::Node* node) = 0;
    // A timed flight (seconds).
    virtual void flyTo(const osg::Vec3& target, double duration) = 0;
    // What became of a job (an import, a flood surface): every such text is shown in turn.
    virtual void showStatus(const std::string& text) = 0;
    // How far a running job has come: a later one (of any job) takes its place, and none hides an outcome.
    virtual void showProgress(const std::string& text) = 0;

    // Why nothing of what the node draws lies over the world's grid (near the Gauss-Krueger plane without a world):
    // "it holds nothing to show" or "it lies outside the world"; empty when some of it does.
    std::string whyNotInWorld(const osg::Node& node);
    // Flies to height metres above the centre of the node's bound, moved onto the part of the node over the world
    // when the centre lies beside it; when nothing of the node lies over the world the camera stays and the status
    // line says that what is named lies outside the world. False when the camera stays.
    bool flyAbove(const osg::Node& node, const std::string& name, float height, double duration);
};

// The scene of the user interface: its world, manipulator and head-up display.
class UILocalScene : public LocalScene {
public:
    // How long a status text stays, in seconds.
    static constexpr unsigned statusSeconds = 5;

    explicit UILocalScene(OmviUI* ui) : ui(ui) {}

    World* getWorld() override;
    void addNode(osg::Node* node) override;
    void removeNode(osg::Node* node) override;
    void flyTo(const osg::Vec3& target, double duration) override;
    void showStatus(const std::string& text) override;
    void showProgress(const std::string& text) override;

private:
    OmviUI* ui;
};
