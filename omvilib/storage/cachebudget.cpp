#include "omvilib/storage/cachebudget.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"
#include "omvilib/storage/cachedirectory.h"

namespace fs = std::filesystem;

std::shared_ptr<CacheBudget> CacheBudget::forDirectory(const std::string& dir, int64_t maxBytes) {
    static std::mutex budgetsMutex;
    static std::map<std::string, std::shared_ptr<CacheBudget>> budgets;
    std::lock_guard<std::mutex> lock(budgetsMutex);
    std::shared_ptr<CacheBudget>& budget = budgets[dir];
    if (!budget) budget = std::make_shared<CacheBudget>(dir, maxBytes);
    return budget;
}

CacheBudget::CacheBudget(const std::string& dir, int64_t maxBytes) : dir(dir), bound(maxBytes), ledger(dir) {
    std::lock_guard<std::mutex> lock(mutex);
    CacheLedgerLock ledgerLock(ledger);
    // The files of earlier runs, and of writers that ended without their last changes to the total.
    int64_t total = scan();
    evict(total, bound, true);
    ledger.write(total);
}

CacheBudget::Hold::Hold(CacheBudget* budget, const std::string& path) : budget(budget), path(path) {
    if (!budget) return;
    std::lock_guard<std::mutex> lock(budget->mutex);
    ++budget->held[path];
}

CacheBudget::Hold::~Hold() {
    if (!budget) return;
    std::lock_guard<std::mutex> lock(budget->mutex);
    const auto found = budget->held.find(path);
    if (--found->second == 0) budget->held.erase(found);
}

int64_t CacheBudget::scan() {
    std::vector<std::pair<Time, Entry>> found;
    std::error_code ec;
    scanTime = Time::clock::now();
    addsSinceCount = 0;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Files being fetched are counted once they are complete.
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || isPartFileName(it->path().filename().string()) ||
            it->path().filename() == CacheLedger::fileName)
            continue;
        const auto size = it->file_size(ec);
        const auto time = it->last_write_time(ec);
        if (!ec) found.push_back({time, Entry{it->path().string(), static_cast<int64_t>(size), time}});
        ec.clear();
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    byUse.clear();
    entries.clear();
    knownBytes = 0;
    for (const auto& file : found) record(file.second.path, file.second.size, file.second.time);
    return knownBytes;
}

void CacheBudget::record(const std::string& path, int64_t size, Time time) {
    forget(path);
    // Mostly the newest: its place is found from the end.
    auto place = byUse.end();
    while (place != byUse.begin() && std::prev(place)->time > time) --place;
    entries[path] = byUse.insert(place, Entry{path, size, time});
    knownBytes += size;
}

void CacheBudget::forget(const std::string& path) {
    const auto found = entries.find(path);
    if (found == entries.end()) return;
    knownBytes -= found->second->size;
    byUse.erase(found->second);
    entries.erase(found);
}

int64_t CacheBudget::removeFile(const std::string& path) {
    std::error_code ec;
    // Another writer may have removed or replaced the file since it was recorded: its size now is what goes.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return 0;
    const auto size = fs::file_size(path, ec);
    if (ec) return 0;
    // A file that cannot go now (open elsewhere on Windows) is counted no more; a later scan finds it again.
    if (!fs::remove(path, ec)) {
        if (ec) logMessage(LOG_WARNING, "Cannot remove '%s' from the cache.", printableName(path).c_str());
        return ec ? static_cast<int64_t>(size) : 0;
    }
    return static_cast<int64_t>(size);
}

void CacheBudget::evict(int64_t& total, int64_t target, bool scanned) {
    auto it = byUse.begin();
    // Each entry takes a later place at most once for each entry: others' reads cannot keep the loop going.
    size_t replaced = 0;
    while (total > target) {
        // Files that other writers added since the last scan are unknown here, and newer than it. While the oldest
        // entry is older, it goes first; once it is not and the total is not what the entries make (others added
        // files, or removed some of these), the folder is scanned, so that this writer's fresh files do not go
        // before others' older ones.
        if (!scanned && (it == byUse.end() || (it->time > scanTime && total != knownBytes))) {
            total = scan();
            scanned = true;
            it = byUse.begin();
            continue;
        }
        if (it == byUse.end()) break;
        const auto current = it++;
        if (held.count(current->path) != 0) continue;
        // A file that another writer read since it was recorded here is newer than this entry says.
        std::error_code ec;
        const Time time = fs::last_write_time(current->path, ec);
        if (!ec && time > current->time && replaced < byUse.size()) {
            ++replaced;
            const Entry entry = *current;
            record(entry.path, entry.size, time);
            // Its place may still come before the next entry: only held files lie before it.
            it = byUse.begin();
            continue;
        }
        const std::string oldest = current->path;
        forget(oldest);
        total -= removeFile(oldest);
    }
}

void CacheBudget::added(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Its time of use from the same clock as a read's, not the file system's coarser one of its last write.
    const Time time = Time::clock::now();
    fs::last_write_time(path, time, ec);
    CacheLedgerLock ledgerLock(ledger);
    int64_t total = ledger.read();
    // A ledger without a total, or one below the files known here, cannot be right; every so often the folder is
    // counted anyway. The scan finds the new file too.
    if (total < 0 || total < knownBytes || ++addsSinceCount >= addsBetweenCounts)
        total = scan();
    else
        total += static_cast<int64_t>(size);
    record(path, static_cast<int64_t>(size), time);
    evict(total, bound, false);
    ledger.write(total);
}

void CacheBudget::used(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    // Whoever added the file, its time tells every writer that it is in use.
    const Time now = Time::clock::now();
    std::error_code ec;
    fs::last_write_time(path, now, ec);
    if (ec) return;
    const auto found = entries.find(path);
    if (found != entries.end()) {
        record(path, found->second->size, now);
        return;
    }
    const auto size = fs::file_size(path, ec);
    if (!ec) record(path, static_cast<int64_t>(size), now);
}

void CacheBudget::remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    CacheLedgerLock ledgerLock(ledger);
    forget(path);
    const int64_t size = removeFile(path);
    const int64_t total = ledger.read();
    ledger.write(total < 0 ? scan() : std::max<int64_t>(total - size, 0));
}

bool CacheBudget::makeRoom(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    CacheLedgerLock ledgerLock(ledger);
    // Rare, and the files removed must be the oldest of every writer's.
    int64_t total = scan();
    const int64_t before = total;
    evict(total, before - std::max(bytes, std::min(roomOnFullDisk, before / fullDiskShare)), true);
    ledger.write(total);
    return total < before;
}

int64_t CacheBudget::totalBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    CacheLedgerLock ledgerLock(ledger);
    int64_t total = ledger.read();
    if (total < 0) {
        total = scan();
        ledger.write(total);
    }
    return total;
}
