#pragma once

#include <cstdint>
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
    // The budget of the cache directory dir; made at the first call, which records the files already in it.
    static std::shared_ptr<CacheBudget> forDirectory(const std::string& dir, int64_t maxBytes);

    CacheBudget(const std::string& dir, int64_t maxBytes);

    // A new file at path, complete: the most recently used one. Older files go while the folder's total exceeds the
    // bound, and so does the new one when it alone exceeds it.
    void added(const std::string& path);
    // The file at path was read.
    void used(const std::string& path);
    // Removes the file at path from the folder.
    void remove(const std::string& path);
    // The folder's total.
    int64_t totalBytes();
    int64_t maxBytes() const { return bound; }

private:
    struct Entry {
        std::string path;
        int64_t size;
    };
    // Records the files in the folder afresh, oldest used first; the total of their sizes. Mutex and ledger held.
    int64_t scan();
    // Records a file as the most recently used; mutex held.
    void record(const std::string& path, int64_t size);
    void forget(const std::string& path);
    // Removes the file at path when it is a regular file; the bytes it took. Mutex and ledger held.
    static int64_t removeFile(const std::string& path);
    // Removes the least recently used files while the total exceeds the bound. Files that other writers added are
    // known only after a scan, which is made when only the newest file is known. Mutex and ledger held.
    void purge(int64_t& total);

    const std::string dir;
    const int64_t bound;
    std::mutex mutex;
    CacheLedger ledger;
    std::list<Entry> byUse;  // least recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> entries;
};
