#include "omvilib/storage/cachebudget.h"

#include <algorithm>
#include <filesystem>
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
    purge(total);
    ledger.write(total);
}

int64_t CacheBudget::scan() {
    std::vector<std::pair<fs::file_time_type, Entry>> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Files being fetched are counted once they are complete.
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || isPartFileName(it->path().filename().string()) ||
            it->path().filename() == CacheLedger::fileName)
            continue;
        const auto size = it->file_size(ec);
        const auto time = it->last_write_time(ec);
        if (!ec) found.push_back({time, Entry{it->path().string(), static_cast<int64_t>(size)}});
        ec.clear();
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    byUse.clear();
    entries.clear();
    int64_t total = 0;
    for (const auto& file : found) {
        record(file.second.path, file.second.size);
        total += file.second.size;
    }
    return total;
}

void CacheBudget::record(const std::string& path, int64_t size) {
    forget(path);
    entries[path] = byUse.insert(byUse.end(), Entry{path, size});
}

void CacheBudget::forget(const std::string& path) {
    const auto found = entries.find(path);
    if (found == entries.end()) return;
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

void CacheBudget::purge(int64_t& total) {
    bool scanned = false;
    while (total > bound) {
        if (byUse.size() <= 1 && !scanned) {
            total = scan();
            scanned = true;
            continue;
        }
        if (byUse.empty()) break;
        const std::string oldest = byUse.front().path;
        forget(oldest);
        total -= removeFile(oldest);
    }
}

void CacheBudget::added(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return;
    std::lock_guard<std::mutex> lock(mutex);
    CacheLedgerLock ledgerLock(ledger);
    int64_t total = ledger.read();
    // A ledger without a total is counted afresh; the scan finds the new file too.
    if (total < 0)
        total = scan();
    else
        total += static_cast<int64_t>(size);
    record(path, static_cast<int64_t>(size));
    purge(total);
    ledger.write(total);
}

void CacheBudget::used(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(path);
    if (found == entries.end()) return;
    byUse.splice(byUse.end(), byUse, found->second);
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

void CacheBudget::remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    CacheLedgerLock ledgerLock(ledger);
    forget(path);
    const int64_t size = removeFile(path);
    const int64_t total = ledger.read();
    ledger.write(total < 0 ? scan() : std::max<int64_t>(total - size, 0));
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
