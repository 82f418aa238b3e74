// Stands in for one of several viewers sharing a cache folder: stores each of its files as the cache does (written
// under a part name of its own, then moved into place, where the copy another viewer stored first is kept) and reads
// it back as the scene library's readers do. Its copy of a file has a length of its own, so that a read of a file
// being stored, or of two copies mixed, shows.
// Usage: windows_sharedcache_viewer <folder> <files> <viewer number> <start event>
// It begins when the named event is set, prints a line for each file it could not read whole, and ends with 0 when
// it read every file whole, 1 when it did not and 2 when it could not run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "omvilib/base/xputils.h"
#include "omvilib/storage/cachedirectory.h"
#include "support/tempdir.h"

namespace {

constexpr DWORD startTimeoutMs = 60000;
constexpr size_t maxCopyBytes = 1 << 16;

std::string fileName(int file) { return "w-txt-1000-64-" + std::to_string(file) + ".jpg"; }

// The viewer's copy of a file: its length in digits, a newline, and that many bytes of the viewer's letter.
std::string copyOf(int file, int viewer) {
    const size_t length = 1 + (static_cast<size_t>(file) * 7919 + static_cast<size_t>(viewer) * 104729) % maxCopyBytes;
    return std::to_string(length) + "\n" + std::string(length, static_cast<char>('a' + viewer));
}

// Why bytes read are not one whole copy of any viewer, or "".
std::string fault(const std::string& bytes) {
    const size_t newline = bytes.find('\n');
    if (bytes.empty() || newline == std::string::npos) return "read " + std::to_string(bytes.size()) + " bytes";
    const size_t length = std::strtoul(bytes.c_str(), nullptr, 10);
    if (bytes.size() != newline + 1 + length)
        return "read " + std::to_string(bytes.size()) + " bytes of a copy of " + std::to_string(length);
    if (bytes.find_first_not_of(bytes[newline + 1], newline + 1) != std::string::npos) return "copies mixed";
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s folder files viewer event\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int files = std::atoi(argv[2]);
    const int viewer = std::atoi(argv[3]);
    HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    if (!start || WaitForSingleObject(start, startTimeoutMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "viewer %d: no start\n", viewer);
        return 2;
    }
    int broken = 0;
    for (int file = 0; file < files; ++file) {
        const std::string name = folder + "\\" + fileName(file);
        if (!isCachedFile(name)) {
            const std::string part = partFileName(name, static_cast<unsigned>(file));
            if (!writeFile(part, copyOf(file, viewer)) || !xpMoveIntoPlace(part, name)) xpDeleteFile(part);
        }
        const std::string why = xpAwaitReadable(name) ? fault(readFile(name)) : "it does not open";
        if (!why.empty()) {
            std::printf("viewer %d, %s: %s\n", viewer, name.c_str(), why.c_str());
            ++broken;
        }
    }
    return broken == 0 ? 0 : 1;
}
