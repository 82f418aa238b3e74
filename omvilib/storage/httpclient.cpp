/*
 * Runs one HTTP/1.1 GET at a time over a kept-alive IPv4 connection and streams the body to a
 * callback, such as a writer into a new private file. get holds the mutex, sets the request's time
 * limits, then connects or reuses the socket. exchange sends the request and parses the status
 * line and head, which readLine cuts from one buffer (unread bytes lie between bufStart and
 * bufEnd). It then passes the body through readBody, by length or by chunks. receiveMore fills
 * that buffer, and its waits end at timeLimit.
 */
#include "omvilib/storage/httpclient.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"

namespace {

constexpr int statusOk = 200;
constexpr mode_t privateFileMode = 0600;
constexpr std::string_view lineEnd = "\r\n";

// Bytes go through unsigned char before tolower, since tolower of a negative char is undefined;
// lengths must match, so a prefix never matches.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A plain substring test, so a value of "keep-alive, close" counts as close and "gzip, chunked" as
// chunked.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (equalsIgnoringCase(text.substr(i, word.size()), word)) return true;
    }
    return false;
}

std::string_view skipBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Accepts hex digits in either case, then rejects any at or above the radix: 'a' is 10, so in
// radix 10 it gives -1.
int digitValue(char c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < radix ? v : -1;
}

// Digits at the start of text up to the first other character (none: 0); false when the number exceeds INT_MAX.
bool parseNumber(std::string_view text, int radix, int64_t& value) {
    value = 0;
    for (char c : text) {
        const int d = digitValue(c, radix);
        if (d < 0) break;
        value = value * radix + d;
        // Checked after every digit, the value is at most INT_MAX * 16 + 15 before this test, so
        // the int64_t arithmetic cannot overflow.
        if (value > INT_MAX) return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    text = skipBlanks(text);
    // On an empty text find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // empty too.
    return text.substr(0, text.find_last_not_of(" \t") + 1);
}

// The whole text, blanks aside, is one number of digits only: a sign, another character or no digit at all fails,
// as does a number over INT_MAX.
bool parseWholeNumber(std::string_view text, int radix, int64_t& value) {
    text = trimBlanks(text);
    if (text.empty() || digitValue(text[0], radix) < 0) return false;
    // Inner blanks fail here: " 42 " gives 42, but "4 2" is refused rather than read as 4.
    const bool allDigits = std::all_of(text.begin(), text.end(), [radix](char c) { return digitValue(c, radix) >= 0; });
    return allDigits && parseNumber(text, radix, value);
}

// Request paths and the Host header go out as they are, so they must not end a line or a field.
bool isSafeRequestText(const std::string& text) {
    // Space would split the request line and CR or LF would end it; bytes from 0x80 up pass.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7f;
    });
}

// The request text, or "" when the path or server cannot be sent or the request is too long.
std::string formatRequest(const std::string& path, const std::string& server, uint16_t port) {
    if (!isSafeRequestText(path) || !isSafeRequestText(server)) {
        logMessage(LOG_ERROR, "Refused request path '%s'.", printableName(path).c_str());
        return std::string();
    }
    // For path "/t/1.png", server "tiles" and port 80 this starts "GET /t/1.png HTTP/1.1" then
    // "Host: tiles:80".
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + server + ":" + std::to_string(port) +
                          "\r\nUser-Agent: OMVI Http Client 0.0.1\r\nConnection: Keep-Alive\r\n"
                          "Proxy-Connection: Keep-Alive\r\n\r\n";
    if (request.size() + 1 > HttpClient::maxRequestSize) return std::string();
    return request;
}

#ifdef _WIN32
// WinSock reports its errors through WSAGetLastError, never errno.
constexpr int sendFlags = 0;
// A new file only: CREATE_NEW semantics also refuse a link planted under the name.
constexpr int newFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;

