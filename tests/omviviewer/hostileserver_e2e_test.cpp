// The real viewer on a server that answers some texture tiles with an endless body, a body declared 2 GB long, or
// a byte per second: it keeps running, converges on what the server does give, stays small in memory and keeps
// nothing over the body cap in its cache. On a server that never accepts, start-up ends with the request deadline.
#include <gtest/gtest.h>

#include <filesystem>

#include "omvilib/base/xputils.h"
#include "omvilib/storage/httpclient.h"
#include "support/demo_worlds.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/unaccepting_server.h"
#include "support/viewer_window_test.h"

namespace {

using Reply = LoopbackHttpServer::Reply;

constexpr double convergeTimeout = 240;
constexpr long long peakMemoryLimit = 1536ll << 20;
const std::string head200 = "HTTP/1.1 200 OK\r\n";

// Texture tiles by their corner, all resolutions alike: an endless body, a body declared 2 GB long, a drip.
Reply hostileReply(const std::string& path) {
    if (path.find("-519000-80000.jpg") != std::string::npos) {
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
        return Reply{{head200 + "Transfer-Encoding: chunked\r\n\r\n", chunk}, false, false, {}, true};
    }
    if (path.find("-520000-80000.jpg") != std::string::npos)
        return Reply{{head200 + "Content-Length: 2147483647\r\n\r\n", std::string(1 << 16, 'h')}};
    // A byte per second.
    std::vector<std::string> drip = {head200 + "Content-Length: 3600\r\n\r\n"};
    drip.resize(3601, "d");
    return Reply{drip, false, false, std::chrono::seconds(1)};
}

// Every texture tile but the one at (520000, 81000); served paths and cache names alike.
bool isHostile(const std::string& name) {
    const bool texture = name.find("/texture/") != std::string::npos || name.find("-txt-") != std::string::npos;
    return texture && name.find("-520000-81000.jpg") == std::string::npos;
}

// Everything else is the tiny world's file, or 404.
LoopbackHttpServer::Handler hostileServer(const std::string& root) {
    return [root](const std::string& request) {
        const std::string path = LoopbackHttpServer::requestPath(request);
        if (isHostile(path)) return hostileReply(path);
        const std::string file = root + path.substr(1);
        if (path.find("..") != std::string::npos || !xpIsFile(file))
            return Reply{{LoopbackHttpServer::response(404, "no")}};
        return Reply{{LoopbackHttpServer::response(200, readFile(file))}};
    };
}

}  // namespace

using HostileServerEndToEnd = ViewerWindowTest;

TEST_F(HostileServerEndToEnd, ViewerKeepsRunningSmallAndItsCacheBounded) {
    LoopbackHttpServer server(hostileServer(tinyWorld().path));
    ASSERT_NO_FATAL_FAILURE(launch("http://127.0.0.1:" + std::to_string(server.port()), {}));
    ASSERT_TRUE(run->waitForConverged(1, convergeTimeout)) << run->stderrText();

    EXPECT_TRUE(run->process.running());
    const long long peak = run->process.peakMemoryKb() * 1024LL;
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, peakMemoryLimit);
    const std::string cache = temp.file("omvi-cache");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_LE(entry.file_size(), static_cast<uintmax_t>(HttpLimits::defaultMaxBodyBytes)) << entry.path();
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
        EXPECT_FALSE(isHostile(entry.path().filename().string())) << entry.path();
    }
    const std::string err = closeWindow();
    // Refused at the texture tiles' own caps, far below the body cap of every file.
    EXPECT_GE(countOccurrences(err, "Warning : The body of '"), 2) << err;
    EXPECT_EQ(countOccurrences(err, "is longer than 67108864 bytes."), 0) << err;
    EXPECT_GE(countOccurrences(err, "Warning : The server sent less than 1024 bytes in 10000 ms"), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "FATAL"), 0) << err;
}

// The operating system alone held such a start-up for minutes.
TEST_F(HostileServerEndToEnd, ServerThatNeverAcceptsEndsStartUpWithinTheDeadline) {
    UnacceptingServer server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(server.queueIsFull());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    ViewerRun run({{builtProgram("omviviewer")}, {"TEMP=" + temp.path(), "OMVI_HTTP_DEADLINE=2"}}, url, temp.path());
    // A few requests of at most 2 s each, well within the time allowed.
    EXPECT_EQ(run.process.wait(windowTimeout), 214) << run.stderrText();
    const std::string err = run.stderrText();
    EXPECT_EQ(countOccurrences(err, "from 127.0.0.1:" + std::to_string(server.port()) + ": timed out."), 1) << err;
    EXPECT_EQ(countOccurrences(err, "FATAL : The storage " + url + " has no coarse model"), 1) << err;
}
