#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The total size of the files in the storage cache, kept under a bound: when a new file takes the total past it, the
// files used longest ago are removed until it fits again. Use is remembered in the files' modification times, so
// that a later run removes the same files first. One budget for each cache directory in a process; any thread.
class CacheBudget {
public:
    // The budget of the cache directory dir; made at the first call, which records the files already in it.
    static std::shared_ptr<CacheBudget> forDirectory(const std::string& dir, int64_t maxBytes);

    CacheBudget(const std::string& dir, int64_t maxBytes);

    // A new file at path, complete: the most recently used one. Older files go while the total exceeds the bound,
    // and so does the new one when it alone exceeds it.
    void added(const std::string& path);
    // The file at path was read.
    void used(const std::string& path);
    // The file at path was removed.
    void removed(const std::string& path);
    int64_t totalBytes();
    int64_t maxBytes() const { return bound; }

private:
    struct Entry {
        std::string path;
        int64_t size;
    };
    // Records a file as the most recently used; mutex held.
    void record(const std::string& path, int64_t size);
    void forget(const std::string& path);
    // Removes the least recently used files while the total exceeds the bound; mutex held.
    void purge();

    const int64_t bound;
    std::mutex mutex;
    std::list<Entry> byUse;  // least recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> entries;
    int64_t total = 0;
};
