#include "omvilib/world/dataloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "omvilib/base/semaphore.h"
#include "omvilib/storage/storage.h"
#include "support/log_lines.h"
#include "support/scriptedtask.h"
#include "support/storage_lists.h"
#include "support/tempdir.h"

namespace {

int priorityOf(LoaderTask* task) { return static_cast<ScriptedTask*>(task)->priority; }

}  // namespace

TEST(DataLoaderQueue, PopsByPriorityThenPushOrder) {
    DataLoaderQueue q;
    ScriptedTask* tasks[] = {new ScriptedTask(3), new ScriptedTask(1), new ScriptedTask(3), new ScriptedTask(1)};
    for (ScriptedTask* t : tasks) q.push(t);
    EXPECT_EQ(q.getTaskCount(), 4);
    const ScriptedTask* want[] = {tasks[1], tasks[3], tasks[0], tasks[2]};
    for (const ScriptedTask* w : want) {
        std::unique_ptr<LoaderTask> got(q.pop());
        EXPECT_EQ(got.get(), w);
    }
    EXPECT_EQ(q.getTaskCount(), 0);
}

TEST(DataLoaderQueue, TryPop) {
    DataLoaderQueue q;
    EXPECT_EQ(q.tryPop(), nullptr);
    auto* task = new ScriptedTask(2);
    q.push(task);
    std::unique_ptr<LoaderTask> got(q.tryPop());
    EXPECT_EQ(got.get(), task);
    EXPECT_EQ(q.tryPop(), nullptr);
}

TEST(DataLoaderQueue, PurgeDeletesAndLeavesListsUsable) {
    DataLoaderQueue q;
    int deleted = 0;
    for (int i = 0; i < 2; ++i) q.push(new ScriptedTask(3, {}, {}, [&] { ++deleted; }));
    q.purge();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(q.getTaskCount(), 0);
    // Nothing of the purged tasks is left to take.
    EXPECT_EQ(q.tryPop(), nullptr);
    EXPECT_EQ(q.tryPop(), nullptr);
    q.push(new ScriptedTask(3));
    q.push(new ScriptedTask(3));
    q.purge();
    auto* task = new ScriptedTask(3);
    q.push(task);
    EXPECT_EQ(q.getTaskCount(), 1);
    std::unique_ptr<LoaderTask> got(q.pop());  // wakes for the purged ones first, then finds this one
    EXPECT_EQ(got.get(), task);
    EXPECT_EQ(q.getTaskCount(), 0);
}

TEST(DataLoaderQueue, RemoveUnlinksWithoutDeleting) {
    DataLoaderQueue q;
    ScriptedTask a(1), b(1), c(1);
    q.push(&a);
    q.push(&b);
    q.push(&c);
    q.remove(&c);
    q.remove(&a);
    EXPECT_EQ(q.getTaskCount(), 1);
    auto* d = new ScriptedTask(1);
    q.push(d);  // linked behind b, the new tail
    EXPECT_EQ(q.tryPop(), &b);
    std::unique_ptr<LoaderTask> got(q.tryPop());
    EXPECT_EQ(got.get(), d);
}

TEST(DataLoaderQueue, PriorityOutsideTheListsIsClamped) {
    DataLoaderQueue q;
    q.push(new ScriptedTask(9));
    q.push(new ScriptedTask(-3));
    std::unique_ptr<LoaderTask> first(q.tryPop());
    EXPECT_EQ(priorityOf(first.get()), -3);
    std::unique_ptr<LoaderTask> second(q.tryPop());
    EXPECT_EQ(priorityOf(second.get()), 9);
}

TEST(SerDataLoader, CountsQueuedButNotRunningTasks) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    SerDataLoader loader(storage.get());
    Semaphore started, release, secondStarted;
    loader.start();
    loader.pushTask(new ScriptedTask(1));
    auto* running = new ScriptedTask(1, [&] {
        started.post();
        release.wait();
    });
    loader.pushTask(running);
    started.wait();  // the first task is in the update queue by now
    int deleted = 0;
    loader.pushTask(new ScriptedTask(3, {}, {}, [&] { ++deleted; }));
    loader.pushTask(new ScriptedTask(3, {}, {}, [&] { ++deleted; }));
    EXPECT_EQ(loader.getTaskCount(), 3);

    // A purge deletes the queued tasks; the running one is still delivered.
    loader.purge();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(loader.getTaskCount(), 0);
    release.post();
    loader.pushTask(new ScriptedTask(1, [&] { secondStarted.post(); }));
    secondStarted.wait();
    std::unique_ptr<LoaderTask> done(loader.popTask());
    EXPECT_EQ(done.get(), running);
    EXPECT_EQ(done->getStorage(), storage.get());
    // The last task is freed with the loader, wherever it is by then.
}

