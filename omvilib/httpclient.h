#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "omvilib/repeatedwarning.h"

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
// followed); other responses are dropped.
class HttpFileWriter : public HttpGetCallback {
public:
    explicit HttpFileWriter(const std::string& fname);
    ~HttpFileWriter() override;
    HttpFileWriter(const HttpFileWriter&) = delete;
    HttpFileWriter& operator=(const HttpFileWriter&) = delete;

    void handleStatus(int returnCode) override;
    void handleData(const char* data, int dataSize) override;
    // Closes the file; false when it could not be opened, written or closed.
    bool close();

private:
    FILE* sink = nullptr;
    std::string fname;
    bool failed = false;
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

// A small HTTP/1.1 client: one GET at a time over one kept-alive TCP connection. No proxy, redirect,
// authentication or encryption. get() is safe from any thread; requests are serialised. Bytes that the server sends
// unasked close the connection, so that they never pass for the answer to the next request.
class HttpClient {
public:
    enum SelectionType { SELECT_READ = 0, SELECT_WRITE = 1 };

    static constexpr size_t bufferSize = 0x40000;   // also the longest head of a response
    static constexpr size_t maxRequestSize = 4096;  // including a terminating zero
    static constexpr int waitMilliseconds = 10000;
    // A whole request, connection to last byte, fails after this; a slow server would otherwise hold every request
    // queued behind it.
    static constexpr std::chrono::seconds defaultRequestDeadline{60};

    HttpClient(const std::string& server, uint16_t port,
               std::chrono::milliseconds requestDeadline = defaultRequestDeadline);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // 0, or -1 name not resolved, -2 no socket, -3 connection failed, -5 non-blocking mode not set.
    int connect();
    int disconnect();
    bool isConnected() const { return sSock != noSocket; }
    // Waits up to 10 s for the socket, and never past the current request's deadline: > 0 ready, 0 time-out,
    // < 0 error.
    int select(SelectionType type);

    // One request; the response's status code, or -1 when the request failed (also when bytes that no request
    // asked for wait on the kept connection, or the deadline passed). A null callback drops the response. A failure
    // logs a Warning with the server and its cause, once while the cause repeats; the first request answered after
    // failures logs how many failed.
    int get(const std::string& path, HttpGetCallback* callback);
    // The same into a file (see HttpFileWriter); -1 also when a 200 body could not be written completely.
    int get(const std::string& path, const std::string& fname);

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

    Outcome exchange(const std::string& request, HttpGetCallback* callback);
    // Why the current request failed, for the log; connectResult is what connect() gave (0 when not called).
    std::string failureCause(int connectResult) const;
    // Whether the server sent bytes after the last response ended.
    bool unaskedBytesWaiting();
    bool deadlinePassed() const { return std::chrono::steady_clock::now() >= deadline; }
    bool sendAll(const std::string& request);
    // Appends what the socket delivers to the buffer; false on an error, a time-out, a full buffer or the end of
    // the stream (which disconnects).
    bool receiveMore();
    // The next line without its "\r\n".
    bool readLine(std::string_view& line);
    // Hands the next count bytes of the stream to the callback, or drops them when it is null.
    bool readBody(int64_t count, HttpGetCallback* callback);
    bool readChunkedBody(HttpGetCallback* callback);

    std::string server;
    uint16_t port;
    std::chrono::milliseconds requestDeadline;
    // When the current request fails; the far future between requests.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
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
    RepeatedWarning failures;
};
