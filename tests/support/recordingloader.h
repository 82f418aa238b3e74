#pragma once

#include <deque>
#include <vector>

#include "omvilib/world/dataloader.h"

class WorldStorage;

// A loader without a thread: it keeps what is pushed, runs the loads on request on the calling thread, and
// hands finished tasks back in order.
class RecordingLoader : public DataLoader {
public:
    explicit RecordingLoader(WorldStorage* storage = nullptr) : storage(storage) {}
    ~RecordingLoader();

    void pushTask(LoaderTask* task) override;
    LoaderTask* popTask() override;
    void start() override {}
    void stop() override { stopped = true; }
    void purge() override;
    int getTaskCount() override { return static_cast<int>(pushed.size() + finished.size()); }

    // Loads every pushed task and moves it to the finished ones.
    void loadAll();
    // Deletes the pushed tasks without running them, as a purge of the load queue does.
    void dropPushed();
    // The pushed tasks of one kind (LoadDetails or LoadLayers).
    template <typename T>
    std::vector<T*> pushedOf() const {
        std::vector<T*> found;
        for (LoaderTask* t : pushed)
            if (auto* task = dynamic_cast<T*>(t)) found.push_back(task);
        return found;
    }

    std::vector<LoaderTask*> pushed;
    std::deque<LoaderTask*> finished;
    int purges = 0;
    bool stopped = false;

private:
    WorldStorage* storage;
};
