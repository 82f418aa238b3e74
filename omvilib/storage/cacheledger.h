#pragma once

#include <cstdint>
#include <string>

// The total size of the files in the storage cache's folder, kept in a file of the folder so that every writer into
// it, another process or another budget in this one, keeps the same total. Each change is made under the file's
// lock. When the file cannot be used, the total is this ledger's own and a Warning says so. Not thread-safe: its
// owner serialises the calls.
class CacheLedger {
public:
    // The ledger's name in the cache folder; its leading dot keeps it apart from the storages' folders.
    static constexpr const char* fileName = ".total-bytes";

    // Opens the ledger of the cache folder dir, created with mode 0600 when missing; a link there is not followed.
    explicit CacheLedger(const std::string& dir);
    ~CacheLedger();
    CacheLedger(const CacheLedger&) = delete;
    CacheLedger& operator=(const CacheLedger&) = delete;

    // Takes the lock for a change: reads, removals and writes of the folder's writers come one at a time.
    void lock();
    void unlock();
    // The total; -1 when the ledger holds none (new, or damaged). Lock held.
    int64_t read();
    // Lock held.
    void write(int64_t total);

private:
#ifdef _WIN32
    void* handle;
#else
    int fd;
#endif
    int64_t ownTotal = -1;  // when the file cannot be used
};

// Holds a ledger's lock for a scope.
class CacheLedgerLock {
public:
    explicit CacheLedgerLock(CacheLedger& ledger) : ledger(ledger) { ledger.lock(); }
    ~CacheLedgerLock() { ledger.unlock(); }
    CacheLedgerLock(const CacheLedgerLock&) = delete;
    CacheLedgerLock& operator=(const CacheLedgerLock&) = delete;

private:
    CacheLedger& ledger;
};
