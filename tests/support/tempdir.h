#pragma once

#include <string>

// A fresh directory under the system's temporary directory, removed with everything in it when it goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dirPath; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return dirPath + "/" + name; }

private:
    std::string dirPath;
};

// Writes bytes to a file; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);
// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);
