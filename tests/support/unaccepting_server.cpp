#include "support/unaccepting_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Enough to fill the smallest queue that the kernel grants a backlog of 0.
constexpr int fillingConnections = 4;
constexpr int probeMilliseconds = 200;

// A non-blocking connection to port begun; whether it was made within the probe time.
bool connects(uint16_t port, int& fd) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, probeMilliseconds) <= 0) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

UnacceptingServer::UnacceptingServer() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(listenFd, 0) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    listenPort = ntohs(address.sin_port);
    // Connections until one is held; they stay open so that the queue stays full.
    for (int i = 0; i <= fillingConnections && !full; ++i) {
        int fd;
        full = !connects(listenPort, fd);
        if (fd >= 0) queued.push_back(fd);
    }
}

UnacceptingServer::~UnacceptingServer() {
    for (const int fd : queued) close(fd);
    if (listenFd >= 0) close(listenFd);
}
