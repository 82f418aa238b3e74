/*
 * Runs load tasks in the background and hands them back to the main thread. A pushed task waits in
 * a load queue of five priority lists; worker threads take it with popToRun, call load() and push
 * it onto an update queue, which the main thread drains with tryPop. A queue's serialRunning flag
 * keeps tasks that are not parallel to one at a time, until the worker calls serialDone after
 * handing the task on. SerDataLoader runs four workers for one storage; ParDataLoader runs four
 * per storage, all feeding one shared update queue, and picks the storage by policy.
 */
#include "omvilib/world/dataloader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"
#include "omvilib/storage/storage.h"

using Mutex = std::mutex;
using Lock = std::lock_guard<Mutex>;

namespace {
// A priority outside the lists would index past them; such a task goes to the nearest list.
int listOf(LoaderTask* task) { return std::clamp(task->staticPriority(), 0, PRIORITY_LAST - 1); }
}  // namespace

void LoaderTask::setStorage(WorldStorage* s) {
    if (storage != nullptr) logMessage(LOG_FATAL, "LoaderTask::setStorage should only be called once!");
    storage = s;
}

DataLoaderQueue::~DataLoaderQueue() { purge(); }

// Appending at the tail keeps each list FIFO. Every waiter checks its own condition again on
// waking, so all are woken, not one that a running serial task may hold back.
void DataLoaderQueue::push(LoaderTask* task) {
    {
        Lock lock(qMut);
        const int p = listOf(task);
        if (qTail[p] != nullptr)
            qTail[p]->next = task;
        else
            qHead[p] = task;
        ++taskCount;
        qTail[p] = task;
        task->next = nullptr;
    }
    changed.notify_all();
}

// Example: unlinking tail C of A, B, C with prev B leaves A, B and moves the tail to B; with prev
// null the head moves on instead.
void DataLoaderQueue::unlink(LoaderTask* task, LoaderTask* prev) {
    const int p = listOf(task);
    (prev != nullptr ? prev->next : qHead[p]) = task->next;
    if (qTail[p] == task) qTail[p] = prev;
    task->next = nullptr;
    --taskCount;
}

LoaderTask* DataLoaderQueue::takeFirst(bool anyTask) {
    for (int p = 0; p < PRIORITY_LAST; ++p) {
        LoaderTask* prev = nullptr;
        for (LoaderTask* task = qHead[p]; task != nullptr; prev = task, task = task->next) {
            // Only the task that is not parallel is skipped, so parallel tasks behind it may still
            // be taken, and held-back serial tasks keep their order.
            if (!anyTask && serialRunning && !task->parallel()) continue;
            unlink(task, prev);
            return task;
        }
    }
    return nullptr;
}

LoaderTask* DataLoaderQueue::waitAndTake(bool anyTask) {
    std::unique_lock<Mutex> lock(qMut);
    LoaderTask* task = nullptr;
    // The predicate runs under the lock and stores what it takes; after close() queued tasks are
    // still taken first, and null comes back only when nothing may be taken.
    changed.wait(lock, [&] { return (task = takeFirst(anyTask)) != nullptr || closed; });
    if (task != nullptr && !anyTask && !task->parallel()) serialRunning = true;
    return task;
}

LoaderTask* DataLoaderQueue::pop() { return waitAndTake(true); }

LoaderTask* DataLoaderQueue::popToRun() { return waitAndTake(false); }

void DataLoaderQueue::serialDone() {
    {
        Lock lock(qMut);
        serialRunning = false;
    }
    changed.notify_all();
}

LoaderTask* DataLoaderQueue::tryPop() {
    Lock lock(qMut);
    return takeFirst(true);
}

void DataLoaderQueue::remove(LoaderTask* task) {
    Lock lock(qMut);
    LoaderTask* prev = nullptr;
    // Only the list of the task's priority is searched; a task not queued is left alone.
    for (LoaderTask* t = qHead[listOf(task)]; t != nullptr; prev = t, t = t->next) {
        if (t != task) continue;
        unlink(t, prev);
        return;
    }
}

