#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "omvilib/storage/cacheledger.h"

// The total size of the files in the storage cache's folder, kept under a bound whoever writes into the folder:
// when a new file takes the total past it, the files used longest ago are removed until it fits again. The total is
// the folder's ledger, shared by every budget on the folder, in this process or another. Use is remembered in the
// files' modification times, so that a later run or another writer removes the same files first. One budget for
// each cache directory in a process; any thread.
class CacheBudget {
public:
    // The folder is counted afresh after this many files added, whatever its ledger says: a total that some writer
    // got wrong does not hold for the rest of a run.
    static constexpr int addsBetweenCounts = 256;
    // Room made at least when the disk is full before the bound is reached, so that the next files fit too: this
    // much, or this share of the cache where that is less (a small disk keeps most of what it holds).
    static constexpr int64_t roomOnFullDisk = int64_t{8} << 20;
    static constexpr int fullDiskShare = 4;

    // The budget of the cache directory dir; made at the first call, which records the files already in it.
    static std::shared_ptr<CacheBudget> forDirectory(const std::string& dir, int64_t maxBytes);

    CacheBudget(const std::string& dir, int64_t maxBytes);

    // Keeps a file (perhaps not there yet) from this budget's removals to keep the bound or make room while it is
    // fetched and read; removing it explicitly still removes it. A null budget holds nothing.
    class Hold {
    public:
        Hold(CacheBudget* budget, const std::string& path);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CacheBudget* budget;
        std::string path;
    };

    // A new file at path, complete: the most recently used one. Older files go while the folder's total exceeds the
    // bound, and so does the new one, unless held, when it alone exceeds it.
    void added(const std::string& path);
    // The file at path was read: it becomes the most recently used, for every writer on the folder.
    void used(const std::string& path);
    // Removes the file at path from the folder.
    void remove(const std::string& path);
    // The disk is full: removes the files used longest ago (none held) until at least bytes, and the room above,
    // are freed or none is left. True when it freed any.
    bool makeRoom(int64_t bytes);
    // The folder's total.
    int64_t totalBytes();
    int64_t maxBytes() const { return bound; }

private:
    using Time = std::filesystem::file_time_type;
    struct Entry {
        std::string path;
        int64_t size;
        Time time;  // of its last use, as its modification time says
    };
    // Records the files in the folder afresh, oldest used first; the total of their sizes. Mutex and ledger held.
    int64_t scan();
    // Records a file used at that time, in its place by time; mutex held.
    void record(const std::string& path, int64_t size, Time time);
    void forget(const std::string& path);
    // Removes the file at path when it is a regular file; the bytes it took. Mutex and ledger held.
    static int64_t removeFile(const std::string& path);
    // Removes the least recently used files, none held, until the total is at most target. Mutex and ledger held.
    void evict(int64_t& total, int64_t target, bool scanned);

    const std::string dir;
    const int64_t bound;
    std::mutex mutex;
    CacheLedger ledger;
    std::list<Entry> byUse;  // least recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> entries;
    int64_t knownBytes = 0;  // of the entries
    Time scanTime;           // of the last scan: files other writers added since are unknown here, and newer
    int addsSinceCount = 0;
    std::unordered_map<std::string, int> held;  // paths and their holds
};