int lastSocketError() { return WSAGetLastError(); }
bool interrupted(int error) { return error == WSAEINTR; }
bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool closedByPeer(int error) { return error == WSAECONNRESET || error == WSAECONNABORTED; }
bool refused(int error) { return error == WSAECONNREFUSED; }
bool timedOut(int error) { return error == WSAETIMEDOUT; }
void closeSocket(SOCKET s) { closesocket(s); }
SOCKET openSocket() { return socket(AF_INET, SOCK_STREAM, 0); }
bool setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
int pollSocket(WSAPOLLFD& p, int milliseconds) { return WSAPoll(&p, 1, milliseconds); }
bool connectPending(int error) { return error == WSAEWOULDBLOCK; }
constexpr int connectTimedOut = WSAETIMEDOUT;
// WSAPoll of older Windows never reports a failed connection; select names it in the exception set.
int pollConnection(SOCKET s, int milliseconds) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Splits milliseconds into seconds and microseconds: 2500 gives {2, 500000}.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // WinSock ignores the first argument; a positive count means writable or failed, and
    // awaitConnection reads SO_ERROR to tell which.
    return ::select(0, nullptr, &writable, &failed, &limit);
}

// WinSock is started once for the process and never shut down; a failure is logged and makes connect() fail.
void startSockets() {
    static const bool started = [] {
        WSADATA data;
        const int error = WSAStartup(MAKEWORD(2, 0), &data);
        if (error != 0) logMessage(LOG_ERROR, "WinSock could not be started, error num %d", error);
        return error == 0;
    }();
    (void)started;
}
#else
// A send to a closed peer then fails with EPIPE instead of raising SIGPIPE, and closedByPeer
// counts EPIPE as a closed connection.
constexpr int sendFlags = MSG_NOSIGNAL;
constexpr int newFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

int lastSocketError() { return errno; }
bool interrupted(int error) { return error == EINTR; }
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool closedByPeer(int error) { return error == ECONNRESET || error == EPIPE; }
bool refused(int error) { return error == ECONNREFUSED; }
bool timedOut(int error) { return error == ETIMEDOUT; }
void closeSocket(int s) { ::close(s); }
int openSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
bool setNonBlocking(int s) {
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) >= 0;
}
int pollSocket(pollfd& p, int milliseconds) { return poll(&p, 1, milliseconds); }
bool connectPending(int error) { return error == EINPROGRESS; }
constexpr int connectTimedOut = ETIMEDOUT;
// POLLOUT is set once the connect ends, whether it succeeded or failed; awaitConnection reads
// SO_ERROR for the result.
int pollConnection(int s, int milliseconds) {
    pollfd p{s, POLLOUT, 0};
    return poll(&p, 1, milliseconds);
}
void startSockets() {}
#endif

}  // namespace

bool HttpReply::parseStatusLine(std::string_view line, int& status) {
    static constexpr std::string_view protocol = "HTTP/";
    if (line.substr(0, protocol.size()) != protocol) return false;
    std::string_view rest = line.substr(protocol.size());
    // Skips the version up to the first blank; with no blank, npos is clamped to the size and the
    // empty rest fails below.
    rest = rest.substr(std::min(rest.find_first_of(" \t"), rest.size()));
    rest = skipBlanks(rest);
    const bool negative = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
    if (rest.empty() || digitValue(rest[0], 10) < 0) return false;
    int64_t value;
    // Parsing stops at the first non-digit: "HTTP/1.1 404 Not Found" yields 404.
    if (!parseNumber(rest, 10, value)) return false;
    status = static_cast<int>(negative ? -value : value);
    return true;
}

bool HttpReply::parseHeaderLine(std::string_view line, HttpReplyHead& head) {
    const size_t colon = line.find(':');
    // A line without a colon is skipped, not refused; names are compared whole, so a blank before
    // the colon keeps a header from matching.
    if (colon == std::string_view::npos) return true;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        if (containsIgnoringCase(value, "chunked")) head.chunked = true;
    } else if (equalsIgnoringCase(name, "Content-Length")) {
        // Two different lengths leave the end of the body open to a server's choice.
        int64_t length;
        if (!parseWholeNumber(value, 10, length)) return false;
        // A negative contentLength means none seen yet, as exchange also reads it; a repeat of the
        // same length is accepted.
        if (head.contentLength >= 0 && head.contentLength != length) return false;
        head.contentLength = length;
    } else if (equalsIgnoringCase(name, "Connection")) {
        if (containsIgnoringCase(value, "close")) head.close = true;
    }
    return true;
}

bool HttpReply::parseChunkSize(std::string_view line, int64_t& size) {
    // Drops a chunk extension after ';': "1a;x=y" gives 26, and an empty line or a sign fails.
    return parseWholeNumber(line.substr(0, line.find(';')), 16, size);
}

