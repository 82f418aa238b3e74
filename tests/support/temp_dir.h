#pragma once

#include <string>

// A fresh directory under the temporary directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string dir;
};

// Writes bytes to a file, replacing it; false on failure.
bool writeFileBytes(const std::string& path, const std::string& bytes);
// The whole file, or "" when it cannot be read.
std::string readFileBytes(const std::string& path);
