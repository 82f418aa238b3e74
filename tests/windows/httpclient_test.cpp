// The HTTP client on WinSock, run under wine64 by the x86_64 cross build against the loopback server.
#include "omvilib/storage/httpclient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/tempdir.h"

namespace {

using Reply = LoopbackHttpServer::Reply;

// Keeps the status and appends body pieces in arrival order, so a body delivered across several
// calls reads back whole.
struct Body : HttpGetCallback {
    void handleStatus(int returnCode) override { status = returnCode; }
    void handleData(const char* data, int dataSize) override { text.append(data, dataSize); }
    int status = 0;
    std::string text;
};

}  // namespace

TEST(WinSockHttpClient, KeepsOneConnectionAlive) {
    // The server answers each request with its own path as the body, so each reply can be matched
    // to its request.
    LoopbackHttpServer server([](const std::string& request) {
        return Reply{{LoopbackHttpServer::response(200, LoopbackHttpServer::requestPath(request))}};
    });
    HttpClient client("127.0.0.1", server.port());
    for (const char* path : {"/a", "/b", "/c"}) {
        Body body;
        EXPECT_EQ(client.get(path, &body), 200);
        EXPECT_EQ(body.text, path);
    }
    // Three requests over one accepted connection show that the client reused its socket.
    EXPECT_EQ(server.connections(), 1);
}

TEST(WinSockHttpClient, ChunkedBodyInSplitPackets) {
    // The reply is split inside chunk data ("ti" and "le") and again before the next chunk, so the
    // client must join pieces of one chunk taken from separate reads.
    LoopbackHttpServer server({Reply{
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nti", "le\r\n", "6\r\n bytes\r\n0\r\n\r\n"}}});
    HttpClient client("127.0.0.1", server.port());
    Body body;
    EXPECT_EQ(client.get("/t", &body), 200);
    EXPECT_EQ(body.text, "tile bytes");
}

TEST(WinSockHttpClient, LargeBodyWaitsForTheSocket) {
    // Three buffers plus 17 bytes, so the body takes at least four reads.
    const std::string big(3 * HttpClient::bufferSize + 17, 'q');
    LoopbackHttpServer server({Reply{{LoopbackHttpServer::response(200, big)}}});
    HttpClient client("127.0.0.1", server.port());
    Body body;
    EXPECT_EQ(client.get("/big", &body), 200);
    // EXPECT_TRUE keeps a failure from printing the whole body.
    EXPECT_TRUE(body.text == big);
}

TEST(WinSockHttpClient, CutReplyFailsAndTheNextRequestReconnects) {
    // The first reply announces 100 bytes of body but sends only "only part".
    LoopbackHttpServer server({Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part"}, false, true},
                               Reply{{LoopbackHttpServer::response(200, "whole")}}});
    HttpClient client("127.0.0.1", server.port());
    Body cut, whole;
    testing::internal::CaptureStderr();
    // The cut reply gives -1 and a logged error, and leaves the client disconnected. The next get
    // opens a second connection.
    EXPECT_EQ(client.get("/cut", &cut), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error occurred while fetching '/cut' from 127.0.0.1:"),
              std::string::npos);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.get("/whole", &whole), 200);
    EXPECT_EQ(whole.text, "whole");
    EXPECT_EQ(server.connections(), 2);
}

TEST(WinSockHttpClient, ConnectionFailures) {
    uint16_t closedPort;
    { closedPort = LoopbackHttpServer(std::vector<Reply>{}).port(); }
    HttpClient refused("127.0.0.1", closedPort);
    // A refused connection gives -3, and a host name that does not resolve gives -1.
    EXPECT_EQ(refused.connect(), -3);
    EXPECT_FALSE(refused.isConnected());
    HttpClient unknown("no-such-host.invalid", 80);
    EXPECT_EQ(unknown.connect(), -1);
}

// The Windows write reports a full disk as ENOSPC; a write that meets it makes room and tries again, and the file
// comes whole.
TEST(HttpFileWriterOnWindows, AFullDiskAsksForRoomAndTriesAgain) {
    TempDir dir;
    const std::string body(100000, 'b');
    bool full = true;
    int asked = 0;
    HttpFileWriter writer(
        dir.file("f"),
        [&](int fd, const void* data, size_t size) -> long {
            if (!full) return xpWrite(fd, data, size);
            errno = ENOSPC;
            return -1;
        },
        [&](int64_t) {
            ++asked;
            full = false;
            return true;
        });
    writer.handleStatus(200);
    writer.handleData(body.data(), static_cast<int>(body.size()));
    EXPECT_TRUE(writer.close());
    EXPECT_FALSE(writer.outOfSpace());
    // One ENOSPC leads to one request for room and then a retry that succeeds.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(readFile(dir.file("f")), body);
    EXPECT_TRUE(xpNoSpaceLeft(ENOSPC));
    EXPECT_FALSE(xpNoSpaceLeft(EIO));
}