HttpFileWriter::HttpFileWriter(const std::string& fname, WriteFunction write, RoomMaker makeRoom)
    : fname(fname), write(std::move(write)), makeRoom(std::move(makeRoom)) {}

HttpFileWriter::~HttpFileWriter() { close(); }

void HttpFileWriter::handleStatus(int returnCode) {
    // Only a 200 opens the file; for any other status fd stays closed, so handleData drops that
    // body and no file is created.
    if (returnCode != statusOk) return;
    // A new file only: a name planted beforehand (a link to a file of the user's) is never written through.
    fd = open(fname.c_str(), newFileFlags, privateFileMode);
    if (fd < 0) failed = true;
}

void HttpFileWriter::handleData(const char* data, int dataSize) {
    if (fd < 0 || failed) return;
    if (!writeAll(data, static_cast<size_t>(dataSize))) failed = true;
}

// Resumes after partial writes and EINTR. On a full disk it asks makeRoom for the bytes still
// unwritten, at most roomTries times, retrying when room was made; noSpace records a final
// full-disk failure for outOfSpace. A write of 0 bytes fails at once.
bool HttpFileWriter::writeAll(const char* data, size_t size) {
    int tries = 0;
    while (size > 0) {
        const long n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const bool full = n < 0 && xpNoSpaceLeft(errno);
        if (full && tries < roomTries && makeRoom && makeRoom(static_cast<int64_t>(size))) {
            ++tries;
            continue;
        }
        noSpace = full;
        return false;
    }
    return true;
}

bool HttpFileWriter::close() {
    // May be called again, as the destructor does: fd is -1 afterwards, so nothing is closed
    // twice; false when open, a write or the close failed.
    if (fd >= 0 && ::close(fd) != 0) failed = true;
    fd = -1;
    return !failed;
}

// The extra buffer byte lets receiveMore store a NUL right after a full buffer; without a shared
// RepeatedWarning the client gets its own.
HttpClient::HttpClient(const std::string& server, uint16_t port, const HttpLimits& limits,
                       std::shared_ptr<RepeatedWarning> failures)
    : server(server),
      port(port),
      limits(limits),
      buffer(new char[bufferSize + 1]),
      failures(failures ? std::move(failures) : std::make_shared<RepeatedWarning>()) {
    startSockets();
}

HttpClient::~HttpClient() { disconnect(); }

// Resolves server to its first IPv4 address and connects without blocking. Returns 0, or -1 (no
// resolution), -2 (no socket), -3 (connect failed, cause in connectError) or -5 (cannot be made
// non-blocking), which failureCause turns into words.
int HttpClient::connect() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0 || !found) return -1;
    sockaddr_in address;
    std::memcpy(&address, found->ai_addr, sizeof(address));
    freeaddrinfo(found);
    address.sin_port = htons(port);

    const Socket s = openSocket();
    if (s == noSocket) return -2;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on));
    // Non-blocking before connecting: a server that never accepts would hold a blocking connect for minutes.
    if (!setNonBlocking(s)) {
        closeSocket(s);
        return -5;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        connectError = lastSocketError();
        // EINPROGRESS or WSAEWOULDBLOCK means the connect goes on in the background;
        // awaitConnection then returns 0 or the error that ended it.
        if (!connectPending(connectError) || (connectError = awaitConnection(s)) != 0) {
            closeSocket(s);
            return -3;
        }
    }
    sSock = s;
    return 0;
}

// An ended wait gives connectTimedOut, so failureCause reports "timed out"; otherwise SO_ERROR
// holds the connect's own result, 0 on success.
int HttpClient::awaitConnection(Socket s) {
    const int ready = waitInTime([s](int milliseconds) { return pollConnection(s, milliseconds); });
    if (ready == 0) return connectTimedOut;
    if (ready < 0) return lastSocketError();
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return lastSocketError();
    return error;
}

int HttpClient::disconnect() {
    if (sSock != noSocket) closeSocket(sSock);
    sSock = noSocket;
    bufStart = bufEnd = 0;
    return 0;
}

int HttpClient::select(SelectionType type) {
#ifdef _WIN32
    WSAPOLLFD p{sSock, static_cast<short>(type == SELECT_READ ? POLLRDNORM : POLLWRNORM), 0};
#else
    pollfd p{sSock, static_cast<short>(type == SELECT_READ ? POLLIN : POLLOUT), 0};
#endif
    return waitInTime([&p](int milliseconds) { return pollSocket(p, milliseconds); });
}

