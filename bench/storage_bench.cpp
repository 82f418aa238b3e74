// Fetching small tiles over loopback with HttpClient against curl fetching the same URLs over one kept connection
// in one process, both from the same nginx in the same run; curl's process start (one curl run fetching one URL)
// is measured alone and taken off its figure. Then tile reads through a cold and a warm cache storage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/goal.h"
#include "omvilib/decoding/readerallowlist.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/httpclient.h"
#include "omvilib/storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The 1000 tiles lie in rows of 40 (see tileCorner), so they cover 40 columns by 25 rows of 1000 m
// each.
constexpr int tileCount = 1000;
constexpr int tileSize = 1000;
constexpr int tileResol = 10;  // 11 x 11 samples: 500-byte tiles
constexpr int rounds = 3;
// Goals: HttpClient's tiles per second over curl's, and a cold cache's tile read time over a warm one's (a warm
// cache spares the fetch).
constexpr double curlGoal = 1.0;
constexpr double warmCacheGain = 2.0;
constexpr const char* world = "bench-world";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Tile i sits in column i % 40 and row i / 40; for example, i = 41 gives (501000, 81000).
Coords::GaussKr tileCorner(int i) { return Coords::GaussKr(500000 + (i % 40) * tileSize, 80000 + (i / 40) * tileSize); }

// The LocalStorage object only supplies the on-disk path for each tile. Each file is a header of
// four int32 values (size, resolution, corner x, corner y) followed by n x n floats, all equal to
// i. The function stops with false at the first write that fails.
bool writeTiles(const std::string& www) {
    osg::ref_ptr<LocalStorage> layout = new LocalStorage(world, www);
    // n = 1000 * 10 / 1000 + 1 = 11 samples per side: 121 floats of 4 bytes (484) plus the 16-byte
    // header make the 500-byte tile.
    const int n = tileSize * tileResol / 1000 + 1;
    for (int i = 0; i < tileCount; ++i) {
        const std::string path = layout->getQuadPath(tileResol, tileSize, tileCorner(i));
        fs::create_directories(fs::path(path).parent_path());
        const Coords::GaussKr c = tileCorner(i);
        const int32_t header[4] = {tileSize, tileResol, static_cast<int32_t>(c.x), static_cast<int32_t>(c.y)};
        std::vector<float> heights(size_t(n) * n, static_cast<float>(i));
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(heights.data()), heights.size() * sizeof(float));
        if (!out) return false;
    }
    return true;
}

// Binding to loopback with port 0 (a is zeroed) lets the kernel choose a free port, which
// getsockname reads back. The socket is closed so nginx can bind the port later. The result is 0
// if bind or getsockname fails.
uint16_t freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// True when a TCP connect to the loopback port succeeds. It is used to poll nginx until it
// listens, and to check afterwards that it did.
bool accepting(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// One nginx worker in the foreground with keep-alive for every request of a run.
pid_t startNginx(const std::string& dir, uint16_t port) {
    // With daemon and master_process off, nginx stays one foreground process, so the forked pid is
    // the server itself and SIGTERM to it stops it. keepalive_requests is far above 1000, so one
    // connection can carry every request of a round.
    std::ofstream conf(dir + "/nginx.conf");
    conf << "daemon off; master_process off; worker_processes 1; pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log;\nevents { worker_connections 64; }\n"
         << "http { access_log off; keepalive_requests 1000000; keepalive_timeout 60s;\n"
         << "  client_body_temp_path " << dir << "/body; proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi; uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n"
         << "  server { listen 127.0.0.1:" << port << "; root " << dir << "/www; } }\n";
    conf.close();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), (char*)nullptr);
        _exit(127);
    }
    // Polls at most 200 times, 25 ms apart, about 5 s in all. The pid is returned even if nginx
    // never listened, so main checks accepting again.
    for (int i = 0; i < 200 && !accepting(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return pid;
}

// Only the body bytes are counted; the status arrives as get's return value instead.
struct CountingCallback : HttpGetCallback {
    void handleStatus(int) override {}
    void handleData(const char*, int dataSize) override { bytes += dataSize; }
    long bytes = 0;
};

std::vector<std::string> tilePaths() {
    // This storage object is made only to derive each tile's URL path; its host is never contacted
    // here.
    osg::ref_ptr<HttpStorage> layout = new HttpStorage(world, "http://127.0.0.1/");
    std::vector<std::string> paths;
    for (int i = 0; i < tileCount; ++i) paths.push_back(layout->getQuadPath(tileResol, tileSize, tileCorner(i)));
    return paths;
}

// Best of the rounds, in seconds; every round uses a fresh connection.
double clientSeconds(uint16_t port, const std::vector<std::string>& paths, long& bytes) {
    // best starts high so the first round replaces it. Any non-200 answer aborts the whole
    // measurement with -1. bytes ends up holding the last round's count.
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        HttpClient client("127.0.0.1", port);
        CountingCallback counter;
        const auto start = Clock::now();
        for (const std::string& p : paths) {
            if (client.get(p, &counter) != 200) return -1;
        }
        best = std::min(best, secondsSince(start));
        bytes = counter.bytes;
    }
    return best;
}

