/*
 * Mounts a size-limited tmpfs over a temporary directory inside a private mount namespace of this
 * process. The constructor tries each step in turn and stops at the first failure, keeping its
 * reason with errno's text; an empty reason means mounted. fill and freeBytes work on the mounted
 * directory, and the destructor detaches the mount.
 */
#include "support/small_filesystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// bytes becomes the tmpfs size option; 4194304 gives "size=4194304".
SmallFileSystem::SmallFileSystem(int64_t bytes) {
    const auto failed = [this](const char* step) { reasonText = std::string(step) + ": " + std::strerror(errno); };
    // dir is a member built before this body runs, so its path is known here.
    if (dir.path().empty()) {
        reasonText = "no temporary directory";
    } else if (unshare(CLONE_NEWNS) != 0) {
        failed("cannot make a mount namespace");
    } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without this the mount would reach the namespace the test was started in.
        failed("cannot make the mounts private");
    } else if (mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     ("size=" + std::to_string(bytes)).c_str()) != 0) {
        failed("cannot mount a tmpfs");
    }
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH unmounts lazily, so files still open on it do not block the unmount.
    if (mounted()) umount2(dir.path().c_str(), MNT_DETACH);
}

bool SmallFileSystem::fill(const std::string& name) const {
    const int fd = open((path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'f');
    // Writes 4096-byte blocks until a write fails; only a failure with ENOSPC counts as full.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // errno is read before close, which could change it.
    const bool full = errno == ENOSPC;
    return close(fd) == 0 && full;
}

int64_t SmallFileSystem::freeBytes() const {
    struct statvfs st;
    if (statvfs(path().c_str(), &st) != 0) return -1;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize; 1000 blocks of 4096
    // bytes give 4096000.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}
