#include "fuzzsupport/input_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Rewriting a file on a disk file system costs a flush per input; memory is the place for them.
constexpr const char* memoryTempDir = "/dev/shm";

}  // namespace

InputFile::TempInMemory::TempInMemory() {
    struct stat info;
    if (stat(memoryTempDir, &info) == 0 && S_ISDIR(info.st_mode)) setenv("TMPDIR", memoryTempDir, 0);
}

InputFile::InputFile(const std::string& name) : filePath(dir.file(name)) {}

bool InputFile::write(const uint8_t* data, size_t size) const {
    FILE* f = std::fopen(filePath.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}
