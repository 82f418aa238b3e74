// Decoding ".quad" tiles through ReaderWriterQuad, against a plain fread of the same files' bytes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/goal.h"
#include "omvilib/formats/readerwriterquad.h"

namespace {

// Each side's rate is the best of these rounds, so a single slow round from a busy machine does
// not lower the figure.
constexpr int rounds = 5;
// Decoding must reach at least half the bytes per second of a plain fread of the same file; the
// ratio compared is decoded over plain.
constexpr double goal = 0.5;
constexpr int metresPerTile = 1000;

// resol sets the samples per side, and readsPerRound sets how many reads one timed round makes.
struct TileCase {
    int resol;
    int readsPerRound;
};
// A fine tile as the viewer pages it, and a dense one where the body dominates.
constexpr TileCase cases[] = {{80, 2000}, {1000, 40}};

// Writes a tile as four 32-bit integers (metres, resolution, two coordinates) followed by n x n
// floats, where n = 1000 * resol / 1000 + 1. For example, resolution 80 gives 81 x 81 samples.
// Returns an empty path when the file cannot be opened, and main counts that as a failure.
std::string writeTile(const std::string& dir, int resol) {
    const std::string path = dir + "/bench-" + std::to_string(resol) + ".quad";
    const int32_t header[4] = {metresPerTile, resol, 4500000, 5400000};
    const int n = metresPerTile * resol / 1000 + 1;
    std::vector<float> body(size_t(n) * n);
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<float>(k % 977) * 0.25f;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    std::fwrite(header, sizeof header, 1, f);
    std::fwrite(body.data(), sizeof(float), body.size(), f);
    std::fclose(f);
    return path;
}

// Best of several rounds, in bytes per second; sink keeps the work alive.
template <class Read>
double bytesPerSecond(int reads, long fileBytes, Read read, double& sink) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // Every result goes into sink, which main prints at the end, so the reads cannot be
        // optimised away.
        for (int i = 0; i < reads; ++i) sink += read();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The rate is reads times bytes over seconds. For example, 2000 reads of a 26,260-byte
        // tile in 0.1 s give about 525 MB/s.
        best = std::max(best, double(reads) * fileBytes / took.count());
    }
    return best;
}

}  // namespace

int main() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dirTemplate[] = "/tmp/omvi-quad-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::fprintf(stderr, "cannot make a temporary directory\n");
        return 1;
    }
    const std::string dir = dirTemplate;
    ReaderWriterQuad reader;
    double sink = 0;
    // The status becomes 1 only when a tile cannot be written; that stops the loop, but goals
    // already stated stay printed.
    int status = 0;
    std::printf("%-22s %12s %12s %8s\n", "tile", "fread MB/s", "decode MB/s", "ratio");
    for (const TileCase& c : cases) {
        const std::string path = writeTile(dir, c.resol);
        if (path.empty()) {
            status = 1;
            break;
        }
        const int n = metresPerTile * c.resol / 1000 + 1;
        // This must match writeTile's layout: 16 header bytes plus 4 per float. Resolution 80
        // gives 16 + 4 * 6561 = 26,260 bytes, and 1000 gives 4,008,020.
        const long fileBytes = 16 + 4L * n * n;
        // Fresh memory per read, as the decoder makes a fresh tile.
        const double plain = bytesPerSecond(
            c.readsPerRound, fileBytes,
            [&] {
                std::unique_ptr<char[]> bytes(new char[fileBytes]);
                FILE* f = std::fopen(path.c_str(), "rb");
                const size_t got = f ? std::fread(bytes.get(), 1, fileBytes, f) : 0;
                if (f) std::fclose(f);
                // Adding one byte from the middle of the buffer makes the read's memory part of
                // the result.
                return double(got) + bytes[fileBytes / 2];
            },
            sink);
        const double decoded = bytesPerSecond(
            c.readsPerRound, fileBytes,
            [&] {
                osgDB::ReaderWriter::ReadResult result = reader.readHeightField(path, nullptr);
                const osg::HeightField* field = result.getHeightField();
                // Reads one height so that the decoded tile is used, and returns -1 when the
                // reader gives no height field.
                return field ? double(field->getHeight(n / 2, n / 3)) : -1.0;
            },
            sink);
        const std::string name = "1000 m at resolution " + std::to_string(c.resol);
        // Above 1, decoding moves more bytes per second than the plain read.
        const double ratio = decoded / plain;
        std::printf("%-22s %12.1f %12.1f %8.2f\n", name.c_str(), plain / 1e6, decoded / 1e6, ratio);
        goalAtLeast(name + ": decoding over a plain fread, bytes per second", ratio, goal);
        std::remove(path.c_str());
    }
    std::printf("(checksum %g)\n", sink);
    // rmdir removes the directory only once it is empty, so this relies on each tile having been
    // removed above.
    rmdir(dir.c_str());
    return status;
}