// One curl process fetching the paths, each to /dev/null: curl reuses its connection between them.
double curlSeconds(const std::string& dir, uint16_t port, const std::vector<std::string>& paths) {
    // The file name carries the path count, so the 1000-path config and the one-path config do not
    // overwrite each other. curl -K reads the url/output pairs; -f makes an HTTP error end curl
    // with a non-zero status, and that status turns into -1 here.
    const std::string config = dir + "/curl-" + std::to_string(paths.size()) + ".conf";
    std::ofstream out(config);
    for (const std::string& p : paths)
        out << "url = \"http://127.0.0.1:" << port << p << "\"\noutput = \"/dev/null\"\n";
    out.close();
    const std::string command = "curl -s -f -K " + config;
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        best = std::min(best, secondsSince(start));
    }
    return best;
}

// Reads every tile through a cache storage; the count of tiles that arrived.
int readTiles(uint16_t port) {
    osg::ref_ptr<WorldStorage> storage =
        WorldStorage::createFromURL(world, "http://127.0.0.1:" + std::to_string(port) + "/");
    int read = 0;
    for (int i = 0; i < tileCount; ++i) {
        osg::ref_ptr<osg::HeightField> tile = storage->getQuad(tileResol, tileSize, tileCorner(i));
        if (tile) ++read;
    }
    return read;
}

}  // namespace

int main() {
    // Ignoring SIGPIPE makes a write to a socket the peer has closed return an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    char dirTemplate[] = "/tmp/omvi-storage-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const uint16_t port = freePort();
    // status stays 1 unless the tiles were written, nginx listened and every measurement below
    // completed.
    int status = 1;
    if (writeTiles(dir + "/www")) {
        const pid_t nginx = startNginx(dir, port);
        if (accepting(port)) {
            const std::vector<std::string> paths = tilePaths();
            long bytes = 0;
            const double ours = clientSeconds(port, paths, bytes);
            const double curl = curlSeconds(dir, port, paths);
            // A run of one path measures process start plus one fetch, which is then subtracted.
            // For example, curl 120 ms minus a 20 ms start gives 100 ms; against HttpClient's 80
            // ms the ratio is 1.25.
            const double curlStart = curlSeconds(dir, port, {paths.front()});
            const double curlFetch = curl - curlStart;
            std::printf("%d tiles of %ld bytes over one kept loopback connection (best of %d)\n", tileCount,
                        bytes / tileCount, rounds);
            std::printf("  curl process start and one tile %.1f ms, reported apart\n", curlStart * 1e3);
            // Both sides fetch the same tiles, so curl's time over ours equals our tiles per
            // second over curl's. A failed HttpClient run (-1) yields 0.
            const double ratio = ours > 0 ? curlFetch / ours : 0.0;
            std::printf("  HttpClient %8.1f ms   curl (one process) %8.1f ms\n", ours * 1e3, curlFetch * 1e3);
            goalAtLeast("HttpClient over curl, tiles per second", ratio, curlGoal);
            std::fflush(stdout);  // the cache storage logs on stderr

            // TEMP is set to the bench directory before the first cache storage is made, so
            // whatever it places under TEMP is removed with dir at the end.
            setenv("TEMP", dir.c_str(), 1);
            registerTileReaderWriters();
            installReaderAllowList();
            auto start = Clock::now();
            // The two runs must stay in this order: the first fills the cache from nginx (cold),
            // and the second reads the same 1000 tiles again (warm).
            const int cold = readTiles(port);
            const double coldSeconds = secondsSince(start);
            start = Clock::now();
            const int warm = readTiles(port);
            const double warmSeconds = secondsSince(start);
            // For example, cold 2.0 s and warm 0.5 s give 4.0, which meets the goal of 2.0.
            const double coldOverWarm = coldSeconds / warmSeconds;
            std::printf("cache storage tile reads: cold %.1f us/tile, warm %.1f us/tile (%d, %d read)\n",
                        coldSeconds / tileCount * 1e6, warmSeconds / tileCount * 1e6, cold, warm);
            goalAtLeast("cache storage, cold over warm tile read time", coldOverWarm, warmCacheGain);
            // The exit status reports whether the measurements completed: both fetch timings
            // positive and all 1000 tiles read in each pass. The goal figures do not enter into
            // it.
            status = ours > 0 && curl > 0 && cold == tileCount && warm == tileCount ? 0 : 1;
        } else {
            std::fprintf(stderr, "nginx did not start\n");
        }
        // A failed fork returns -1, and then there is no server to stop.
        if (nginx > 0) {
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
        }
    }
    // Passing an error_code makes remove_all report failure through it instead of throwing, so
    // cleanup never changes the exit status.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
