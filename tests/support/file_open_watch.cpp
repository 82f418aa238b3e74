/*
 * Watches a directory tree for opens through one non-blocking inotify descriptor. The constructor
 * adds an open watch on the root and on each subdirectory found at that moment. It keeps a map
 * from watch descriptor to path, which takeOpened uses to rebuild full names from events.
 */
#include "support/file_open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

FileOpenWatch::FileOpenWatch(const std::string& root) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd < 0) return;
    const auto watch = [this](const std::string& dir) {
        const int wd = inotify_add_watch(fd, dir.c_str(), IN_OPEN);
        if (wd >= 0) directories[wd] = dir;
        return wd >= 0;
    };
    // watching stays true only if the root and every subdirectory were added and the walk ended
    // without error; directories created later are not watched.
    watching = watch(root);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_directory()) watching = watch(it->path().string()) && watching;
    watching = watching && !error;
}

FileOpenWatch::~FileOpenWatch() {
    if (fd >= 0) close(fd);
}

std::vector<std::string> FileOpenWatch::takeOpened() {
    std::vector<std::string> opened;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        // The descriptor is non-blocking, so once the queue is empty read fails and the loop ends
        // instead of waiting.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A directory's own opens (a listing) are no file read.
            if (event->len > 0 && (event->mask & IN_ISDIR) == 0)
                opened.push_back(directories[event->wd] + "/" + event->name);
            // Each record is the fixed header followed by len bytes of name, so the next record
            // starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return opened;
}