// A task whose work throws (a failed allocation) changes nothing; the worker logs it and runs the next task.
// Tasks that may run in parallel are not held up by tasks that hang, up to all workers but one; tasks that may not
// still run one at a time, in order, beside them.
TEST(SerDataLoader, HangingTasksHoldNoOtherTask) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    // What the tasks use outlives the loader, whose workers may still be leaving release.wait() when the test ends.
    Semaphore release;
    std::atomic<int> serialRunning{0}, serialOverlaps{0};
    std::vector<int> serialOrder;
    SerDataLoader loader(storage.get());
    constexpr int hanging = LoadWorkers::count - 1;
    constexpr int serial = 20;
    constexpr int others = 4 * serial;
    for (int i = 0; i < hanging; ++i) {
        auto* task = new ScriptedTask(PRIORITY_TERRAIN_LO_RES, [&] { release.wait(); });
        task->runsInParallel = true;
        loader.pushTask(task);
    }
    for (int i = 0; i < others; ++i) {
        ScriptedTask* task;
        // Every fourth is serial.
        if (i % 4 == 0) {
            const int index = i / 4;
            task = new ScriptedTask(PRIORITY_LAYERS, [&, index] {
                if (serialRunning++ != 0) ++serialOverlaps;
                serialOrder.push_back(index);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --serialRunning;
            });
        } else {
            task = new ScriptedTask(PRIORITY_TERRAIN_HI_RES);
            task->runsInParallel = true;
        }
        loader.pushTask(task);
    }
    loader.start();
    int delivered = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (delivered < others && std::chrono::steady_clock::now() < giveUp) {
        if (std::unique_ptr<LoaderTask> task{loader.popTask()})
            ++delivered;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Released before any check, so that a failed one ends the test rather than leaving the loader's end waiting.
    for (int i = 0; i < hanging; ++i) release.post();
    EXPECT_EQ(delivered, others);
    EXPECT_EQ(serialOverlaps.load(), 0);
    ASSERT_EQ(serialOrder.size(), static_cast<size_t>(serial));
    for (size_t i = 0; i < serialOrder.size(); ++i) EXPECT_EQ(serialOrder[i], static_cast<int>(i));
}

TEST(SerDataLoader, TaskThatThrowsIsDeliveredAndTheWorkerGoesOn) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    SerDataLoader loader(storage.get());
    Semaphore nextRan;
    testing::internal::CaptureStderr();
    loader.start();
    auto* failing = new ScriptedTask(1, [] { throw std::bad_alloc(); });
    loader.pushTask(failing);
    loader.pushTask(new ScriptedTask(1, [] { throw std::runtime_error("damaged"); }));
    loader.pushTask(new ScriptedTask(1, [&] { nextRan.post(); }));
    nextRan.wait();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "ERROR : A loader task failed: out of memory."), 1) << err;
    EXPECT_EQ(countOccurrences(err, "ERROR : A loader task failed: damaged."), 1) << err;
    std::unique_ptr<LoaderTask> done(loader.popTask());
    EXPECT_EQ(done.get(), failing);
}

// Whether the stopped worker still takes the task from the queue or leaves it there depends on when it wakes;
// either way the task is deleted without being loaded, at the latest with the loader.
TEST(SerDataLoader, TaskPushedAfterStopIsDeletedUnrun) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    bool loaded = false;
    int deleted = 0;
    {
        SerDataLoader loader(storage.get());
        loader.start();
        loader.stop();
        loader.pushTask(new ScriptedTask(
            1, [&] { loaded = true; }, {}, [&] { ++deleted; }));
        EXPECT_EQ(loader.popTask(), nullptr);
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(deleted, 1);
}

TEST(SerDataLoader, DestroyedWhileWorkerWaitsOrNeverStarted) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    int deleted = 0;
    {
        SerDataLoader idle(storage.get());
        idle.pushTask(new ScriptedTask(1, {}, {}, [&] { ++deleted; }));
    }
    EXPECT_EQ(deleted, 1);
    {
        SerDataLoader waiting(storage.get());
        waiting.start();
    }
}

TEST(SerDataLoaderDeathTest, TaskPushedTwice) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    EXPECT_EXIT(
        {
            SerDataLoader loader(storage.get());
            ScriptedTask* task = new ScriptedTask(1);
            loader.pushTask(task);
            loader.pushTask(task);
        },
        testing::ExitedWithCode(214), "FATAL : LoaderTask::setStorage should only be called once!");
}

