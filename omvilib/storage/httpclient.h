#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "omvilib/base/repeatedwarning.h"
#include "omvilib/base/xputils.h"

// Receives one HTTP response.
class HttpGetCallback {
public:
    virtual ~HttpGetCallback() = default;
    // The status code, once, as soon as the status line is read.
    virtual void handleStatus(int returnCode) = 0;
    // The next piece of the body, in order; dataSize > 0.
    virtual void handleData(const char* data, int dataSize) = 0;
};

// Writes the body of a 200 response into a new file of mode 0600, which must not exist yet (a link there is not
// followed); other responses are dropped. A write that finds no room left on its file system may make room (a
// cache removing its oldest files) and try again.
class HttpFileWriter : public HttpGetCallback {
public:
    // Tries of a write after room was made: writers beside it may take the room made before it tries.
    static constexpr int roomTries = 3;

    // Writes up to size bytes to an open file descriptor, as xpWrite does.
    using WriteFunction = std::function<long(int fd, const void* data, size_t size)>;
    // Frees at least bytes on the file's file system; true when it freed any. Called on the receiving thread.
    using RoomMaker = std::function<bool(int64_t bytes)>;

    explicit HttpFileWriter(const std::string& fname, WriteFunction write = xpWrite, RoomMaker makeRoom = nullptr);
    ~HttpFileWriter() override;
    HttpFileWriter(const HttpFileWriter&) = delete;
    HttpFileWriter& operator=(const HttpFileWriter&) = delete;

    void handleStatus(int returnCode) override;
    void handleData(const char* data, int dataSize) override;
    // Closes the file; false when it could not be opened, written or closed.
    bool close();
    // Whether a write failed because no room was left, even after making room (xpNoSpaceLeft).
    bool outOfSpace() const { return noSpace; }
    const std::string& fileName() const { return fname; }

private:
    bool writeAll(const char* data, size_t size);

    int fd = -1;
    std::string fname;
    WriteFunction write;
    RoomMaker makeRoom;
    bool failed = false;
    bool noSpace = false;
};

// What the head of a response says about its body and connection.
struct HttpReplyHead {
    bool chunked = false;
    int64_t contentLength = -1;  // -1: no Content-Length header
    bool close = false;
};

// Decoders of the response's lines, separate from the socket work; each false when the line is unusable.
namespace HttpReply {
// "HTTP/<version> <code> ...": the code.
bool parseStatusLine(std::string_view line, int& status);
// One header line; the three headers that matter are recognised whatever the case of their names. A
// Content-Length that is not all digits, does not fit 32 bits or differs from an earlier one fails.
bool parseHeaderLine(std::string_view line, HttpReplyHead& head);
// A chunk-size line: hexadecimal digits between blanks, extensions after ';' ignored; no digit, another character or
// a size that does not fit 32 bits fails.
bool parseChunkSize(std::string_view line, int64_t& size);
}  // namespace HttpReply

// What one request may take. Each is a defence against a slow or hostile server: the deadline bounds the whole
// request, the stall time a server that drips its reply, the body size the disk a reply can fill.
struct HttpLimits {
    static constexpr std::chrono::seconds defaultDeadline{60};
    static constexpr std::chrono::seconds defaultStallTimeout{10};
    // Fits the largest tile, texture, layer document or model of a whole country's world with room to spare.
    static constexpr int64_t defaultMaxBodyBytes = int64_t{64} << 20;
    // Less than this received within the stall time is no progress.
    static constexpr int64_t minProgressBytes = 1024;

    std::chrono::milliseconds deadline = defaultDeadline;
    std::chrono::milliseconds stallTimeout = defaultStallTimeout;
    int64_t maxBodyBytes = defaultMaxBodyBytes;
};

// A small HTTP/1.1 client: one GET at a time over one kept-alive TCP connection. No proxy, redirect,
// authentication or encryption. get() is safe from any thread; requests are serialised. Bytes that the server sends
// unasked close the connection, so that they never pass for the answer to the next request.
class HttpClient {
public:
    enum SelectionType { SELECT_READ = 0, SELECT_WRITE = 1 };

    static constexpr size_t bufferSize = 0x40000;   // also the longest head of a response
    static constexpr size_t maxRequestSize = 4096;  // including a terminating zero
    static constexpr int waitMilliseconds = 10000;

