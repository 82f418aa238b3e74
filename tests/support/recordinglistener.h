#pragma once

#include <atomic>
#include <mutex>
#include <osg/Vec4>
#include <vector>

#include "omvilib/world/terrainchangehandler.h"

// A terrain-change listener with a fixed bound that records the tiles it is told about.
class RecordingListener : public TerrainChangeHandler {
public:
    explicit RecordingListener(const osg::Vec4& bound = osg::Vec4(0, 0, 0, 0)) : bound(bound) {}
    ~RecordingListener() = default;

    osg::Vec4 getTerrainBound() override { return bound; }
    bool handle(const osg::Vec4& tile) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(tile);
        return true;
    }
    std::vector<osg::Vec4> getCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    osg::Vec4 bound;

private:
    std::mutex mutex;
    std::vector<osg::Vec4> calls;
};