namespace {

// A ParDataLoader over a storage list of `count` local storages with a scheduling policy; the loaders are not
// started, so pushed tasks stay in their load queues.
struct ParFixture {
    ParFixture(int count, int policy) {
        std::string xml = "<storages policy=\"" + std::to_string(policy) + "\">";
        for (int i = 0; i < count; ++i)
            xml += "<storage><url>" + dir.file("s" + std::to_string(i)) + "</url></storage>";
        writeFile(dir.file("list.xml"), xml + "</storages>");
        storage = WorldStorage::createFromURL("w", dir.file("list.xml"));
        storages.push_back(storage.get());
        for (const auto& alt : storage->getAlternativeStoragesList()) storages.push_back(alt.get());
        loader.reset(new ParDataLoader(storage.get()));
    }
    // Index of the loader that took the task.
    int push(int priority) {
        auto* task = new ScriptedTask(priority);
        loader->pushTask(task);
        return static_cast<int>(std::find(storages.begin(), storages.end(), task->getStorage()) - storages.begin());
    }
    std::vector<int> pushMany(int n, int priority = PRIORITY_TERRAIN_HI_RES) {
        std::vector<int> got;
        for (int i = 0; i < n; ++i) got.push_back(push(priority));
        return got;
    }

    TempDir dir;
    osg::ref_ptr<WorldStorage> storage;
    std::vector<WorldStorage*> storages;
    std::unique_ptr<ParDataLoader> loader;
};

}  // namespace

TEST(ParDataLoader, SchedulingPolicies) {
    const struct {
        int count, policy;
        std::vector<int> want;
    } cases[] = {
        {3, ParDataLoader::POLICY_ROUND_ROBIN, {2, 1, 2, 1}},
        {4, ParDataLoader::POLICY_ROUND_ROBIN, {1, 2, 3, 1}},
        {2, 7, {1, 1, 1}},
        {3, 0, {0, 0}},
        {3, -9, {0, 0}},
        {3, ParDataLoader::POLICY_LEAST_LOADED, {1, 2, 1, 2}},
        // A single loader takes everything, whatever the policy.
        {1, ParDataLoader::POLICY_ROUND_ROBIN, {0, 0}},
        {1, ParDataLoader::POLICY_RANDOM, {0, 0}},
        {1, ParDataLoader::POLICY_LEAST_LOADED, {0, 0}},
        {1, ParDataLoader::POLICY_LAYERS_APART, {0, 0}},
    };
    for (const auto& c : cases) {
        ParFixture f(c.count, c.policy);
        ASSERT_EQ(f.storages.size(), static_cast<size_t>(c.count));
        EXPECT_EQ(f.pushMany(static_cast<int>(c.want.size())), c.want) << c.count << " " << c.policy;
        EXPECT_EQ(f.loader->getTaskCount(), static_cast<int>(c.want.size()));
    }
}

// A storage list named in the list is one entry there, carrying that list's storages: each of them gets a loader.
TEST(ParDataLoader, StoragesOfANestedListEachGetALoader) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("inner.xml"), storageListXml("0", {dir.file("s1"), dir.file("s2")})));
    ASSERT_TRUE(writeFile(dir.file("outer.xml"), storageListXml(std::to_string(ParDataLoader::POLICY_ROUND_ROBIN),
                                                                {dir.file("s0"), dir.file("inner.xml")})));
    osg::ref_ptr<WorldStorage> storage = WorldStorage::createFromURL("w", dir.file("outer.xml"));
    ASSERT_EQ(storage->getAlternativeStoragesList().size(), 1u);
    ParDataLoader loader(storage.get());
    // Round robin spreads the tasks over the alternatives.
    std::set<std::string> used;
    for (int i = 0; i < 4; ++i) {
        auto* task = new ScriptedTask(PRIORITY_TERRAIN_HI_RES);
        loader.pushTask(task);
        used.insert(task->getStorage()->getBasePath());
    }
    EXPECT_EQ(used, (std::set<std::string>{dir.file("s1"), dir.file("s2")}));
    loader.purge();
}

TEST(ParDataLoader, LayersApartAndRandom) {
    ParFixture apart(2, ParDataLoader::POLICY_LAYERS_APART);
    EXPECT_EQ(apart.push(PRIORITY_LAYERS), 1);
    EXPECT_EQ(apart.push(PRIORITY_TERRAIN_HI_RES), 0);
    EXPECT_EQ(apart.push(PRIORITY_TERRAIN_LO_RES), 0);
    ParFixture random(4, ParDataLoader::POLICY_RANDOM);
    for (int got : random.pushMany(20)) {
        EXPECT_GE(got, 1);
        EXPECT_LE(got, 3);
    }
    random.loader->purge();
    EXPECT_EQ(random.loader->getTaskCount(), 0);
}

TEST(ParDataLoader, WorkersDeliverToTheSharedUpdateQueue) {
    ParFixture f(3, ParDataLoader::POLICY_ROUND_ROBIN);
    f.loader->start();
    Semaphore loaded;
    for (int i = 0; i < 3; ++i) f.loader->pushTask(new ScriptedTask(1, [&] { loaded.post(); }));
    for (int i = 0; i < 3; ++i) loaded.wait();
    // The last one may still be on its way to the update queue; the loader's end waits for it.
}
