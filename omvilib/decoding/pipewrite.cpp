/*
 * Calls write until every byte is out, going on after EINTR and partial writes.
 */
#include "omvilib/decoding/pipewrite.h"

#include <unistd.h>

#include <cerrno>

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
