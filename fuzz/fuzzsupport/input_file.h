#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/tempdir.h"

// Readers that take a file name get the fuzzer's input through one file of a private temporary directory, made
// once per process (in memory where the system has a memory file system) and rewritten for every input.
class InputFile {
public:
    explicit InputFile(const std::string& name);
    const std::string& path() const { return filePath; }
    const std::string& dirPath() const { return dir.path(); }
    // False when the file could not be written (the input is then skipped).
    bool write(const uint8_t* data, size_t size) const;

private:
    // Points the temporary directory at memory before the directory is made.
    struct TempInMemory {
        TempInMemory();
    };
    TempInMemory inMemory;
    TempDir dir;
    std::string filePath;
};
