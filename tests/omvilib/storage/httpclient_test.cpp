/*
 * Drives HttpClient, HttpReply and HttpFileWriter against a LoopbackHttpServer that plays scripted
 * replies, one script per test, split into packets that are sent separately and, when gated, one
 * at a time. The tests check the exact request bytes, how status lines, headers, Content-Length
 * and chunked bodies are read even when split mid-token, and which malformed or overflowing values
 * fail a request. They also cover when a connection is kept, reused or dropped, the time, stall
 * and size limits, and how file bodies are saved or refused. Failures are checked through stderr:
 * each test captures it and counts the Warning, Info and ERROR lines the client writes.
 */
#include "omvilib/storage/httpclient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/tempdir.h"
#include "support/unaccepting_server.h"

namespace {

using Reply = LoopbackHttpServer::Reply;

// Keeps what the client hands over; each call lets the server's next gated packet go.
struct RecordingCallback : HttpGetCallback {
    // With a server set, every status or data call lets the next gated packet go, so a gated reply
    // advances only as fast as the client consumes it.
    explicit RecordingCallback(LoopbackHttpServer* server = nullptr) : server(server) {}
    void handleStatus(int returnCode) override {
        statuses.push_back(returnCode);
        if (server) server->release();
    }
    void handleData(const char* data, int dataSize) override {
        // An empty piece is itself a failure: the client must never call handleData with zero
        // bytes.
        EXPECT_GT(dataSize, 0);
        body.append(data, dataSize);
        ++pieces;
        if (server) server->release();
    }
    LoopbackHttpServer* server;
    std::vector<int> statuses;
    std::string body;
    int pieces = 0;
};

// The packets are sent one by one. gated makes each wait for a release, and closeAfter makes the
// server close the connection after the last packet without announcing it.
Reply reply(std::vector<std::string> packets, bool gated = false, bool closeAfter = false) {
    return Reply{std::move(packets), gated, closeAfter};
}

Reply ok(const std::string& body) { return reply({LoopbackHttpServer::response(200, body)}); }

}  // namespace

