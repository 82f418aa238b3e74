#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "omvilib/world/layerset.h"

// The loader's worker asks a tile for its layers while the main thread adds and removes them.
TEST(LayerSetStress, WorkerReadsWhileMainThreadChangesTheSet) {
    static constexpr int reads = 20000;
    LayerSet set;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < reads; ++i) {
            set.hasLayer("buildings");
            set.hasLayers();
        }
        done.store(true);
    });
    for (int i = 0; !done.load(); ++i) {
        osg::ref_ptr<Layer> layer = new Layer(new osg::Node);
        layer->setName(i % 2 ? "buildings" : "places");
        set.addLayer(layer.get());
        if (i % 3 == 0) set.removeLayer("buildings");
        if (i % 7 == 0) set.removeAllLayers();
    }
    worker.join();
}
