#pragma once

#include <map>
#include <string>
#include <vector>

// Sees the files of a directory tree being opened, by any process, from its construction on (Linux inotify).
class FileOpenWatch {
public:
    explicit FileOpenWatch(const std::string& root);
    ~FileOpenWatch();
    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    // Whether every directory of the tree is watched.
    bool valid() const { return watching; }
    // The files opened since the watch began or since the last call, in order, a file once for each open.
    std::vector<std::string> takeOpened();

private:
    int fd = -1;
    bool watching = false;
    std::map<int, std::string> directories;
};