void DataLoaderQueue::purge() {
    Lock lock(qMut);
    for (int p = 0; p < PRIORITY_LAST; ++p) {
        LoaderTask* task = qHead[p];
        while (task != nullptr) {
            LoaderTask* next = task->next;
            --taskCount;
            delete task;
            task = next;
        }
        qHead[p] = qTail[p] = nullptr;
    }
}

int DataLoaderQueue::getTaskCount() {
    Lock lock(qMut);
    return taskCount;
}

void DataLoaderQueue::close() {
    {
        Lock lock(qMut);
        closed = true;
    }
    changed.notify_all();
}

int DataLoaderThread::start() {
    // Set before the thread starts, so run()'s loop does not find it false and end at once;
    // started lets shutdown() join only a started thread.
    live = true;
    started = true;
    return startThread();
}

void DataLoaderThread::run() {
    setSchedulePriority(THREAD_PRIORITY_MIN);
    logMessage(LOG_DEBUG1, "Loader thread started\n");
    while (live) {
        LoaderTask* task = source->popToRun();
        if (task == nullptr) break;
        const bool serial = !task->parallel();
        if (!live) {
            // Stopped while waiting: the task is neither run nor handed on, but it is not leaked either.
            delete task;
            if (serial) source->serialDone();
            break;
        }
        doWork(task);
        // Handed on first, so that tasks that run one at a time reach the sink in order.
        sink->push(task);
        if (serial) source->serialDone();
    }
    logMessage(LOG_DEBUG1, "Loader thread stopped\n");
}

void DataLoaderThread::shutdown() {
    // stop() comes first so the woken worker ends instead of running another task; close() wakes a
    // worker blocked in popToRun and closes the queue for every worker that shares it.
    stop();
    source->close();
    if (started) join();
    started = false;
}

void LoadWorker::doWork(LoaderTask* task) {
    // The reads catch their own failures; an allocation of the task itself may still fail. The task then changes
    // nothing and the worker goes on.
    try {
        task->load();
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, "A loader task failed: out of memory.");
    } catch (const std::exception& e) {
        logMessage(LOG_ERROR, "A loader task failed: %s.", printableName(e.what()).c_str());
    } catch (...) {
        logMessage(LOG_ERROR, "A loader task failed.");
    }
}

LoadWorkers::LoadWorkers(DataLoaderQueue* source, DataLoaderQueue* sink) {
    // All workers share one source and one sink, so each takes the next task free to run.
    for (int i = 0; i < count; ++i) workers.push_back(std::make_unique<LoadWorker>(source, sink));
}

LoadWorkers::~LoadWorkers() { shutdown(); }

void LoadWorkers::start() {
    for (const auto& worker : workers) worker->start();
}

void LoadWorkers::stop() {
    for (const auto& worker : workers) worker->stop();
}

void LoadWorkers::shutdown() {
    // Every worker is told to stop before any is joined, so none takes a new task while the others
    // are waited for.
    stop();
    for (const auto& worker : workers) worker->shutdown();
}

// The queues are declared before loadWorkers, so they exist when the workers are built and are
// destroyed after them.
SerDataLoader::SerDataLoader(WorldStorage* storage) : loadWorkers(&loadQ, &updateQ), storage(storage) {}

SerDataLoader::~SerDataLoader() {
    loadWorkers.shutdown();
    // While the loader is whole: the last reference to a world may go with a task, and the world stops its loader.
    purge();
}

void SerDataLoader::pushTask(LoaderTask* task) {
    task->setStorage(storage);
    loadQ.push(task);
}

LoaderTask* SerDataLoader::popTask() { return updateQ.tryPop(); }

void SerDataLoader::start() { loadWorkers.start(); }

void SerDataLoader::stop() { loadWorkers.stop(); }

void SerDataLoader::purge() {
    loadQ.purge();
    updateQ.purge();
}

int SerDataLoader::getTaskCount() { return updateQ.getTaskCount() + loadQ.getTaskCount(); }

ParDataLoader::SingleDataLoader::SingleDataLoader(WorldStorage* storage, DataLoaderQueue* updateQ)
    : loadWorkers(&loadQ, updateQ), storage(storage) {}

ParDataLoader::SingleDataLoader::~SingleDataLoader() { shutdown(); }

