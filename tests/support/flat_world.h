#pragma once

#include <osg/ref_ptr>

#include "omvilib/world/dataloader.h"
#include "omvilib/world/world.h"

// A loader that runs nothing: pushed tasks are dropped at once, and it reports a settable task count.
class DroppingDataLoader : public DataLoader {
public:
    void pushTask(LoaderTask* task) override;
    LoaderTask* popTask() override { return nullptr; }
    void start() override {}
    void stop() override {}
    void purge() override {}
    int getTaskCount() override { return taskCount; }

    int taskCount = 0;
    int pushed = 0;
};

// A world of 1000 m tiles laid out over a flat coarse model: tiles (0, 0) to (1, 1) at the given terrain
// height, set up with its reference point at (x, y) 50 m above the terrain.
struct FlatWorld {
    FlatWorld(float height, float x = 500, float y = 500);

    DroppingDataLoader loader;
    osg::ref_ptr<World> world;
};