// Polls in slices of at most waitMilliseconds, each cut to the time left, recomputed after an
// interrupt; an ended wait sets waitedInVain, read by failureCause as a timeout.
template <class Poll>
int HttpClient::waitInTime(const Poll& poll) {
    int result;
    do {
        const auto limit = timeLimit();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit - std::min(limit, std::chrono::steady_clock::now()));
        if (left.count() <= 0) {
            // Less than a millisecond may be left: the request has run out of time all the same.
            waitedInVain = true;
            return 0;
        }
        result = poll(static_cast<int>(std::min<int64_t>(waitMilliseconds, left.count())));
    } while (result < 0 && interrupted(lastSocketError()));
    if (result == 0) waitedInVain = true;
    return result;
}

int HttpClient::get(const std::string& path, HttpGetCallback* callback, int64_t maxBodyBytes) {
    std::lock_guard<std::mutex> lock(mutex);
    // A negative maxBodyBytes takes the client's limit; any other is capped by it: 5000 under a
    // limit of 1000000 gives 5000, 2000000 gives 1000000.
    bodyCap = maxBodyBytes < 0 ? limits.maxBodyBytes : std::min(maxBodyBytes, limits.maxBodyBytes);
    const auto now = std::chrono::steady_clock::now();
    deadline = now + limits.deadline;
    stallLimit = now + limits.stallTimeout;
    progressBytes = 0;
    fault = Fault::none;
    const std::string request = formatRequest(path, server, port);
    Outcome outcome;
    int connected = 0;
    waitedInVain = false;
    if (!request.empty()) {
        // A kept connection that the server closed while idle fails before the response begins; the request
        // then goes once more over a new connection.
        const bool reused = isConnected();
        // connected stays 0 on a reused connection, so failureCause then looks at the exchange
        // instead.
        if (reused || (connected = connect()) == 0) outcome = exchange(request, callback);
        // Only one retry, and only when exchange found the kept connection closed before any reply
        // byte, so a request is never sent a third time.
        if (reused && outcome.staleConnection) {
            disconnect();
            if ((connected = connect()) == 0) outcome = exchange(request, callback);
        }
    }
    if (outcome.status < 0) {
        logFault(path);
        // A refused path is the request's own fault, not the server's: said every time.
        const std::string cause = request.empty() ? "the path is refused" : failureCause(connected);
        // Warnings for the server's failures go through shouldLog of the shared RepeatedWarning,
        // which decides whether this one is logged.
        if (request.empty() || failures->shouldLog(cause))
            logMessage(LOG_WARNING, "Error occurred while fetching '%s' from %s:%u: %s.", printableName(path).c_str(),
                       printableName(server).c_str(), static_cast<unsigned>(port), cause.c_str());
        disconnect();
    } else if (const unsigned failed = failures->succeeded()) {
        logMessage(LOG_INFO, "The server %s:%u answers again; %u more requests had failed.",
                   printableName(server).c_str(), static_cast<unsigned>(port), failed);
    }
    deadline = stallLimit = std::chrono::steady_clock::time_point::max();
    return outcome.status;
}

// Marks the request stalled only when the stall limit passed before the overall deadline, so
// logFault tells a slow server from a request that ran out of time.
bool HttpClient::inTime() {
    const auto now = std::chrono::steady_clock::now();
    if (now < timeLimit()) return true;
    if (now >= stallLimit && now < deadline) fault = Fault::stalled;
    return false;
}

void HttpClient::noteReceived(size_t count) {
    // Bytes add up across reads; each time they reach minProgressBytes the count restarts and the
    // stall limit moves to now plus stallTimeout, so a slower trickle ends the request.
    progressBytes += static_cast<int64_t>(count);
    if (progressBytes < HttpLimits::minProgressBytes) return;
    progressBytes = 0;
    stallLimit = std::chrono::steady_clock::now() + limits.stallTimeout;
}

void HttpClient::logFault(const std::string& path) const {
    const std::string name = printableName(path);
    if (fault == Fault::stalled) {
        logMessage(LOG_WARNING, "The server sent less than %lld bytes in %lld ms for '%s'.",
                   static_cast<long long>(HttpLimits::minProgressBytes),
                   static_cast<long long>(limits.stallTimeout.count()), name.c_str());
    } else if (fault == Fault::bodyTooLong) {
        logMessage(LOG_WARNING, "The body of '%s' is longer than %lld bytes.", name.c_str(),
                   static_cast<long long>(bodyCap));
    }
}

