#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace {

constexpr auto releaseTimeout = std::chrono::seconds(20);

// Waits until fd is readable or the wake pipe is written; false when woken.
bool waitReadable(int fd, int wakeFd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (poll(p, 2, -1) < 0) {
    }
    return !(p[1].revents & POLLIN);
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler(std::move(handler)) {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listenFd, 16) == 0 &&
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        listenPort = ntohs(address.sin_port);
    if (pipe(wakePipe) != 0) wakePipe[0] = wakePipe[1] = -1;
    thread = std::thread(&LoopbackHttpServer::run, this);
}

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
        releases = 1 << 30;
    }
    released.notify_all();
    const char wake = 1;
    if (write(wakePipe[1], &wake, 1) != 1) {
    }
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

bool LoopbackHttpServer::waitForRelease() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!released.wait_for(lock, releaseTimeout, [this] { return releases > 0; })) return false;
    --releases;
    return true;
}

std::string LoopbackHttpServer::response(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

std::string LoopbackHttpServer::requestPath(const std::string& request) {
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

void LoopbackHttpServer::run() {
    while (waitReadable(listenFd, wakePipe[0])) {
        const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++accepted;
        }
        serve(connection);
        close(connection);
    }
}

void LoopbackHttpServer::serve(int connection) {
    std::string pending;
    for (;;) {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            if (!waitReadable(connection, wakePipe[0])) return;
            const ssize_t n = recv(connection, chunk, sizeof(chunk), 0);
            if (n <= 0) return;
            pending.append(chunk, static_cast<size_t>(n));
        }
        const std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(request);
        }
        const Reply reply = handler(request);
        for (size_t i = 0; i < reply.packets.size(); ++i) {
            if (reply.gated && i > 0 && !waitForRelease()) return;
            if (!sendAll(connection, reply.packets[i])) return;
        }
        if (reply.closeAfter) return;
    }
}
