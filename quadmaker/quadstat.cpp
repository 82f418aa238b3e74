// quadstat: prints the header of one ".quad" height tile, counts its NaN heights and tells by the exit status
// whether the file holds exactly a header and its body. Reads with the C standard I/O.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int statusSound = 0;
constexpr int statusUsage = -1;
constexpr int statusCannotOpen = -42;
constexpr int statusCorrupt = -181;
constexpr int statusGarbage = -67;

// The file's 16 header bytes, little-endian like the machine.
struct TileHeader {
    int32_t size;
    int32_t resol;
    int32_t xLL;
    int32_t yLL;
};
static_assert(sizeof(TileHeader) == 16, "TileHeader is the file's 16 header bytes");

constexpr uint32_t maxSize = 10000000;
constexpr int64_t metresPerResolution = 1000;

// A header that breaks these cannot describe a body; the size*resol product must also fit 32 bits.
bool describesBody(const TileHeader& header) {
    if (static_cast<uint32_t>(header.size) - 1 >= maxSize - 1 || header.resol <= 0) return false;
    const int64_t product = int64_t{header.size} * header.resol;
    return product <= INT32_MAX && product % metresPerResolution == 0;
}

int inspect(FILE* file) {
    TileHeader header = {};
    const size_t headerBytes = std::fread(&header, 1, sizeof header, file);
    // Fields that were never read would print as zeros.
    if (headerBytes != sizeof header) {
        std::printf("Quad file ends within its header (%zu of %zu bytes)! Quad file is corrupt!\n", headerBytes,
                    sizeof header);
        return statusCorrupt;
    }
    std::printf("Source quad size: %d\n", header.size);
    std::printf("Source quad resolution: %d\n", header.resol);
    std::printf("Source quad LL corner: (%d, %d)\n", header.xLL, header.yLL);
    if (!describesBody(header)) {
        std::printf("Invalid quad header! Quad file is corrupt!\n");
        return statusCorrupt;
    }
    const int64_t n = int64_t{header.size} * header.resol / metresPerResolution + 1;
    std::printf("Points per source line: %lld\n", static_cast<long long>(n));

    std::vector<float> line(static_cast<size_t>(n));
    int64_t invalid = 0;
    for (int64_t column = 1; column <= n; ++column) {
        if (std::fread(line.data(), sizeof(float), line.size(), file) != line.size()) {
            std::printf("Reading failed at line %lld (of %lld)! Quad file is corrupt!\n",
                        static_cast<long long>(column), static_cast<long long>(n));
            return statusCorrupt;
        }
        for (float height : line)
            if (std::isnan(height)) ++invalid;
    }
    std::printf("Invalid heights (NaN) in quad: %lld out of %lld\n", static_cast<long long>(invalid),
                static_cast<long long>(n * n));

    int64_t garbage = 0;
    char rest[4096];
    for (size_t got; (got = std::fread(rest, 1, sizeof rest, file)) > 0;) garbage += static_cast<int64_t>(got);
    if (garbage == 0) return statusSound;
    std::printf("Garbage (%lld bytes) at quad file end. Quad file might be corrupt!\n",
                static_cast<long long>(garbage));
    return statusGarbage;
}

// Only a regular file is a tile: a directory or a device reads as nothing. It is opened without blocking and
// checked before anything is read, so that a FIFO without a writer cannot hold the program. Null after a message.
FILE* openTile(const char* name) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "Failed to open quad file %s.\n", name);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        std::fprintf(stderr, "Failed to open quad file %s: it is not a regular file.\n", name);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        std::fprintf(stderr, "Failed to open quad file %s.\n", name);
    }
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: quadstat <quad-file>\n");
        return statusUsage;
    }
    FILE* file = openTile(argv[1]);
    if (!file) return statusCannotOpen;
    const int status = inspect(file);
    std::fclose(file);
    return status;
}
