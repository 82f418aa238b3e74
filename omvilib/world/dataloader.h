#pragma once

#include <OpenThreads/Thread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <osg/ref_ptr>
#include <vector>

class WorldStorage;

// Static priorities of load tasks; the loader's queues hold one list per priority, lowest first.
enum {
    PRIORITY_IMMEDIATE = 0,
    PRIORITY_TERRAIN_LO_RES = 1,
    PRIORITY_LAYERS = 2,
    PRIORITY_TERRAIN_HI_RES = 3,
    PRIORITY_UPDATE = 4,
    PRIORITY_LAST = 5
};

// One unit of background work: load() on the worker thread, then updateWorld() on the main thread.
class LoaderTask {
public:
    virtual ~LoaderTask() = default;
    // Worker thread.
    virtual void load() = 0;
    // Main thread.
    virtual void updateWorld() = 0;
    virtual int staticPriority() = 0;
    virtual int dynamicPriority() = 0;
    // Whether load() may run beside the loads of other tasks; tasks that may not run one at a time, in order.
    virtual bool parallel() const { return false; }

    // Ends the process when the task already has a storage (it was pushed twice).
    void setStorage(WorldStorage* s);
    WorldStorage* getStorage() const { return storage; }

private:
    friend class DataLoaderQueue;
    LoaderTask* next = nullptr;
    WorldStorage* storage = nullptr;
};

// Five FIFO lists by static priority; a task is taken from the most urgent list that holds one. Safe from any
// thread.
class DataLoaderQueue {
public:
    DataLoaderQueue() = default;
    DataLoaderQueue(const DataLoaderQueue&) = delete;
    DataLoaderQueue& operator=(const DataLoaderQueue&) = delete;
    // Deletes the tasks still queued.
    ~DataLoaderQueue();

    void push(LoaderTask* task);
    // Blocks until a task is queued; null only once the queue is closed.
    LoaderTask* pop();
    // The same for one of several workers: a task that may not run in parallel only while no other such task taken
    // by popToRun() runs. The worker calls serialDone() when such a task has run and is handed on.
    LoaderTask* popToRun();
    void serialDone();
    // Never blocks; null when nothing is queued.
    LoaderTask* tryPop();
    // Unlinks a queued task without deleting it.
    void remove(LoaderTask* task);
    // Deletes every queued task.
    void purge();
    int getTaskCount();
    // Wakes every pop() waiting now or later so that a worker can end.
    void close();

private:
    // Takes the first task of the most urgent list that may run (any task when anyTask); qMut must be held.
    LoaderTask* takeFirst(bool anyTask);
    LoaderTask* waitAndTake(bool anyTask);
    // Unlinks a queued task; qMut must be held.
    void unlink(LoaderTask* task, LoaderTask* prev);

    LoaderTask* qHead[PRIORITY_LAST] = {};
    LoaderTask* qTail[PRIORITY_LAST] = {};
    std::mutex qMut;
    std::condition_variable changed;
    int taskCount = 0;
    bool serialRunning = false;  // a task taken by popToRun() that may not run in parallel
    bool closed = false;
};

// Queue interface of the background loader.
class DataLoader {
public:
    // The caller hands the task over; main or start-up thread.
    virtual void pushTask(LoaderTask* task) = 0;
    // A finished task or null, never blocks; main thread.
    virtual LoaderTask* popTask() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Deletes every queued and every finished but unapplied task; main thread.
    virtual void purge() = 0;
    // Tasks queued for loading plus tasks waiting to be applied; a running task is not counted.
    virtual int getTaskCount() = 0;

protected:
    ~DataLoader() = default;
};

// A thread that moves tasks from a source queue through doWork to a sink queue.
class DataLoaderThread : public OpenThreads::Thread {
public:
    DataLoaderThread(DataLoaderQueue* source, DataLoaderQueue* sink) : source(source), sink(sink) {}
    void run() override;
    virtual void doWork(LoaderTask* task) = 0;
    virtual int start();
    // The worker ends before it runs another task.
    void stop() { live = false; }
    // Stops the worker, wakes it and waits until it has ended.
    void shutdown();

private:
    std::atomic<bool> live{false};
    bool started = false;
    DataLoaderQueue* source;
    DataLoaderQueue* sink;
};

class LoadWorker : public DataLoaderThread {
public:
    using DataLoaderThread::DataLoaderThread;
    void doWork(LoaderTask* task) override;
};

// The workers of one storage over one source queue. Tasks that may run in parallel spread over all of them, so that
// a file that a server holds back delays its own tile only; the others run one at a time.
class LoadWorkers {
public:
    static constexpr int count = 4;

    LoadWorkers(DataLoaderQueue* source, DataLoaderQueue* sink);
    // Shuts the workers down.
    ~LoadWorkers();
    void start();
    // Each worker ends before it runs another task.
    void stop();
    // Stops the workers, wakes them and waits until they have ended.
    void shutdown();

private:
    std::vector<std::unique_ptr<LoadWorker>> workers;
};

// The workers of one storage.
class SerDataLoader final : public DataLoader {
public:
    // The storage must outlive the loader.
    explicit SerDataLoader(WorldStorage* storage);
    ~SerDataLoader();
    void pushTask(LoaderTask* task) override;
    LoaderTask* popTask() override;
    void start() override;
    void stop() override;
    void purge() override;
    int getTaskCount() override;

private:
    DataLoaderQueue updateQ;
    DataLoaderQueue loadQ;
    LoadWorkers loadWorkers;
    WorldStorage* storage;
};

// The workers of each storage (the primary and its alternatives), tasks spread by a scheduling policy.
class ParDataLoader : public DataLoader {
public:
    static constexpr int POLICY_LEAST_LOADED = -4;
    static constexpr int POLICY_RANDOM = -3;
    static constexpr int POLICY_ROUND_ROBIN = -2;
    static constexpr int POLICY_LAYERS_APART = -1;

    explicit ParDataLoader(WorldStorage* storage);
    virtual ~ParDataLoader();
    void pushTask(LoaderTask* task) override;
    LoaderTask* popTask() override;
    void start() override;
    void stop() override;
    void purge() override;
    int getTaskCount() override;

    class SingleDataLoader {
    public:
        SingleDataLoader(WorldStorage* storage, DataLoaderQueue* updateQ);
        ~SingleDataLoader();
        SingleDataLoader(const SingleDataLoader&) = delete;
        SingleDataLoader& operator=(const SingleDataLoader&) = delete;
        void pushTask(LoaderTask* task);
        void start();
        void stop();
        // Stops the worker and waits until it has ended.
        void shutdown();
        void purge();
        int getLoadTaskCount();

    private:
        DataLoaderQueue loadQ;
        LoadWorkers loadWorkers;
        osg::ref_ptr<WorldStorage> storage;
    };

private:
    int chooseLoader(LoaderTask* task);
    void pushClamp(int index, LoaderTask* task);

    DataLoaderQueue updateQ;
    std::vector<SingleDataLoader*> loaders;
    int schedPolicy;
    int lastLoader = -1;
};
