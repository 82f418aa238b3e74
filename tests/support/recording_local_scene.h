#pragma once

#include <algorithm>
#include <osg/Node>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/base/jobprogress.h"
#include "omvilib/world/world.h"
#include "omviviewer/localimport.h"
#include "omviviewer/localscene.h"

// The side panels' scene, recorded: what the local group holds, the flights and the status texts. Nodes also go
// into the world's local group when a world is given. Viewer tests only (the viewer library).
class RecordingLocalScene : public LocalScene {
public:
    struct Flight {
        osg::Vec3 target;
        double duration;
    };

    explicit RecordingLocalScene(World* world = nullptr) : world(world) {}

    World* getWorld() override { return world; }
    void addNode(osg::Node* node) override {
        ++added;
        nodes.push_back(node);
        if (world) world->addLocalNode(node);
    }
    void removeNode(osg::Node* node) override {
        ++removed;
        nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
        if (world) world->removeLocalNode(node);
    }
    void flyTo(const osg::Vec3& target, double duration) override { flights.push_back({target, duration}); }
    void showStatus(const std::string& text) override { statuses.push_back(text); }
    void showProgress(const std::string& text) override { progress.push_back(text); }

    World* world;
    int added = 0;
    int removed = 0;
    std::vector<osg::ref_ptr<osg::Node>> nodes;  // the local group
    std::vector<Flight> flights;
    std::vector<std::string> statuses;  // outcomes
    std::vector<std::string> progress;
};

// Reads a file of the user's and finishes its import into the scene, both on this thread.
inline osg::ref_ptr<osg::Node> importHere(const std::string& path, LocalScene& scene) {
    JobProgress progress;
    LocalFileRead read = readLocalFile(path, scene.getWorld(), progress);
    return finishLocalImport(path, read, scene);
}