int HttpClient::get(const std::string& path, HttpFileWriter& writer, int64_t maxBodyBytes) {
    const int status = get(path, &writer, maxBodyBytes);
    // A failed open or write turns a 200 into -1, logged only when the disk was not full; other
    // statuses pass through, as no file was opened for them.
    if (!writer.close() && status == statusOk) {
        if (!writer.outOfSpace())
            logMessage(LOG_ERROR, "Failed to write '%s'.", printableName(writer.fileName()).c_str());
        return -1;
    }
    return status;
}

int HttpClient::get(const std::string& path, const std::string& fname, int64_t maxBodyBytes) {
    HttpFileWriter writer(fname);
    return get(path, writer, maxBodyBytes);
}

std::string HttpClient::failureCause(int connectResult) const {
    // -2 and -5 both fall to the default. With 0 the cause comes from the exchange: an ended wait
    // or passed limit, then a closed peer, else a malformed reply.
    switch (connectResult) {
        case 0:
            break;
        case -1:
            return "the host name cannot be resolved";
        case -3:
            if (refused(connectError)) return "connection refused";
            if (timedOut(connectError)) return "timed out";
            return "cannot connect (socket error " + std::to_string(connectError) + ")";
        default:
            return "cannot open a socket";
    }
    if (waitedInVain || std::chrono::steady_clock::now() >= timeLimit()) return "timed out";
    if (peerClosed) return "the server closed the connection";
    return "the reply is not valid HTTP";
}

// failed keeps Outcome's defaults; staleConnection is set only where sending again on a new
// connection cannot repeat a request the server began to answer.
HttpClient::Outcome HttpClient::exchange(const std::string& request, HttpGetCallback* callback) {
    Outcome failed;
    if (unaskedBytesWaiting()) {
        logMessage(LOG_WARNING, "The server sent bytes that no request asked for; connection closed.");
        return failed;
    }
    bufStart = bufEnd = 0;
    buffer[0] = '\0';
    receivedAny = false;
    peerClosed = false;
    bodyBytes = 0;
    if (!sendAll(request)) {
        failed.staleConnection = peerClosed;
        return failed;
    }

    std::string_view line;
    if (!readLine(line)) {
        // A reply cut off after its first byte is not retried; only a connection closed before any
        // byte counts as stale.
        failed.staleConnection = peerClosed && !receivedAny;
        return failed;
    }
    Outcome outcome;
    if (!HttpReply::parseStatusLine(line, outcome.status)) return failed;
    // The status goes to the callback before the head is read, so a file writer opens its file
    // only for a 200.
    if (callback) callback->handleStatus(outcome.status);

    HttpReplyHead head;
    size_t headBytes = line.size() + lineEnd.size();
    do {
        if (!readLine(line) || !HttpReply::parseHeaderLine(line, head)) return failed;
        headBytes += line.size() + lineEnd.size();
        if (headBytes > bufferSize) return failed;
    } while (!line.empty());

    if (head.chunked) {
        if (!readChunkedBody(callback)) return failed;
    } else if (head.contentLength >= 0) {
        // Refused before any of it is read or written.
        if (head.contentLength > bodyCap) {
            fault = Fault::bodyTooLong;
            return failed;
        }
        if (!readBody(head.contentLength, callback)) return failed;
    } else {
        return failed;  // the end of the body cannot be found
    }
    // A non-200 reply or a Connection: close header ends the connection once its body has been
    // read, so the next request opens a new one.
    if (outcome.status != statusOk || head.close) disconnect();
    return outcome;
}

// MSG_PEEK leaves the byte in the socket. A quiet non-blocking socket gives a would-block failure
// and a closed one gives 0, both false.
bool HttpClient::unaskedBytesWaiting() {
    if (bufStart < bufEnd) return true;
    char byte;
    int n;
    do {
        n = static_cast<int>(recv(sSock, &byte, 1, MSG_PEEK));
    } while (n < 0 && interrupted(lastSocketError()));
    return n > 0;
}

