/*
 * Moves loader tasks from a caller to worker threads and back. A pushed task is given its storage
 * and queued on a load queue. A DataLoaderThread blocks in pop, runs the task through
 * LoadWorker::doWork and pushes it onto an update queue, which the caller drains without blocking
 * through popTask. Each DataLoaderQueue links tasks through their next field, one list per
 * priority, under a mutex, with one semaphore post per push. SerDataLoader has one worker;
 * ParDataLoader has one per storage, primary first, all feeding one shared update queue, and picks
 * a loader for each task by its scheduling policy.
 */
#include "dataloader.h"

#include <OpenThreads/ScopedLock>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include "omvilib/pathcheck.h"
#include "omvilib/storage.h"
#include "omvilib/xputils.h"

using Lock = OpenThreads::ScopedLock<OpenThreads::Mutex>;

namespace {
// A priority outside the lists would index past them; such a task goes to the nearest list.
int listOf(LoaderTask* task) { return std::clamp(task->staticPriority(), 0, PRIORITY_LAST - 1); }
}  // namespace

void LoaderTask::setStorage(WorldStorage* s) {
    if (storage != nullptr) logMessage(LOG_FATAL, "LoaderTask::setStorage should only be called once!");
    storage = s;
}

// Queued tasks belong to the queue, so destroying it deletes them.
DataLoaderQueue::~DataLoaderQueue() { purge(); }

// Appends at the tail of the task's priority list and posts once, so every queued task has a post;
// remove and purge take tasks out without taking their posts.
void DataLoaderQueue::push(LoaderTask* task) {
    Lock lock(qMut);
    const int p = listOf(task);
    if (qTail[p] != nullptr)
        qTail[p]->next = task;
    else
        qHead[p] = task;
    ++taskCount;
    qTail[p] = task;
    task->next = nullptr;
    qSem.post();
}

// The caller holds qMut. Lists are scanned from index 0, so a lower priority value is served
// first; the result is null when every list is empty.
LoaderTask* DataLoaderQueue::takeFirst() {
    for (int p = 0; p < PRIORITY_LAST; ++p) {
        LoaderTask* task = qHead[p];
        if (task == nullptr) continue;
        qHead[p] = task->next;
        if (qHead[p] == nullptr) qTail[p] = nullptr;
        task->next = nullptr;
        --taskCount;
        return task;
    }
    return nullptr;
}

// Loops because a post may outlive its task; after close, tasks still queued are returned before
// null is.
LoaderTask* DataLoaderQueue::pop() {
    for (;;) {
        qSem.wait();
        Lock lock(qMut);
        if (LoaderTask* task = takeFirst()) return task;
        // The post was for a purged task, or the queue was closed.
        if (closed) {
            qSem.post();  // leave the wake-up for any other waiter
            return nullptr;
        }
    }
}

// Never blocks: without a post it returns null, and with a stale post it consumes that post and
// still returns null.
LoaderTask* DataLoaderQueue::tryPop() {
    if (qSem.trywait() != 0) return nullptr;
    Lock lock(qMut);
    return takeFirst();
}

// Only the list of the task's own priority is searched; a task not found is ignored, and a found
// one stays owned by the caller.
void DataLoaderQueue::remove(LoaderTask* task) {
    Lock lock(qMut);
    const int p = listOf(task);
    LoaderTask* prev = nullptr;
    for (LoaderTask* t = qHead[p]; t != nullptr; prev = t, t = t->next) {
        if (t != task) continue;
        (prev != nullptr ? prev->next : qHead[p]) = t->next;
        // Removing the tail makes prev the new tail, which is null when the list is now empty,
        // matching the head.
        if (qTail[p] == t) qTail[p] = prev;
        t->next = nullptr;
        --taskCount;
        return;
    }
}

// Tasks a worker has already popped are in no list and are left alone.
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

// One post wakes one waiter, which passes it on in pop, so every blocked thread returns in turn.
void DataLoaderQueue::close() {
    Lock lock(qMut);
    closed = true;
    qSem.post();
}

// started lets shutdown join only a thread that was actually started.
int DataLoaderThread::start() {
    live = true;
    started = true;
    return startThread();
}

void DataLoaderThread::run() {
    setSchedulePriority(THREAD_PRIORITY_MIN);
    logMessage(LOG_DEBUG1, "Loader thread started\n");
    while (live) {
        LoaderTask* task = source->pop();
        // pop gives null only for a closed queue with nothing left in it.
        if (task == nullptr) break;
        if (!live) {
            // Stopped while waiting: the task is neither run nor handed on, but it is not leaked either.
            delete task;
            break;
        }
        doWork(task);
        // The task reaches the sink whether its load succeeded or threw, since doWork catches
        // everything.
        sink->push(task);
    }
    logMessage(LOG_DEBUG1, "Loader thread stopped\n");
}