    // failures: where the client's failures are counted for the log; clients of one server share it, so that the
    // server's failure is said once however many connections meet it. A fresh one when null.
    HttpClient(const std::string& server, uint16_t port, const HttpLimits& limits = HttpLimits(),
               std::shared_ptr<RepeatedWarning> failures = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // 0, or -1 name not resolved, -2 no socket, -3 connection failed or not made within 10 s and the current
    // request's deadline and stall time, -5 non-blocking mode not set.
    int connect();
    int disconnect();
    bool isConnected() const { return sSock != noSocket; }
    // Waits up to 10 s for the socket, and never past the current request's deadline or stall time: > 0 ready,
    // 0 time-out, < 0 error.
    int select(SelectionType type);

    // One request; the response's status code, or -1 when the request failed (also when bytes that no request
    // asked for wait on the kept connection, the deadline passed, the server made no progress for the stall time or
    // the body is longer than the cap, which a Content-Length fails before any of the body is read). The cap is
    // the limits' one, or maxBodyBytes when that is smaller and not negative. A null callback drops the response. A
    // failure logs a Warning with the server and its cause, once while the cause repeats; the first request
    // answered after failures logs how many failed.
    int get(const std::string& path, HttpGetCallback* callback, int64_t maxBodyBytes = -1);
    // The same into the writer's file, which it closes; -1 also when a 200 body could not be written completely.
    // That logs an ERROR naming the file, but for a lack of room, which the writer's owner reports (it knows where
    // the file system's room went, and says it once for many files).
    int get(const std::string& path, HttpFileWriter& writer, int64_t maxBodyBytes = -1);
    // The same into a new file (see HttpFileWriter).
    int get(const std::string& path, const std::string& fname, int64_t maxBodyBytes = -1);

private:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket noSocket = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket noSocket = -1;
#endif

    // How one exchange ended: the status, or -1; staleConnection when the server had closed a kept connection
    // before the response began, so that the request may be sent again on a new one.
    struct Outcome {
        int status = -1;
        bool staleConnection = false;
    };
    // Why the current request failed, where the log should say more than that it failed.
    enum class Fault { none, stalled, bodyTooLong };

    // Waits for a connection begun on s within the time limit: 0 when it is made, else the socket error (a time-out
    // too).
    int awaitConnection(Socket s);
    // Calls poll(milliseconds) until it reports, never past the time limit nor longer than waitMilliseconds at a
    // time; its result, 0 on a time-out.
    template <class Poll>
    int waitInTime(const Poll& poll);
    Outcome exchange(const std::string& request, HttpGetCallback* callback);
    // Why the current request failed, for the log; connectResult is what connect() gave (0 when not called).
    std::string failureCause(int connectResult) const;
    // Whether the server sent bytes after the last response ended.
    bool unaskedBytesWaiting();
    // The sooner of the deadline and the end of the stall time.
    std::chrono::steady_clock::time_point timeLimit() const { return std::min(deadline, stallLimit); }
    // False, noting the fault, when the time limit has passed.
    bool inTime();
    // Counts received bytes towards progress; enough of them start a new stall time.
    void noteReceived(size_t count);
    void logFault(const std::string& path) const;
    bool sendAll(const std::string& request);
    // Appends what the socket delivers to the buffer; false on an error, a time-out, a full buffer or the end of
    // the stream (which disconnects).
    bool receiveMore();
    // The next line without its "\r\n".
    bool readLine(std::string_view& line);
    // Hands the next count bytes of the stream to the callback, or drops them when it is null; fails when they
    // would take the body past the cap.
    bool readBody(int64_t count, HttpGetCallback* callback);
    bool readChunkedBody(HttpGetCallback* callback);

    std::string server;
    uint16_t port;
    HttpLimits limits;
    // When the current request fails, and when it fails without more progress; the far future between requests.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point stallLimit = std::chrono::steady_clock::time_point::max();
    int64_t progressBytes = 0;  // received since the stall time began
    int64_t bodyBytes = 0;      // of the current response's body
    int64_t bodyCap = 0;        // of the current request
    Fault fault = Fault::none;
    std::mutex mutex;
    Socket sSock = noSocket;
    std::unique_ptr<char[]> buffer;
    // The unconsumed received bytes are buffer[bufStart, bufEnd).
    size_t bufStart = 0;
    size_t bufEnd = 0;
    bool receivedAny = false;   // any byte of the current response
    bool peerClosed = false;    // the last receive or send failed because the server had closed
    bool waitedInVain = false;  // a wait for the socket of the current request timed out
    int connectError = 0;       // the socket error of the last failed connection
    std::shared_ptr<RepeatedWarning> failures;
};
