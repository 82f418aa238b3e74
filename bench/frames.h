#pragma once

#include <time.h>

#include <algorithm>
#include <osg/Timer>
#include <vector>

// Frame costs as the benchmarks that draw measure them: each frame's wall time and the processor time of all the
// process's threads, which includes the software renderer's own rasterising threads and which a loaded machine
// stretches far less than the wall time. Both sides of a comparison are measured frame by frame, interleaved, and
// compared by median and 99th percentile.

inline double processorSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct FrameCost {
    double wall, processor;
};

// The cost of draw(), which draws one frame.
template <class Draw>
FrameCost measureFrame(Draw draw) {
    const double processor = processorSeconds();
    const osg::Timer_t wall = osg::Timer::instance()->tick();
    draw();
    return {osg::Timer::instance()->delta_s(wall, osg::Timer::instance()->tick()), processorSeconds() - processor};
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// The costs of a run of frames of one side.
struct FrameTimes {
    std::vector<double> wall, processor;
    void add(const FrameCost& cost) {
        wall.push_back(cost.wall);
        processor.push_back(cost.processor);
    }
    void append(const FrameTimes& more) {
        wall.insert(wall.end(), more.wall.begin(), more.wall.end());
        processor.insert(processor.end(), more.processor.begin(), more.processor.end());
    }
    size_t count() const { return wall.size(); }
};