// close wakes a thread blocked in pop, so that the join can return.
void DataLoaderThread::shutdown() {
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

SerDataLoader::SerDataLoader(WorldStorage* storage) : loadWorker(&loadQ, &updateQ), storage(storage) {}

// The body runs before the members are destroyed, so the worker ends while both of its queues
// still exist.
SerDataLoader::~SerDataLoader() { loadWorker.shutdown(); }

// A task pushed a second time still has the storage set at its first push, which setStorage
// reports.
void SerDataLoader::pushTask(LoaderTask* task) {
    task->setStorage(storage);
    loadQ.push(task);
}

LoaderTask* SerDataLoader::popTask() { return updateQ.tryPop(); }

void SerDataLoader::start() { loadWorker.start(); }

void SerDataLoader::stop() { loadWorker.stop(); }

void SerDataLoader::purge() {
    loadQ.purge();
    updateQ.purge();
}

// Each queue is locked in turn, so the sum is not taken at one moment.
int SerDataLoader::getTaskCount() { return updateQ.getTaskCount() + loadQ.getTaskCount(); }

ParDataLoader::SingleDataLoader::SingleDataLoader(WorldStorage* storage, DataLoaderQueue* updateQ)
    : loadWorker(&loadQ, updateQ), storage(storage) {}

ParDataLoader::SingleDataLoader::~SingleDataLoader() { shutdown(); }

void ParDataLoader::SingleDataLoader::pushTask(LoaderTask* task) {
    task->setStorage(storage.get());
    loadQ.push(task);
}

void ParDataLoader::SingleDataLoader::start() { loadWorker.start(); }

void ParDataLoader::SingleDataLoader::stop() { loadWorker.stop(); }

void ParDataLoader::SingleDataLoader::shutdown() { loadWorker.shutdown(); }

void ParDataLoader::SingleDataLoader::purge() { loadQ.purge(); }

int ParDataLoader::SingleDataLoader::getLoadTaskCount() { return loadQ.getTaskCount(); }

// Index 0 serves the primary storage, and 1 onward the alternatives in list order; all of them
// feed the one updateQ.
ParDataLoader::ParDataLoader(WorldStorage* storage) : schedPolicy(storage->getDefaultSchedPolicy()) {
    loaders.push_back(new SingleDataLoader(storage, &updateQ));
    for (const auto& alt : storage->getAlternativeStoragesList())
        loaders.push_back(new SingleDataLoader(alt.get(), &updateQ));
}

ParDataLoader::~ParDataLoader() {
    // Every worker ends before any queue it feeds is freed.
    for (SingleDataLoader* loader : loaders) loader->shutdown();
    for (SingleDataLoader* loader : loaders) delete loader;
}

// The policies pick among the alternatives 1 to n-1, except for non-layer tasks under layers-apart
// and for an unknown policy. With three loaders, least-loaded picks 1 or 2, with ties going to the
// lower index, and random gives rand() % 2 + 1. Round robin after index 1 gives 1 % 2 + 1 = 2 and
// after 2 gives 1, so it alternates.
int ParDataLoader::chooseLoader(LoaderTask* task) {
    const int n = static_cast<int>(loaders.size());
    const int alternatives = n - 1;
    // Without alternatives every policy falls back to the primary loader.
    if (alternatives < 1) return 0;
    switch (schedPolicy) {
        case POLICY_LEAST_LOADED: {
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
        case POLICY_LAYERS_APART:
            // Layer tasks go to the first alternative and all others to the primary.
            return task->staticPriority() == PRIORITY_LAYERS ? 1 : 0;
        default:
            // The policy's own value serves as the index, and pushClamp brings it into range.
            return schedPolicy;
    }
}

void ParDataLoader::pushClamp(int index, LoaderTask* task) {
    // With three loaders an index of 5 becomes 2 and -1 becomes 0; round robin continues from the
    // clamped index.
    index = std::clamp(index, 0, static_cast<int>(loaders.size()) - 1);
    loaders[index]->pushTask(task);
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

// Tasks a worker holds at this moment are in no queue and are not deleted.
void ParDataLoader::purge() {
    updateQ.purge();
    for (SingleDataLoader* loader : loaders) loader->purge();
}

int ParDataLoader::getTaskCount() {
    int count = updateQ.getTaskCount();
    for (SingleDataLoader* loader : loaders) count += loader->getLoadTaskCount();
    return count;
}