TEST(HttpClient, SendsTheRequestBytesExactly) {
    LoopbackHttpServer server({ok("")});
    HttpClient client("127.0.0.1", server.port());
    RecordingCallback callback;
    EXPECT_EQ(client.get("/data/worlds/w/q.quad", &callback), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    // The request must match byte for byte: Host carries the port, and both Connection and
    // Proxy-Connection ask for keep-alive.
    EXPECT_EQ(server.requests()[0],
              "GET /data/worlds/w/q.quad HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUser-Agent: OMVI Http Client 0.0.1\r\nConnection: Keep-Alive\r\n"
                  "Proxy-Connection: Keep-Alive\r\n\r\n");
}

TEST(HttpClient, Replies) {
    const std::string head200 = "HTTP/1.1 200 OK\r\n";
    // A 404 still delivers its body but drops the connection. Replies cut short, or with bad,
    // conflicting or overflowing lengths, return -1 even though handleStatus may already have run.
    // Worked numbers: 2147483648 is one past the largest 32-bit signed value, hex 80000000 is that
    // same value as a chunk size, and "A;x=y" is a chunk of 10 bytes whose extension is skipped.
    const struct {
        const char* name;
        Reply reply;
        int status;        // what get returns
        std::string body;  // what reaches handleData
        bool statusSeen;   // handleStatus was called
        // Whether isConnected is still true after get returns.
        bool keepsConnection;
    } cases[] = {
        {"200 with body", ok("hello"), 200, "hello", true, true},
        {"200 without body", ok(""), 200, "", true, true},
        {"404 with body", reply({LoopbackHttpServer::response(404, "not here")}), 404, "not here", true, false},
        {"chunked", reply({head200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n"}), 200,
         "helloabc", true, true},
        {"chunk extension", reply({head200 + "Transfer-Encoding: chunked\r\n\r\nA;x=y\r\n0123456789\r\n0\r\n\r\n"}),
         200, "0123456789", true, true},
        {"lowercase names", reply({head200 + "content-length: 3\r\nconnection: close\r\n\r\nabc"}), 200, "abc", true,
         false},
        {"blanks before the length", reply({head200 + "Content-Length:   12\r\n\r\n0123456789ab"}), 200, "0123456789ab",
         true, true},
        {"HTTP/1.0", reply({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}), 200, "ok", true, true},
        {"head and body apart", reply({head200 + "Content-Length: 4\r\n\r\n", "body"}, true), 200, "body", true, true},
        {"status line apart", reply({"HTTP/1.1 20", "0 OK\r", "\nContent-Length: 1\r\n\r\nz"}), 200, "z", true, true},
        {"chunks apart", reply({head200 + "Transfer-Encoding: chunked\r\n\r\n4\r\nab", "cd\r\n0\r\n", "\r\n"}, true),
         200, "abcd", true, true},
        {"close in the body", reply({head200 + "Content-Length: 10\r\n\r\nabc"}, false, true), -1, "abc", true, false},
        {"no length", reply({head200 + "Server: x\r\n\r\nabc"}, false, true), -1, "", true, false},
        {"no status code", reply({"HTTP/1.1 OK\r\n\r\n"}), -1, "", false, false},
        {"not HTTP", reply({"SSH-2.0\r\n\r\n"}), -1, "", false, false},
        {"length overflows", reply({head200 + "Content-Length: 2147483648\r\n\r\n"}), -1, "", true, false},
        {"length overflows far", reply({head200 + "Content-Length: 99999999999999999999999\r\n\r\n"}), -1, "", true,
         false},
        {"chunk size overflows", reply({head200 + "Transfer-Encoding: chunked\r\n\r\n80000000\r\nab"}), -1, "", true,
         false},
        {"chunk size overflows far", reply({head200 + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff1\r\n"}),
         -1, "", true, false},
        {"head longer than the buffer",
         reply({head200 + "X-Long: " + std::string(HttpClient::bufferSize, 'x') + "\r\nContent-Length: 0\r\n\r\n"}), -1,
         "", true, false},
        {"many headers longer than the buffer",
         reply({head200 +
                [] {
                    // Adds 1000-byte header lines until their total passes bufferSize, so no
                    // single line is too long but the head as a whole is.
                    std::string h;
                    while (h.size() <= HttpClient::bufferSize) h += "X-Many: " + std::string(1000, 'y') + "\r\n";
                    return h;
                }() +
                "Content-Length: 0\r\n\r\n"}),
         -1, "", true, false},
        {"negative length", reply({head200 + "Content-Length: -5\r\n\r\n"}), -1, "", true, false},
        {"signed length", reply({head200 + "Content-Length: +71\r\n\r\n" + std::string(71, 'x')}), -1, "", true, false},
        {"length not a number", reply({head200 + "Content-Length: abc\r\n\r\n"}), -1, "", true, false},
        {"two lengths", reply({head200 + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde"}), -1, "", true, false},
        {"one length twice", reply({head200 + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc"}), 200, "abc", true,
         true},
        {"negative chunk size", reply({head200 + "Transfer-Encoding: chunked\r\n\r\n-5\r\n0\r\n\r\n"}), -1, "", true,
         false},
        {"chunk data past its size", reply({head200 + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"}),
         -1, "abc", true, false},
        {"chunk line longer than the buffer",
         reply({head200 + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(HttpClient::bufferSize, 'x') + "\r\n"}),
         -1, "", true, false},
    };
    for (const auto& c : cases) {
        // A fresh server and client for each case, so no connection state carries over from one
        // case to the next.
        LoopbackHttpServer server({c.reply});
        HttpClient client("127.0.0.1", server.port());
        RecordingCallback callback(&server);
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.get("/x", &callback), c.status) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(callback.body, c.body) << c.name;
        EXPECT_EQ(callback.statuses.size(), c.statusSeen ? 1u : 0u) << c.name;
        EXPECT_EQ(client.isConnected(), c.keepsConnection) << c.name;
        // Exactly one warning, naming the path and the server, for each case that returns -1, and
        // none otherwise: the 404 is a valid answer, not an error.
        EXPECT_EQ(countLinesStartingWith(log, "Warning : Error occurred while fetching '/x' from 127.0.0.1:" +
                                                  std::to_string(server.port()) + ": "),
                  c.status < 0 ? 1 : 0)
            << c.name << log;
    }
}

TEST(HttpClient, EmptyBodyCallsNoDataHandler) {
    LoopbackHttpServer server({ok("")});
    HttpClient client("127.0.0.1", server.port());
    RecordingCallback callback;
    EXPECT_EQ(client.get("/x", &callback), 200);
    // The status is reported once while the data handler is never called, because the body is
    // empty.
    EXPECT_EQ(callback.statuses, std::vector<int>{200});
    EXPECT_EQ(callback.pieces, 0);
}

TEST(HttpClient, LargeBodyArrivesIntact) {
    std::string body(1 << 20, '\0');
    // The byte pattern changes with position, so a piece that is lost, repeated or moved would
    // change the body; the gated split at 100000 bytes makes the client read the megabyte as
    // separate arrivals.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
    const std::string whole = LoopbackHttpServer::response(200, body);
    LoopbackHttpServer server({reply({whole.substr(0, 100000), whole.substr(100000)}, true)});
    HttpClient client("127.0.0.1", server.port());
    RecordingCallback callback(&server);
    EXPECT_EQ(client.get("/big", &callback), 200);
    EXPECT_TRUE(callback.body == body);
}

TEST(HttpClient, KeepsOneConnectionForManyRequests) {
    LoopbackHttpServer server([](const std::string& request) {
        return Reply{{LoopbackHttpServer::response(200, LoopbackHttpServer::requestPath(request))}};
    });
    HttpClient client("127.0.0.1", server.port());
    for (int i = 0; i < 20; ++i) {
        RecordingCallback callback;
        const std::string path = "/tile-" + std::to_string(i);
        EXPECT_EQ(client.get(path, &callback), 200);
        EXPECT_EQ(callback.body, path);
    }
    // Twenty requests over one connection show that each finished reply leaves the connection
    // ready for the next request.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().size(), 20u);
}

TEST(HttpClient, ReconnectsWhenTheServerClosedAnIdleConnection) {
    // The server closes after every reply without saying so, as HTTP/1.0 servers do.
    LoopbackHttpServer server([](const std::string&) {
        // The third field closes the connection after every reply without a Connection: close
        // header, so the client finds a dead connection on its next request.
        return Reply{{LoopbackHttpServer::response(200, "ab")}, false, true};
    });
    HttpClient client("127.0.0.1", server.port());
    for (int i = 0; i < 5; ++i) {
        RecordingCallback callback;
        EXPECT_EQ(client.get("/x", &callback), 200) << i;
        EXPECT_EQ(callback.body, "ab");
    }
    // Every get still returns 200, yet five connections were opened: the client reconnects and
    // resends instead of failing the request.
    EXPECT_EQ(server.connections(), 5);
}

TEST(HttpClient, ErrorStatusClosesTheConnection) {
    LoopbackHttpServer server({reply({LoopbackHttpServer::response(404, "no")}), ok("yes")});
    HttpClient client("127.0.0.1", server.port());
    RecordingCallback first, second;
    EXPECT_EQ(client.get("/a", &first), 404);
    EXPECT_EQ(client.get("/b", &second), 200);
    EXPECT_EQ(second.body, "yes");
    // The 404 dropped the first connection, so the second request had to open another one.
    EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClient, RefusesUnsendablePathsBeforeConnecting) {
    LoopbackHttpServer server([](const std::string&) { return Reply{{LoopbackHttpServer::response(200, "")}}; });
    HttpClient client("127.0.0.1", server.port());
    for (const std::string& path : {std::string("/a b"), std::string("/a\r\nX-Injected: 1"), std::string("/a\n"),
                                    std::string("/a\tb"), "/" + std::string(4096, 'p')}) {
        RecordingCallback callback;
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.get(path, &callback), -1);
        EXPECT_EQ(countLinesStartingWith(testing::internal::GetCapturedStderr(), "Warning : Error occurred"), 1);
    }
    // No connection and no request show that the path is checked before the client connects.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ConnectionFailures) {
    uint16_t closedPort;
    { closedPort = LoopbackHttpServer(std::vector<Reply>{}).port(); }
    HttpClient refused("127.0.0.1", closedPort);
    // Connect reports a refusal as -3 and an unresolvable name as -1; the .invalid top-level name
    // never resolves.
    EXPECT_EQ(refused.connect(), -3);
    EXPECT_FALSE(refused.isConnected());
    HttpClient unknown("no-such-host.invalid", 80);
    EXPECT_EQ(unknown.connect(), -1);
    RecordingCallback callback;
    testing::internal::CaptureStderr();
    EXPECT_EQ(refused.get("/x", &callback), -1);
    // Read only to keep the expected warning out of the test output.
    testing::internal::GetCapturedStderr();
}

// The Warning names the server and the cause, once while the cause repeats; the first answer after the failures
// says how many more failed.
TEST(HttpClient, AFailureSaysServerAndCauseOnceWhileItRepeats) {
    uint16_t closedPort;
    { closedPort = LoopbackHttpServer(std::vector<Reply>{}).port(); }
    const Reply notHttp = reply({"SSH-2.0\r\n\r\n"});
    const Reply cut = reply({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, false, true);
    const struct {
        const char* name;
        std::string server;
        // An empty list stands for a refused or unresolvable server; a non-empty one is followed
        // by a good reply.
        std::vector<Reply> replies;  // null port: closedPort
        std::string cause;
    } cases[] = {
        {"refused", "127.0.0.1", {}, "connection refused"},
        {"unknown host", "no-such-host.invalid", {}, "the host name cannot be resolved"},
        {"not HTTP", "127.0.0.1", {notHttp, notHttp, notHttp}, "the reply is not valid HTTP"},
        {"cut body", "127.0.0.1", {cut, cut, cut}, "the server closed the connection"},
    };
    for (const auto& c : cases) {
        std::vector<Reply> script = c.replies;
        // The good reply after the scripted failures lets the client show how it reports recovery.
        script.push_back(ok("back"));
        LoopbackHttpServer server(script);
        // For the two connection failures the server is never reached, so the client aims at the
        // closed port or the unknown host instead.
        const uint16_t port = c.replies.empty() ? closedPort : server.port();
        HttpClient client(c.server, port);
        testing::internal::CaptureStderr();
        // Three failures in a row with the same cause; a null callback is accepted by get.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(client.get("/t" + std::to_string(i), nullptr), -1) << c.name;
        const bool recovers = !c.replies.empty();
        if (recovers) {
            // Only cases that reached a server get a fourth request, which succeeds and ends the
            // run of failures.
            EXPECT_EQ(client.get("/again", nullptr), 200) << c.name;
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string where = c.server + ":" + std::to_string(port);
        // The whole log is one Warning naming /t0, the first failed path, and then, on recovery,
        // one Info counting /t1 and /t2 as the 2 more failures.
        EXPECT_EQ(log,
                  "Warning : Error occurred while fetching '/t0' from " + where + ": " + c.cause + ".\n" +
                      (recovers ? "Info : The server " + where + " answers again; 2 more requests had failed.\n" : ""))
            << c.name;
    }
}

TEST(HttpFileWriter, SavesOnlySuccessfulBodies) {
    TempDir dir;
    LoopbackHttpServer server({ok("tile bytes"), reply({LoopbackHttpServer::response(404, "missing")})});
    HttpClient client("127.0.0.1", server.port());
    // Given a file name, get writes the body into that file.
    EXPECT_EQ(client.get("/a", dir.file("a")), 200);
    EXPECT_EQ(readFile(dir.file("a")), "tile bytes");
    EXPECT_EQ(client.get("/b", dir.file("b")), 404);
    FILE* b = std::fopen(dir.file("b").c_str(), "rb");
    // A 404 body is not saved: no file is created at all.
    EXPECT_EQ(b, nullptr);
    if (b) std::fclose(b);
}

TEST(HttpFileWriter, WriteErrorsAreErrors) {
    TempDir dir;
    LoopbackHttpServer server({ok("x"), ok(std::string(100000, 'y'))});
    HttpClient client("127.0.0.1", server.port());
    testing::internal::CaptureStderr();
    // The first write fails because its folder is missing; the second because /dev/full fails
    // every write for lack of space. Each gives its own ERROR line and returns -1.
    EXPECT_EQ(client.get("/a", dir.file("no-such-dir/a")), -1);
    EXPECT_EQ(client.get("/b", "/dev/full"), -1);
    EXPECT_EQ(countLinesStartingWith(testing::internal::GetCapturedStderr(), "ERROR : Failed to write"), 2);
}

TEST(HttpReply, LineDecoders) {
    int status = 0;
    // A status line needs the HTTP version and a numeric code; the reason text may follow.
    EXPECT_TRUE(HttpReply::parseStatusLine("HTTP/1.0 200 OK", status));
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(HttpReply::parseStatusLine("HTTP/1.1", status));
    EXPECT_FALSE(HttpReply::parseStatusLine("ICY 200 OK", status));
    const struct {
        const char* line;
        bool ok;
        int64_t size;
    } chunks[] = {{"1a", true, 26},      {"  \tA;ext=1", true, 10}, {"5 ", true, 5},
                  {"", false, 0},        {"zz", false, 0},          {"-5", false, 0},
                  {"+5", false, 0},      {"5x", false, 0},          {"7fffffff", true, 0x7fffffff},
                  {"80000000", false, 0}};
    for (const auto& c : chunks) {
        int64_t size = -1;
        EXPECT_EQ(HttpReply::parseChunkSize(c.line, size), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        }
    }
    HttpReplyHead head;
    // Header names are matched without regard to case, and a Transfer-Encoding list ending in
    // chunked sets chunked.
    EXPECT_TRUE(HttpReply::parseHeaderLine("TRANSFER-ENCODING: gzip, Chunked", head));
    EXPECT_TRUE(HttpReply::parseHeaderLine("Content-Length: 12", head));
    EXPECT_TRUE(HttpReply::parseHeaderLine("content-length: 12 ", head));  // the same length again
    // A line without a colon is skipped, not treated as an error.
    EXPECT_TRUE(HttpReply::parseHeaderLine("no colon here", head));
    EXPECT_TRUE(HttpReply::parseHeaderLine("Connection: keep-alive", head));
    EXPECT_TRUE(head.chunked);
    EXPECT_EQ(head.contentLength, 12);
    EXPECT_FALSE(head.close);
    // The head already holds a length of 12, so a different length conflicts and fails, while 12
    // again was accepted.
    EXPECT_FALSE(HttpReply::parseHeaderLine("Content-Length: 13", head));
    for (const char* value : {"-5", "+71", "abc", "12abc", "", "1 2", "2147483648"}) {
        // A fresh head for each value, so a failure comes from the value alone and not from a
        // length kept by an earlier line.
        HttpReplyHead fresh;
        EXPECT_FALSE(HttpReply::parseHeaderLine(std::string("Content-Length: ") + value, fresh)) << value;
    }
}

// A server that sends a reply nobody asked for must not answer the next request with it.
TEST(HttpClient, UnaskedReplyClosesTheConnectionAndFailsTheNextRequest) {
    LoopbackHttpServer server(
        {reply({LoopbackHttpServer::response(200, "asked") + LoopbackHttpServer::response(200, "poison")}),
         ok("fresh")});
    HttpClient client("127.0.0.1", server.port());
    RecordingCallback first, second, third;
    EXPECT_EQ(client.get("/a", &first), 200);
    EXPECT_EQ(first.body, "asked");
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.get("/b", &second), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(second.statuses.empty());
    EXPECT_EQ(second.body, "");
    EXPECT_FALSE(client.isConnected());
    // Finding the extra bytes, the client warns, closes and fails /b without calling the callback.
    EXPECT_EQ(countLinesStartingWith(log, "Warning : The server sent bytes that no request asked for"), 1) << log;
    EXPECT_EQ(client.get("/c", &third), 200);
    EXPECT_EQ(third.body, "fresh");
    EXPECT_EQ(server.connections(), 2);
    // The server recorded only /a and /c, so /b was failed without being sent; /c went out on a
    // new connection.
    EXPECT_EQ(server.requests().size(), 2u);
}

// A server that never accepts holds a request no longer than its deadline or stall time, whichever ends first; the
// operating system alone would wait for minutes.
TEST(HttpClient, ConnectingEndsWithTheTimeLimit) {
    // The listen queue is full, so a connection attempt is never accepted and hangs until the
    // client gives up.
    UnacceptingServer server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(server.queueIsFull());
    const auto longTime = std::chrono::hours(1);
    const auto shortTime = std::chrono::milliseconds(700);
    const struct {
        const char* name;
        std::chrono::milliseconds deadline, stall;
    } cases[] = {{"deadline", shortTime, longTime}, {"stall time", longTime, shortTime}};
    for (const auto& c : cases) {
        HttpLimits limits;
        limits.deadline = c.deadline;
        limits.stallTimeout = c.stall;
        HttpClient client("127.0.0.1", server.port(), limits);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.get("/held", nullptr), -1) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        // Far below the minutes of the system's own connection time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
        // The only output is one warning, whose cause reads timed out.
        EXPECT_EQ(log, "Warning : Error occurred while fetching '/held' from 127.0.0.1:" +
                           std::to_string(server.port()) + ": timed out.\n")
            << c.name;
        EXPECT_FALSE(client.isConnected()) << c.name;
    }
}

// A server that drips its body holds a request no longer than the deadline.
TEST(HttpClient, WholeRequestHasADeadline) {
    std::vector<std::string> packets = {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
    // A head declaring 1000 bytes, then a thousand one-byte packets that each wait for a release.
    for (int i = 0; i < 1000; ++i) packets.push_back("x");
    LoopbackHttpServer server({reply(packets, true)});
    // The first HttpLimits field is the deadline, here 500 ms.
    HttpClient client("127.0.0.1", server.port(), HttpLimits{std::chrono::milliseconds(500)});
    testing::internal::CaptureStderr();
    std::future<int> status = std::async(std::launch::async, [&client] { return client.get("/slow", nullptr); });
    // One byte at a time, far slower than the whole body would need to arrive within the deadline.
    while (status.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) server.release();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.get(), -1);
    EXPECT_EQ(countLinesStartingWith(log, "Warning : Error occurred while fetching '/slow' from 127.0.0.1:" +
                                              std::to_string(server.port()) + ": timed out."),
              1)
        << log;
    EXPECT_FALSE(client.isConnected());
    // Releases the packets still held so the server's sending thread can finish.
    for (size_t i = 0; i < packets.size(); ++i) server.release();  // lets the server end its reply
}

TEST(HttpFileWriter, NeverWritesThroughALink) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("victim"), "mine"));
    // One link points at an existing file, the other at a file that does not exist.
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("planted").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("absent").c_str(), dir.file("dangling").c_str()), 0);
    LoopbackHttpServer server({ok("evil"), ok("evil")});
    HttpClient client("127.0.0.1", server.port());
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.get("/a", dir.file("planted")), -1);
    EXPECT_EQ(client.get("/b", dir.file("dangling")), -1);
    testing::internal::GetCapturedStderr();
    // Both fetches fail; the target keeps its content and the absent target is not created, so the
    // writer refused to write through either link.
    EXPECT_EQ(readFile(dir.file("victim")), "mine");
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

// A body longer than the cap fails the request: a declared length before any of the body is read, an endless
// chunked body once the cap is reached. Only what the cap allows reaches the callback.
TEST(HttpClient, BodiesBeyondTheCapFail) {
    constexpr int64_t cap = 64 * 1024;
    const std::string head200 = "HTTP/1.1 200 OK\r\n";
    // A chunk of hex 400, which is 1024 bytes, sent again and again by the endless case.
    const std::string chunk = "400\r\n" + std::string(0x400, 'c') + "\r\n";
    const struct {
        const char* name;
        Reply reply;
        size_t bodyAtMost;
    } cases[] = {
        {"declared length", reply({head200 + "Content-Length: 2147483647\r\n\r\n", std::string(1 << 16, 'x')}), 0},
        {"one byte over", reply({head200 + "Content-Length: 65537\r\n\r\n" + std::string(cap + 1, 'x')}), 0},
        {"endless chunked body", Reply{{head200 + "Transfer-Encoding: chunked\r\n\r\n", chunk}, false, false, {}, true},
         cap},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server({c.reply});
        HttpLimits limits;
        limits.maxBodyBytes = cap;
        HttpClient client("127.0.0.1", server.port(), limits);
        RecordingCallback callback;
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.get("/x", &callback), -1) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_LE(callback.body.size(), c.bodyAtMost) << c.name;
        EXPECT_FALSE(client.isConnected()) << c.name;
        // The warning names the cap: 64 times 1024 is 65536.
        EXPECT_EQ(countLinesStartingWith(log, "Warning : The body of '/x' is longer than 65536 bytes."), 1)
            << c.name << log;
    }
    // A body of the cap's length is whole.
    LoopbackHttpServer server({ok(std::string(cap, 'y'))});
    HttpLimits limits;
    limits.maxBodyBytes = cap;
    HttpClient client("127.0.0.1", server.port(), limits);
    RecordingCallback callback;
    EXPECT_EQ(client.get("/x", &callback), 200);
    EXPECT_EQ(callback.body.size(), static_cast<size_t>(cap));
}

// A server that drips a byte per second fails the request after the stall time, long before the deadline.
TEST(HttpClient, RequestWithoutProgressFails) {
    std::vector<std::string> packets = {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"};
    for (int i = 0; i < 100; ++i) packets.push_back("x");
    // One byte a second after the head: in any 2-second window fewer than 1024 bytes arrive, which
    // counts as a stall.
    LoopbackHttpServer server({Reply{packets, false, false, std::chrono::seconds(1)}});
    HttpLimits limits;
    limits.deadline = std::chrono::hours(1);
    limits.stallTimeout = std::chrono::seconds(2);
    HttpClient client("127.0.0.1", server.port(), limits);
    RecordingCallback callback;
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.get("/drip", &callback), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(callback.body.size(), 1024u);
    EXPECT_FALSE(client.isConnected());
    // The stall fails the request long before the hour-long deadline, and the warning gives the
    // 1024-byte threshold and the window.
    EXPECT_EQ(countLinesStartingWith(log, "Warning : The server sent less than 1024 bytes in 2000 ms for '/drip'."), 1)
        << log;
}

// A server that sends steadily but slowly in total is not stalled: each stall time sees enough bytes.
TEST(HttpClient, SteadyProgressOutlastsTheStallTime) {
    const std::string body(24 * 1024, 'z');
    std::vector<std::string> packets = {"HTTP/1.1 200 OK\r\nContent-Length: 24576\r\n\r\n"};
    // Twelve packets of 2048 bytes, one every 200 ms: about 2.4 s in all, longer than the stall
    // time, yet each 2 s window holds about ten packets, far above 1024 bytes.
    for (size_t i = 0; i < body.size(); i += 2048) packets.push_back(body.substr(i, 2048));
    LoopbackHttpServer server({Reply{packets, false, false, std::chrono::milliseconds(200)}});
    HttpLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(2000);
    HttpClient client("127.0.0.1", server.port(), limits);
    RecordingCallback callback;
    EXPECT_EQ(client.get("/steady", &callback), 200);
    EXPECT_EQ(callback.body, body);
}

// A write that finds its file system full asks for room and tries again, as often as room is made and at most
// roomTries times: the body arrives whole once room is made. What is left full is the writer's owner's to report (it
// knows the folder); any other write error is an ERROR naming the file.
TEST(HttpFileWriter, AFullFileSystemAsksForRoomAndTriesAgain) {
    // Traced cases: two failures with room made twice succeed; a hundred failures use up roomTries
    // asks and fail as out of space; a room maker that makes no room is asked once; without a room
    // maker nobody is asked. ENOSPC and EDQUOT never give ERROR lines, while EIO gives exactly one
    // and no ask.
    const struct {
        const char* name;
        int error;
        int failures;    // writes that fail with the error, from the first
        bool roomMaker;  // whether the writer has one
        bool roomMade;   // what it answers
        int status;
        bool outOfSpace;
        int asked;
        int failedToWrite;  // ERROR lines
    } cases[] = {
        {"room made", ENOSPC, 1, true, true, 200, false, 1, 0},
        {"room taken once by a writer beside", ENOSPC, 2, true, true, 200, false, 2, 0},
        {"quota used up", EDQUOT, 1, true, true, 200, false, 1, 0},
        {"room taken every time", ENOSPC, 100, true, true, -1, true, HttpFileWriter::roomTries, 0},
        {"nothing left to remove", ENOSPC, 100, true, false, -1, true, 1, 0},
        {"nobody to make room", ENOSPC, 1, false, false, -1, true, 0, 0},
        {"another write error", EIO, 1, true, true, -1, false, 0, 1},
    };
    const std::string body(100000, 'b');
    for (const auto& c : cases) {
        TempDir dir;
        LoopbackHttpServer server({ok(body)});
        HttpClient client("127.0.0.1", server.port());
        int failuresLeft = c.failures, asked = 0;
        // The first failures writes fail with the case's errno; after that every write goes
        // through to xpWrite.
        const auto write = [&](int fd, const void* data, size_t size) -> long {
            if (failuresLeft == 0) return xpWrite(fd, data, size);
            --failuresLeft;
            errno = c.error;
            return -1;
        };
        HttpFileWriter::RoomMaker makeRoom;
        if (c.roomMaker) {
            // Counts each request for room and checks that it asks for a positive number of bytes.
            makeRoom = [&](int64_t bytes) {
                EXPECT_GT(bytes, 0) << c.name;
                ++asked;
                return c.roomMade;
            };
        }
        HttpFileWriter writer(dir.file("f"), write, makeRoom);
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.get("/f", writer), c.status) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        // outOfSpace is true only when space is still lacking at the end, not after a retry that
        // succeeded.
        EXPECT_EQ(writer.outOfSpace(), c.outOfSpace) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        if (c.status == 200) EXPECT_EQ(readFile(dir.file("f")), body) << c.name;
        EXPECT_EQ(countLinesStartingWith(log, "ERROR : Failed to write '" + dir.file("f") + "'."), c.failedToWrite)
            << c.name << log;
        // No ERROR line other than Failed to write appears in any case.
        EXPECT_EQ(countLinesStartingWith(log, "ERROR"), c.failedToWrite) << c.name << log;
    }
}