void ParDataLoader::SingleDataLoader::pushTask(LoaderTask* task) {
    task->setStorage(storage.get());
    loadQ.push(task);
}

void ParDataLoader::SingleDataLoader::start() { loadWorkers.start(); }

void ParDataLoader::SingleDataLoader::stop() { loadWorkers.stop(); }

void ParDataLoader::SingleDataLoader::shutdown() { loadWorkers.shutdown(); }

void ParDataLoader::SingleDataLoader::purge() { loadQ.purge(); }

int ParDataLoader::SingleDataLoader::getLoadTaskCount() { return loadQ.getTaskCount(); }

ParDataLoader::ParDataLoader(WorldStorage* storage) : schedPolicy(storage->getDefaultSchedPolicy()) {
    // Loader 0 is the primary storage's; alternatives take indices from 1, which the policies
    // below rely on.
    loaders.push_back(new SingleDataLoader(storage, &updateQ));
    // Nested storage lists too: each of their storages gets its loader.
    for (const auto& alt : storage->getAllAlternatives()) loaders.push_back(new SingleDataLoader(alt.get(), &updateQ));
}

ParDataLoader::~ParDataLoader() {
    // Every worker ends before any queue it feeds is freed.
    for (SingleDataLoader* loader : loaders) loader->shutdown();
    // While the loader is whole: the last reference to a world may go with a task, and the world stops its loader.
    purge();
    // The loaders are raw pointers owned here, deleted only after every worker has ended and every
    // queue is purged.
    for (SingleDataLoader* loader : loaders) delete loader;
}

int ParDataLoader::chooseLoader(LoaderTask* task) {
    const int n = static_cast<int>(loaders.size());
    const int alternatives = n - 1;
    // Without alternatives every policy falls back to the primary loader.
    if (alternatives < 1) return 0;
    switch (schedPolicy) {
        case POLICY_LEAST_LOADED: {
            // Only alternatives compete, never the primary; as only a strictly smaller count wins,
            // a tie goes to the lowest index.
            int best = 1;
            int bestCount = loaders[1]->getLoadTaskCount();
            for (int i = 2; i < n; ++i) {
                const int count = loaders[i]->getLoadTaskCount();
                if (count < bestCount) {
                    best = i;
                    bestCount = count;
                }
            }
            return best;
        }
        case POLICY_RANDOM:
            return rand() % alternatives + 1;
        case POLICY_ROUND_ROBIN:
            // The previous index is taken unsigned, so the first task (-1) lands on (2^64 - 1) mod (n - 1) + 1.
            return static_cast<int>(static_cast<uint64_t>(static_cast<int64_t>(lastLoader)) %
                                    static_cast<uint64_t>(alternatives)) +
                   1;
        // Layer tasks go to the first alternative, every other task to the primary.
        case POLICY_LAYERS_APART:
            return task->staticPriority() == PRIORITY_LAYERS ? 1 : 0;
        default:
            // A non-negative policy names a fixed loader; pushClamp clamps it, so 7 with three
            // loaders picks loader 2.
            return schedPolicy;
    }
}

void ParDataLoader::pushClamp(int index, LoaderTask* task) {
    index = std::clamp(index, 0, static_cast<int>(loaders.size()) - 1);
    loaders[index]->pushTask(task);
    // Kept for round robin: with two alternatives, loader 1 is followed by 1 % 2 + 1 = 2, and
    // loader 2 by 0 + 1 = 1.
    lastLoader = index;
}

void ParDataLoader::pushTask(LoaderTask* task) { pushClamp(chooseLoader(task), task); }

LoaderTask* ParDataLoader::popTask() { return updateQ.tryPop(); }

void ParDataLoader::start() {
    for (SingleDataLoader* loader : loaders) loader->start();
}

void ParDataLoader::stop() {
    for (SingleDataLoader* loader : loaders) loader->stop();
}

void ParDataLoader::purge() {
    updateQ.purge();
    for (SingleDataLoader* loader : loaders) loader->purge();
}

int ParDataLoader::getTaskCount() {
    int count = updateQ.getTaskCount();
    for (SingleDataLoader* loader : loaders) count += loader->getLoadTaskCount();
    return count;
}
