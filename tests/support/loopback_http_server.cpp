#include "support/loopback_http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <memory>

namespace {

// This is the longest a gated packet waits for release(). When it runs out, serve drops the
// connection.
constexpr auto releaseTimeout = std::chrono::seconds(20);

#ifdef _WIN32
// WinSock has no pipes to poll: the server is woken by a datagram to a socket of its own.
using pollfd = WSAPOLLFD;
using SocketLength = int;
// These shims give WinSock the POSIX names the shared code uses. MSG_NOSIGNAL and SOCK_CLOEXEC
// become 0, and accept4 ignores its flags.
int poll(pollfd* p, unsigned long n, int timeout) { return WSAPoll(p, n, timeout); }
void close(SOCKET s) { closesocket(s); }
constexpr int MSG_NOSIGNAL = 0;
constexpr int SOCK_CLOEXEC = 0;
SOCKET accept4(SOCKET s, sockaddr* address, int* length, int) { return accept(s, address, length); }

// WinSock is started once, during static initialisation, before any socket of a server is made.
const bool socketsStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

// One datagram socket is bound to a loopback port and the other is connected to it, so a send on
// ends[1] makes ends[0] readable, as writing to a pipe would.
bool openWakeChannel(LoopbackHttpServer::Socket ends[2]) {
    if (!socketsStarted) return false;
    ends[0] = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketLength length = sizeof(address);
    // Port 0 in the zeroed address lets the system choose the port. getsockname reads that port
    // back so the second socket can connect to it.
    if (bind(ends[0], reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(ends[0], reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    ends[1] = socket(AF_INET, SOCK_DGRAM, 0);
    return connect(ends[1], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}
bool wake(LoopbackHttpServer::Socket s) { return send(s, "w", 1, 0) == 1; }
#else
using SocketLength = socklen_t;
// ends[0] is the read end that poll watches, and ends[1] is the end that wake writes to.
bool openWakeChannel(int ends[2]) { return pipe(ends) == 0; }
bool wake(int fd) {
    const char byte = 1;
    return write(fd, &byte, 1) == 1;
}
#endif

// Waits until fd is readable or the wake pipe is written; false when woken.
bool waitReadable(LoopbackHttpServer::Socket fd, LoopbackHttpServer::Socket wakeFd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // A failed poll, for example an interrupted one, is retried. With no timeout, poll returns
    // only on an event.
    while (poll(p, 2, -1) < 0) {
    }
    // The wake byte is never read. Once it is written, the wake end stays readable, and every
    // later poll in every thread returns at once and reports false.
    return !(p[1].revents & POLLIN);
}

bool sendAll(LoopbackHttpServer::Socket fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL stops a peer that has closed from raising SIGPIPE. The failure shows up as
        // n <= 0 instead.
        const auto n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Connections connections)
    : handler(std::move(handler)), concurrency(connections) {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketLength length = sizeof(address);
    // The system chooses a free port, and getsockname reads it back. If any step fails, listenPort
    // stays 0.
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listenFd, 16) == 0 &&
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        listenPort = ntohs(address.sin_port);
    if (!openWakeChannel(wakePipe)) wakePipe[0] = wakePipe[1] = noSocket;
    // The thread is started last, after every member that run reads has been set.
    thread = std::thread(&LoopbackHttpServer::run, this);
}

// The handler lambda is not mutable, so the script and its cursor are reached through shared
// pointers. handlerMutex serialises the calls, so the increment needs no lock. With a script of
// two replies, the third request gets an empty reply with closeAfter set: serve sends nothing and
// closes the connection.
LoopbackHttpServer::LoopbackHttpServer(std::vector<Reply> script)
    : LoopbackHttpServer([script = std::make_shared<std::vector<Reply>>(std::move(script)),
                          next = std::make_shared<size_t>(0)](const std::string&) {
          if (*next < script->size()) return (*script)[(*next)++];
          Reply none;
          none.closeAfter = true;
          return none;
      }) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A very large release count lets every gated packet, current or later, pass
        // waitForRelease at once instead of waiting out releaseTimeout.
        releases = 1 << 30;
        stopping = true;
    }
    released.notify_all();
    // The wake byte ends the poll in run and in every serve. The join must come before the closes
    // so that no thread uses a socket after it is closed.
    wake(wakePipe[1]);
    thread.join();
    close(listenFd);
    close(wakePipe[0]);
    close(wakePipe[1]);
}

std::vector<std::string> LoopbackHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

void LoopbackHttpServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

int LoopbackHttpServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accepted;
}

void LoopbackHttpServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++releases;
    }
    released.notify_all();
}