// Resumes after partial sends; on would-block it waits for the socket to become writable. Other
// failures record whether the peer had closed, which exchange uses to decide on a retry.
bool HttpClient::sendAll(const std::string& request) {
    size_t sent = 0;
    while (sent < request.size()) {
        if (!inTime()) return false;
        const auto n = send(sSock, request.data() + sent, request.size() - sent, sendFlags);
        const int error = n < 0 ? lastSocketError() : 0;
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && interrupted(error)) {
            continue;
        } else if (n < 0 && wouldBlock(error)) {
            if (select(SELECT_WRITE) < 0) return false;
        } else {
            peerClosed = n < 0 && closedByPeer(error);
            return false;
        }
    }
    return true;
}

bool HttpClient::receiveMore() {
    if (!isConnected()) return false;
    // Compaction moves the unread bytes to the front: with bufStart at 3000, the bytes from 3000
    // on move down and 3000 bytes are freed.
    if (bufEnd == bufferSize) {
        if (bufStart == 0) return false;  // one line or head longer than the buffer
        std::memmove(buffer.get(), buffer.get() + bufStart, bufEnd - bufStart);
        bufEnd -= bufStart;
        bufStart = 0;
    }
    for (;;) {
        if (!inTime()) return false;
        const auto n = recv(sSock, buffer.get() + bufEnd, bufferSize - bufEnd, 0);
        const int error = n < 0 ? lastSocketError() : 0;
        if (n > 0) {
            bufEnd += static_cast<size_t>(n);
            buffer[bufEnd] = '\0';
            receivedAny = true;
            noteReceived(static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && interrupted(error)) continue;
        if (n < 0 && wouldBlock(error)) {
            // A quiet wait ends the request only at the time limit, checked above.
            if (select(SELECT_READ) < 0) return false;
            continue;
        }
        // recv returning 0 is an orderly close; any failure here disconnects, so isConnected is
        // false for the rest of the request.
        peerClosed = n == 0 || closedByPeer(error);
        disconnect();
        return false;
    }
}

// The line is a view into buffer without its CRLF, valid only until the next receiveMore, which
// may move or overwrite those bytes.
bool HttpClient::readLine(std::string_view& line) {
    size_t searchFrom = bufStart;
    for (;;) {
        const std::string_view pending(buffer.get() + searchFrom, bufEnd - searchFrom);
        const size_t end = pending.find(lineEnd);
        if (end != std::string_view::npos) {
            const size_t lineStop = searchFrom + end;
            line = std::string_view(buffer.get() + bufStart, lineStop - bufStart);
            bufStart = lineStop + lineEnd.size();
            return true;
        }
        // Search again from the last byte, which may be the '\r' of a split "\r\n".
        const size_t scanned = bufEnd > bufStart ? bufEnd - bufStart - 1 : 0;
        if (!receiveMore()) return false;
        // scanned is counted from bufStart, so the search resumes at the right byte even after
        // receiveMore moved the unread data: bufStart 0, bufEnd 10 gives 9.
        searchFrom = bufStart + scanned;
    }
}

bool HttpClient::readBody(int64_t count, HttpGetCallback* callback) {
    // The cap holds across chunks: with bodyCap 100 and 80 bytes taken, a 30-byte chunk exceeds
    // the 20 left and is refused unread.
    if (count > bodyCap - bodyBytes) {
        fault = Fault::bodyTooLong;
        return false;
    }
    bodyBytes += count;
    while (count > 0) {
        if (bufStart == bufEnd) {
            bufStart = bufEnd = 0;
            if (!receiveMore()) return false;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, bufEnd - bufStart));
        if (callback) callback->handleData(buffer.get() + bufStart, static_cast<int>(n));
        bufStart += n;
        count -= static_cast<int64_t>(n);
    }
    return true;
}

bool HttpClient::readChunkedBody(HttpGetCallback* callback) {
    // For "5\r\nhello\r\n0\r\n\r\n": size 5, "hello" through readBody, its empty line, then size 0
    // and the final empty line.
    for (;;) {
        std::string_view line;
        int64_t size;
        if (!readLine(line) || !HttpReply::parseChunkSize(line, size)) return false;
        if (size > 0 && !readBody(size, callback)) return false;
        // The "\r\n" after each chunk's data, and the empty line after the last chunk (no trailers): anything else
        // means the chunk's size was not the size of its data.
        if (!readLine(line) || !line.empty()) return false;
        if (size == 0) return true;
    }
}
