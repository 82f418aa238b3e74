/*
 * Keeps the files of a cache directory under a byte limit by deleting those used least recently.
 * forDirectory hands out one shared CacheBudget per directory string; its constructor scans the
 * tree, records the regular files oldest-modified first and purges down to the limit. Callers then
 * report files through added, used and removed. byUse is the list in use order with the oldest in
 * front, entries maps each path to its list node, and total sums the sizes, all guarded by mutex;
 * used also stamps the modification time, so the next run's scan sees the same order.
 */
#include "cachebudget.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "pathcheck.h"
#include "xputils.h"

namespace fs = std::filesystem;

// The first call for a directory fixes its limit; later calls with another maxBytes get the
// existing budget unchanged. Strings are compared as written, so "a/b" and "a/b/" get separate
// budgets.
std::shared_ptr<CacheBudget> CacheBudget::forDirectory(const std::string& dir, int64_t maxBytes) {
    static std::mutex budgetsMutex;
    static std::map<std::string, std::shared_ptr<CacheBudget>> budgets;
    std::lock_guard<std::mutex> lock(budgetsMutex);
    std::shared_ptr<CacheBudget>& budget = budgets[dir];
    if (!budget) budget = std::make_shared<CacheBudget>(dir, maxBytes);
    return budget;
}

CacheBudget::CacheBudget(const std::string& dir, int64_t maxBytes) : bound(maxBytes) {
    // The files of earlier runs, oldest used first.
    std::vector<std::pair<fs::file_time_type, Entry>> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Symbolic links are skipped, so the scan records neither them nor the files they point
        // to.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const auto size = it->file_size(ec);
        const auto time = it->last_write_time(ec);
        // An error reading the size or time skips just that file; ec is cleared so the next
        // increment starts clean.
        if (!ec) found.push_back({time, Entry{it->path().string(), static_cast<int64_t>(size)}});
        ec.clear();
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::lock_guard<std::mutex> lock(mutex);
    // Recording in sorted order puts the oldest file at the front of byUse, where purge starts.
    for (const auto& file : found) record(file.second.path, file.second.size);
    purge();
}

void CacheBudget::record(const std::string& path, int64_t size) {
    // Forgetting first keeps a path recorded twice from counting twice: its old size leaves total
    // before the new one is added, and it moves to the back as most recently used.
    forget(path);
    entries[path] = byUse.insert(byUse.end(), Entry{path, size});
    total += size;
}

void CacheBudget::forget(const std::string& path) {
    const auto found = entries.find(path);
    if (found == entries.end()) return;
    total -= found->second->size;
    byUse.erase(found->second);
    entries.erase(found);
}

void CacheBudget::purge() {
    // Example: bound 100 with files of 60 and 50 bytes, oldest first: total 110 removes the
    // 60-byte file and stops at 50. The empty check ends the loop if total still exceeds bound.
    while (total > bound && !byUse.empty()) {
        // Copied because forget erases the list node a reference would point into.
        const Entry oldest = byUse.front();
        forget(oldest.path);
        std::error_code ec;
        // A file that cannot go now (open elsewhere on Windows) is counted no more; a later run finds it again.
        if (!fs::remove(oldest.path, ec) && ec)
            logMessage(LOG_WARNING, "Cannot remove '%s' from the cache.", printableName(oldest.path).c_str());
    }
}

void CacheBudget::added(const std::string& path) {
    std::error_code ec;
    // The size is read before the lock, so the file-system call holds no one up; a file already
    // gone is not recorded.
    const auto size = fs::file_size(path, ec);
    if (ec) return;
    std::lock_guard<std::mutex> lock(mutex);
    record(path, static_cast<int64_t>(size));
    purge();
}

void CacheBudget::used(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(path);
    if (found == entries.end()) return;
    // splice moves the node to the back without invalidating the iterator stored in entries.
    byUse.splice(byUse.end(), byUse, found->second);
    std::error_code ec;
    // A failure to set the time is ignored; the in-memory order is still updated.
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

void CacheBudget::removed(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    forget(path);
}

int64_t CacheBudget::totalBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return total;
}
