#pragma once

#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/world/dataloader.h"

struct DetailLevel;
class Layer;
class Quad;
class QuadSingle;
class World;

// Gives a tile its fine terrain model at a detail level, or takes it away.
class LoadDetails : public LoaderTask {
public:
    static const std::string taskId;
    static const std::string& getTaskId() { return taskId; }

    // level null: the level for the tile's distance when the task runs. Records the task in the tile.
    LoadDetails(Quad* q, World* w, const DetailLevel* level, int priority, float dist);
    // Main thread.
    ~LoadDetails() override;

    void load() override;
    void updateWorld() override;
    int staticPriority() override { return pri; }
    int dynamicPriority() override { return static_cast<int>(dist); }
    // Tiles load apart, so that a tile whose files a server holds back keeps no other tile waiting.
    bool parallel() const override { return true; }

    const DetailLevel* getDetailLevel() const { return dl; }
    float getDistance() const { return dist; }
    Quad* getQuad() const { return q.get(); }

private:
    osg::ref_ptr<Quad> q;
    osg::ref_ptr<World> w;
    osg::ref_ptr<QuadSingle> terrain;
    bool clearFine = false;
    const DetailLevel* dl;
    int pri;
    float dist;
};

// Gives a tile the named layers it does not have yet.
class LoadLayers : public LoaderTask {
public:
    static const std::string taskId;
    static const std::string& getTaskId() { return taskId; }
    static constexpr const char* layerMimeType = "application/vnd.sefo-gis.zdl+xml";

    // Records the task in the tile once.
    LoadLayers(Quad* q, World* w, float dist, const std::vector<std::string>& layers);
    // Main thread.
    ~LoadLayers() override;

    void load() override;
    void updateWorld() override;
    int staticPriority() override { return PRIORITY_LAYERS; }
    int dynamicPriority() override { return static_cast<int>(dist); }

    const std::vector<std::string>& getLayersToLoad() const { return layersToLoad; }
    float getDistance() const { return dist; }
    Quad* getQuad() const { return q.get(); }

private:
    osg::ref_ptr<Quad> q;
    osg::ref_ptr<World> w;
    float dist;
    std::vector<std::string> layersToLoad;
    std::vector<osg::ref_ptr<Layer>> layers;
};
