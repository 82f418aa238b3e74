#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A file opened for reading, with its size when it was opened.
struct RegularFile {
    FilePtr file;
    int64_t size = 0;
};

// Opens a file for reading only when it is a regular file: a FIFO would block its reader for ever and a device
// may never end. Otherwise the file is null and why says what the name is instead. The check is made on the file
// opened, so nothing can be swapped in between. Any thread.
RegularFile openRegularFile(const std::string& path, std::string& why);
