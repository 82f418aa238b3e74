// The viewer's decoding helper: reads requests on standard input and writes replies on standard output (see
// omvilib/decoding/decodeprotocol.h). It limits its own process before it reads anything, so that a decoder fed a
// hostile file ends here, not in the viewer.
#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "omvilib/decoding/decodeserver.h"
#include "omvilib/decoding/pagepopulate.h"
#include "omvilib/decoding/readerallowlist.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Address space beyond resident memory: the libraries' code and thread stacks are mapped, not resident.
constexpr rlim_t addressSpaceSlack = rlim_t{1} << 30;
constexpr int usageStatus = 2;
// Each file's pixels and reply are allocated again: the memory freed after one file is kept for the next, since a
// fresh page costs a fault (dear under virtualisation) and a tile's texture is megabytes.
constexpr int keptMemoryBytes = 256 << 20;
// Taken at start, so that a helper's first texture costs what its later ones do: a tile's largest texture and the
// decoder's own buffers.
constexpr size_t warmHeapBytes = 8 << 20;

void setLimit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    setrlimit(resource, &limit);
}

// The heap's first pages, taken in one call and kept (the memory freed stays with the process).
void warmHeap() {
    void* bytes = std::malloc(warmHeapBytes);
    if (!bytes) return;
    touchPages(bytes, warmHeapBytes);
    std::free(bytes);
}

// The memory the viewer shares for pixels, when it gave one; its file is closed once mapped.
SharedPixelsOut mapSharedPixels(int fd) {
    SharedPixelsOut shared;
    if (fd < 0) return shared;
    struct stat status {};
    void* at = MAP_FAILED;
    if (fstat(fd, &status) == 0 && status.st_size > 0)
        at = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (at == MAP_FAILED) return shared;
    shared.bytes = static_cast<char*>(at);
    shared.size = static_cast<size_t>(status.st_size);
    touchPages(shared.bytes, shared.size);
    return shared;
}

// Only the protocol's pipes and the output stay open: nothing the viewer left open reaches a decoder.
void closeOtherFiles(int keep) {
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > STDERR_FILENO && fd != keep && fd != dirfd(dir)) open.push_back(fd);
        }
        closedir(dir);
    }
    for (const int fd : open) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    int cpuSeconds = 0;
    long long memoryBytes = 0;
    int sharedFd = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cpu-seconds") == 0) cpuSeconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--memory-bytes") == 0) memoryBytes = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--shared-pixels") == 0) sharedFd = std::atoi(argv[i + 1]);
    }
    if (cpuSeconds <= 0 || memoryBytes <= 0) return usageStatus;
    // Replies go out on a copy of standard output; what plug-ins print goes to the bounded output with the errors.
    const int replies = dup(STDOUT_FILENO);
    if (replies < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    SharedPixelsOut shared = mapSharedPixels(sharedFd > STDERR_FILENO && sharedFd != replies ? sharedFd : -1);
    closeOtherFiles(replies);
    mallopt(M_MMAP_THRESHOLD, keptMemoryBytes);
    mallopt(M_TRIM_THRESHOLD, keptMemoryBytes);
    warmHeap();
    setLimit(RLIMIT_FSIZE, 0);
    setLimit(RLIMIT_CORE, 0);
    // The sanitizers map terabytes of shadow memory: there the viewer's watch of resident memory is the bound.
    if (!sanitized) setLimit(RLIMIT_AS, static_cast<rlim_t>(memoryBytes) + addressSpaceSlack);
    // No network: a namespace of its own with no interface but loopback, where the system lets a user make one.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) unshare(CLONE_NEWNET);
    installReaderAllowList();
    const int status = serveDecodeRequests(STDIN_FILENO, replies, cpuSeconds, shared.bytes ? &shared : nullptr);
    // The scene library's registry and plug-ins are not torn down: nothing is left to flush.
    _exit(status);
}
