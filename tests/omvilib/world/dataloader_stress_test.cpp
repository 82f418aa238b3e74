#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "omvilib/storage/storage.h"
#include "omvilib/world/dataloader.h"
#include "support/scriptedtask.h"

// Pushes, pops and purges on the main thread while the worker loads; then the loader goes with tasks in flight.
TEST(DataLoaderStress, PushPopPurgeThenDestroy) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    std::atomic<int> created{0}, deleted{0}, loaded{0};
    {
        SerDataLoader loader(storage.get());
        loader.start();
        for (int i = 0; i < 5000; ++i) {
            ++created;
            loader.pushTask(new ScriptedTask(
                i % PRIORITY_LAST, [&] { ++loaded; }, {}, [&] { ++deleted; }));
            if (i % 7 == 0) std::unique_ptr<LoaderTask>(loader.popTask());
            if (i % 500 == 0) loader.purge();
            loader.getTaskCount();
        }
    }
    EXPECT_EQ(deleted.load(), created.load());
}
