/*
 * Checks the loader's priority queue and the serial loader built on it. DataLoaderQueue keeps
 * tasks by priority, lowest number first and in push order within a priority. A semaphore counts
 * pushes, pop blocks on it and tryPop does not. SerDataLoader's worker takes tasks from its queue,
 * runs them and hands them back through popTask; purge, stop and destruction delete what is still
 * queued. A push passes ownership in and a pop passes it back out, which is why popped tasks go
 * straight into unique_ptr.
 */
#include "omvilib/dataloader.h"

#include <gtest/gtest.h>

#include <memory>

#include "omvilib/storage.h"
#include "support/scriptedtask.h"

namespace {

// Only ScriptedTask is ever pushed here, so the downcast holds and exposes the priority given at
// construction.
int priorityOf(LoaderTask* task) { return static_cast<ScriptedTask*>(task)->priority; }

}  // namespace

// Pushed with priorities 3, 1, 3, 1, the tasks pop as the second, fourth, first and third.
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

// tryPop returns null instead of waiting, both before any push and after the only task has been
// taken.
TEST(DataLoaderQueue, TryPop) {
    DataLoaderQueue q;
    EXPECT_EQ(q.tryPop(), nullptr);
    auto* task = new ScriptedTask(2);
    q.push(task);
    std::unique_ptr<LoaderTask> got(q.tryPop());
    EXPECT_EQ(got.get(), task);
    EXPECT_EQ(q.tryPop(), nullptr);
}

// purge deletes every queued task and empties the lists but leaves the semaphore's count. Later
// tryPop calls therefore get past it, find nothing and return null.
TEST(DataLoaderQueue, PurgeDeletesAndLeavesListsUsable) {
    DataLoaderQueue q;
    int deleted = 0;
    // The fourth argument counts deletions, which proves purge deletes the tasks rather than only
    // unlinking them.
    for (int i = 0; i < 2; ++i) q.push(new ScriptedTask(3, {}, {}, [&] { ++deleted; }));
    q.purge();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(q.getTaskCount(), 0);
    // The semaphore still counts the two purged tasks.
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

// The tasks live on the stack, so remove must unlink without deleting. Removing the tail and then
// the head leaves b as the only task, and a later push must link behind b, not behind the removed
// c.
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

// Priorities outside the queue's range are clamped into it, while each task keeps its own value.
// -3 goes into the first list and 9 into the last, so -3 pops first.
TEST(DataLoaderQueue, PriorityOutsideTheListsIsClamped) {
    DataLoaderQueue q;
    q.push(new ScriptedTask(9));
    q.push(new ScriptedTask(-3));
    std::unique_ptr<LoaderTask> first(q.tryPop());
    EXPECT_EQ(priorityOf(first.get()), -3);
    std::unique_ptr<LoaderTask> second(q.tryPop());
    EXPECT_EQ(priorityOf(second.get()), 9);
}

// Two semaphores hold the second task inside its load, so it counts as running rather than queued.
// getTaskCount gives 1 + 2 = 3: the finished first task waiting for popTask plus the two queued
// ones. After purge the finished task is gone too, since popTask next returns the running task.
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
    // Once the third task starts, the worker has finished and delivered the running task, so
    // popTask finds it without waiting.
    loader.pushTask(new ScriptedTask(1, [&] { secondStarted.post(); }));
    secondStarted.wait();
    std::unique_ptr<LoaderTask> done(loader.popTask());
    EXPECT_EQ(done.get(), running);
    // Pushing a task hands it the loader's storage.
    EXPECT_EQ(done->getStorage(), storage.get());
    // The last task is freed with the loader, wherever it is by then.
}

// After stop, a task the worker takes is deleted without its load step running, and nothing
// reaches popTask.
TEST(SerDataLoader, TaskTakenAfterStopIsDeletedUnrun) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("w", ".");
    SerDataLoader loader(storage.get());
    loader.start();
    loader.stop();
    Semaphore deleted;
    bool loaded = false;
    loader.pushTask(new ScriptedTask(
        1, [&] { loaded = true; }, {}, [&] { deleted.post(); }));
    deleted.wait();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loader.popTask(), nullptr);
}

// A loader whose worker never started still deletes its queued task. The second scope ends only if
// destruction wakes a worker that is blocked on the empty queue.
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

// A second push calls setStorage again, which logs FATAL and exits with 214.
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
