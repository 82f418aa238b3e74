#pragma once

#include <cstdint>
#include <string>

#include "support/tempdir.h"

// A file system of a few megabytes (tmpfs) for tests of a full disk, mounted in a mount namespace of the test
// process's own, which the programs it starts share and which goes with the process. Mounting needs root (as CI
// runs); where it cannot be made, reason() says why.
class SmallFileSystem {
public:
    explicit SmallFileSystem(int64_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return reasonText.empty(); }
    // Why it is not mounted.
    const std::string& reason() const { return reasonText; }
    // Its root.
    const std::string& path() const { return dir.path(); }
    // Fills what is free of it with one file of that name beside what it holds; false on failure.
    bool fill(const std::string& name) const;
    // Bytes free on it.
    int64_t freeBytes() const;

private:
    TempDir dir;
    std::string reasonText;
};
