// Stands in for one of several viewers sharing a cache folder. It stores files as the cache does (written under a
// part name of its own, then moved into place, where a file another viewer stored first is kept) and reads them back
// as the scene library's readers do. Each copy of a file it stores has a length of its own, so that a read of a file
// being stored, or of two copies mixed, shows.
// Usage: windows_sharedcache_viewer <role> <folder> <count> <viewer number> <start event>, the role one of
//   viewer  stores each of count files unless it is there already, and reads each back once it is in place;
//   storer  stores count copies of one file, one after another, each of a length of its own;
//   reader  reads that one file count times once it is there.
// It begins when the named event is set, prints a line for each read that was not one whole copy, and ends with 0
// when every read was whole, 1 when one was not and 2 when it could not run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "omvilib/base/xputils.h"
#include "omvilib/storage/cachedirectory.h"
#include "support/tempdir.h"

namespace {

constexpr DWORD startTimeoutMs = 60000;
constexpr ULONGLONG firstCopyTimeoutMs = 60000;
constexpr size_t maxCopyBytes = 1 << 16;
constexpr int letters = 26;

std::string fileName(const std::string& folder, int file) {
    return folder + "\\w-txt-1000-64-" + std::to_string(file) + ".jpg";
}

// A copy of a file by one writer: its length in digits, a newline, and that many bytes of the writer's letter.
std::string copyOf(int file, int writer) {
    const size_t length = 1 + (static_cast<size_t>(file) * 7919 + static_cast<size_t>(writer) * 104729) % maxCopyBytes;
    return std::to_string(length) + "\n" + std::string(length, static_cast<char>('a' + writer % letters));
}

// Why bytes read are not one whole copy of any writer, or "".
std::string fault(const std::string& bytes) {
    const size_t newline = bytes.find('\n');
    if (bytes.empty() || newline == std::string::npos) return "read " + std::to_string(bytes.size()) + " bytes";
    const size_t length = std::strtoul(bytes.c_str(), nullptr, 10);
    if (bytes.size() != newline + 1 + length)
        return "read " + std::to_string(bytes.size()) + " bytes of a copy of " + std::to_string(length);
    if (bytes.find_first_not_of(bytes[newline + 1], newline + 1) != std::string::npos) return "copies mixed";
    return std::string();
}

// Stores a copy at name unless a file is there already (Windows keeps the first in place), as the cache does.
void store(const std::string& name, const std::string& copy, unsigned part) {
    const std::string partName = partFileName(name, part);
    if (!writeFile(partName, copy) || !xpMoveIntoPlace(partName, name)) xpDeleteFile(partName);
}

// Reads the file at name once it opens; 1 (with a line saying why) when it was not one whole copy, else 0.
int readWhole(const std::string& name, int viewer) {
    const std::string why = xpAwaitReadable(name) ? fault(readFile(name)) : "it does not open";
    if (why.empty()) return 0;
    std::printf("viewer %d, %s: %s\n", viewer, name.c_str(), why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s viewer|storer|reader folder count viewer event\n", argv[0]);
        return 2;
    }
    const std::string role = argv[1];
    const std::string folder = argv[2];
    const int count = std::atoi(argv[3]);
    const int viewer = std::atoi(argv[4]);
    HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
    if (!start || WaitForSingleObject(start, startTimeoutMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "viewer %d: no start\n", viewer);
        return 2;
    }
    int broken = 0;
    if (role == "viewer") {
        for (int file = 0; file < count; ++file) {
            const std::string name = fileName(folder, file);
            if (!isCachedFile(name)) store(name, copyOf(file, viewer), static_cast<unsigned>(file));
            broken += readWhole(name, viewer);
        }
    } else if (role == "storer") {
        for (int copy = 0; copy < count; ++copy)
            store(fileName(folder, 0), copyOf(0, copy), static_cast<unsigned>(copy));
    } else if (role == "reader") {
        const std::string name = fileName(folder, 0);
        const ULONGLONG deadline = GetTickCount64() + firstCopyTimeoutMs;
        while (!xpIsFile(name)) {
            if (GetTickCount64() >= deadline) {
                std::fprintf(stderr, "viewer %d: %s never came\n", viewer, name.c_str());
                return 2;
            }
            Sleep(1);
        }
        for (int read = 0; read < count; ++read) broken += readWhole(name, viewer);
    } else {
        std::fprintf(stderr, "viewer %d: no role %s\n", viewer, role.c_str());
        return 2;
    }
    return broken == 0 ? 0 : 1;
}
