/*
 * A worker thread reads a Quad's terrain height, fine-model state, layers and loader tasks, and
 * adds and removes a listener. Meanwhile the main thread swaps fine models, adds and removes
 * layers and tasks, and clears the fine model. The only value checked is the height. It must be
 * 200 or 300 from the two models, or 100 when the quad has no fine model.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "omvilib/world/quad.h"
#include "support/recordinglistener.h"
#include "support/terrainfixtures.h"

// The worker's queries and listener changes against the main thread's model and layer swaps.
TEST(QuadStress, WorkerQueriesAgainstMainThreadSwaps) {
    osg::ref_ptr<Quad> q = makeTestQuad();
    osg::ref_ptr<QuadSingle> models[] = {flatFineModel(5000, 7000, 10, 32, 200),
                                         flatFineModel(5000, 7000, 20, 64, 300)};
    std::atomic<bool> done{false};
    std::atomic<int> badHeights{0};
    std::atomic<int> queries{0};

    std::thread worker([&] {
        RecordingListener listener;
        // Runs until the main thread is done and at least 100 queries have been made, so the
        // worker does work even if the main loop ends first.
        while (!done || queries < 100) {
            const float h = q->getTerrainHeight(5500, 7500);
            // Any other value means the height was read from a model that was half swapped in or
            // out.
            if (h != 100 && h != 200 && h != 300) ++badHeights;
            q->hasFine();
            q->hasFine(20, 64, 1);
            q->hasLayer("buildings");
            q->hasLoaderTask("LoadDetails");
            q->addTerrainChangeHandler(&listener);
            q->removeTerrainChangeHandler(&listener);
            ++queries;
        }
    });

    for (int i = 0; i < 3000; ++i) {
        q->setFine(models[i % 2].get());
        osg::ref_ptr<Layer> layer = new Layer(new osg::Group);
        layer->setName("buildings");
        // Each round adds another layer named buildings, while an earlier one may still be in the
        // quad, so the add also meets the duplicate case while the worker is reading.
        q->addLayer(layer.get());
        q->addLoaderTask("LoadDetails");
        if (i % 3 == 0) q->removeLayer("buildings");
        if (i % 5 == 0) q->clearFine();
        q->removeLoaderTask("LoadDetails");
    }
    done = true;
    worker.join();
    EXPECT_EQ(badHeights, 0);
}
