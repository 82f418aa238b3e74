// Several threads share one client and one cache storage, as the start-up and worker threads do.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "omvilib/storage/httpclient.h"
#include "omvilib/storage/storage.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace {

// Four threads of fifty requests each make 200 requests in all; the first test checks the server
// saw exactly that many.
constexpr int threadCount = 4;
constexpr int requestsPerThread = 50;

// Answers every request with its own path as the body.
LoopbackHttpServer::Reply echoPath(const std::string& request) {
    return {{LoopbackHttpServer::response(200, LoopbackHttpServer::requestPath(request))}};
}

// Appends every data piece in arrival order, so body is the whole reply body; the status is
// ignored because the test checks get's return value instead.
struct Collect : HttpGetCallback {
    void handleStatus(int) override {}
    void handleData(const char* data, int dataSize) override { body.append(data, dataSize); }
    std::string body;
};

}  // namespace

TEST(HttpClientStress, ThreadsShareOneConnection) {
    LoopbackHttpServer server(echoPath);
    HttpClient client("127.0.0.1", server.port());
    // Each thread counts only into its own slot, so the counters need no lock, and a failure shows
    // which thread saw it.
    std::vector<int> wrong(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < requestsPerThread; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                Collect body;
                // A body other than this thread's own path means replies were crossed between
                // threads or mixed together.
                if (client.get(path, &body) != 200 || body.body != path) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(threadCount, 0));
    // One connection for all 200 requests means the threads took turns on the single kept
    // connection instead of opening their own.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().size(), size_t(threadCount * requestsPerThread));
}

TEST(HttpClientStress, ThreadsFetchTheSameLayersIntoTheCache) {
    TempDir temp;
    ScopedEnv cacheUnder("TEMP", temp.path());
    LoopbackHttpServer server(echoPath);
    osg::ref_ptr<WorldStorage> storage =
        WorldStorage::createFromURL("w", "http://127.0.0.1:" + std::to_string(server.port()));
    // layout is never fetched from; it only yields a layer's request path, and because the server
    // echoes paths, that path is what each fetched file must hold.
    osg::ref_ptr<HttpStorage> layout = new HttpStorage("w", "http://127.0.0.1");
    std::vector<int> wrong(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < requestsPerThread; ++i) {
                // i % 10 gives only ten corners, so every thread asks for the same ten layers
                // again and again, and the threads race to fetch and store the same files.
                const Coords::GaussKr corner(1000.0 * (i % 10), 0);
                const std::string name = storage->getLayer("roads", 1000, corner);
                if (readFile(name) != layout->getLayerPath("roads", 1000, corner)) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(threadCount, 0));
}
