#pragma once

#include <functional>
#include <string>

#include "omvilib/world/dataloader.h"

// A load task of a chosen priority whose load and update run the given functions; its destructor runs onDelete.
class ScriptedTask : public LoaderTask {
public:
    explicit ScriptedTask(int priority, std::function<void()> onLoad = {}, std::function<void()> onUpdate = {},
                          std::function<void()> onDelete = {})
        : priority(priority), onLoad(std::move(onLoad)), onUpdate(std::move(onUpdate)), onDelete(std::move(onDelete)) {}
    ~ScriptedTask() override {
        if (onDelete) onDelete();
    }
    void load() override {
        if (onLoad) onLoad();
    }
    void updateWorld() override {
        if (onUpdate) onUpdate();
    }
    int staticPriority() override { return priority; }
    int dynamicPriority() override { return 0; }
    bool parallel() const override { return runsInParallel; }

    int priority;
    bool runsInParallel = false;

private:
    std::function<void()> onLoad, onUpdate, onDelete;
};