bool LoopbackHttpServer::pauseUnlessStopping(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex);
    // With a predicate, wait_for returns false only if the pause elapses while stopping is still
    // false. So the result is true after a full pause, and false as soon as the destructor sets
    // stopping.
    return !released.wait_for(lock, pause, [this] { return stopping; });
}

bool LoopbackHttpServer::waitForRelease() {
    std::unique_lock<std::mutex> lock(mutex);
    // Each release() lets exactly one packet through. Releases made before any packet waits are
    // kept in the count, so a test may call release() ahead of time.
    if (!released.wait_for(lock, releaseTimeout, [this] { return releases > 0; })) return false;
    --releases;
    return true;
}

std::string LoopbackHttpServer::response(int status, const std::string& body, const std::string& extraHeaders) {
    // The reason phrase is always "X". For example, response(404, "no") gives "HTTP/1.1 404
    // X\r\nContent-Length: 2\r\n\r\nno". Each line of extraHeaders must end with its own \r\n.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

std::string LoopbackHttpServer::requestPath(const std::string& request) {
    // The path is the text between the first and second spaces: "GET /a?b HTTP/1.1" gives "/a?b".
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

void LoopbackHttpServer::run() {
    while (waitReadable(listenFd, wakePipe[0])) {
        const Socket connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept just goes back to waiting for the next connection.
        if (connection == noSocket) continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++accepted;
        }
        // The connection is served inline, so no other connection is accepted until this one ends.
        if (concurrency == Connections::oneAtATime) {
            serve(connection);
            close(connection);
            continue;
        }
        // Threads whose flag is set have finished serving, so joining them here does not block.
        for (auto it = connectionThreads.begin(); it != connectionThreads.end();) {
            if (!*it->ended) {
                ++it;
                continue;
            }
            it->thread.join();
            it = connectionThreads.erase(it);
        }
        // The flag is shared because the thread object is moved into the vector. It is set only
        // after close, so an ended connection's socket is already closed.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        connectionThreads.push_back({std::thread([this, connection, ended] {
                                         serve(connection);
                                         close(connection);
                                         *ended = true;
                                     }),
                                     ended});
    }
    // The wake byte also ends every serve poll, so these joins return.
    for (Connection& c : connectionThreads) c.thread.join();
}

void LoopbackHttpServer::serve(Socket connection) {
    std::string pending;
    for (;;) {
        size_t end;
        // Requests are framed by headers only: each request is everything up to its first blank
        // line.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            if (!waitReadable(connection, wakePipe[0])) return;
            const auto n = recv(connection, chunk, sizeof(chunk), 0);
            if (n <= 0) return;
            pending.append(chunk, static_cast<size_t>(n));
        }
        // Bytes after the blank line stay in pending, so pipelined requests on one connection are
        // answered in turn.
        const std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(request);
        }
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(handlerMutex);
            reply = handler(request);
        }
        for (size_t i = 0; i < reply.packets.size(); ++i) {
            // Gating and the pause apply only between packets, so the first packet always goes out
            // at once.
            if (reply.gated && i > 0 && !waitForRelease()) return;
            if (i > 0 && reply.pause.count() > 0 && !pauseUnlessStopping(reply.pause)) return;
            if (!sendAll(connection, reply.packets[i])) return;
        }
        // The last packet is resent until a send fails (the client has gone) or the destructor
        // sets stopping, which is checked under the mutex after each send.
        while (reply.endless && !reply.packets.empty()) {
            if (!sendAll(connection, reply.packets.back())) return;
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
        }
        // Without closeAfter, the loop waits for the next request on the same connection.
        if (reply.closeAfter) return;
    }
}
