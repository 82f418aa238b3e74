/*
 * Opens a path for reading and accepts it only when the opened descriptor is a regular file,
 * handing back a stdio stream with its size, or a reason string.
 */
#include "omvilib/base/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

RegularFile openRegularFile(const std::string& path, std::string& why) {
    RegularFile opened;
#ifdef _WIN32
    FilePtr file(fopen(path.c_str(), "rb"));
    if (!file) {
        why = strerror(errno);
        return opened;
    }
    struct _stat64 st;
    if (_fstat64(_fileno(file.get()), &st) != 0 || !(st.st_mode & _S_IFREG)) {
        why = "it is not a regular file";
        return opened;
    }
#else
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = strerror(errno);
        return opened;
    }
    struct stat st;
    // The descriptor is closed here because no FILE owns it yet.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = "it is not a regular file";
        return opened;
    }
    FilePtr file(fdopen(fd, "rb"));
    if (!file) {
        why = strerror(errno);
        // fdopen failed, so fd is still ours to close; errno is read first, before close can
        // change it.
        close(fd);
        return opened;
    }
#endif
    opened.file = std::move(file);
    opened.size = static_cast<int64_t>(st.st_size);
    return opened;
}
