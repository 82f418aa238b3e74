#pragma once

#include <cstdint>
#include <vector>

// A listening socket on 127.0.0.1 whose queue of pending connections is full and which never accepts: a new
// connection to it is neither made nor refused, as with an overloaded server. Linux only.
class UnacceptingServer {
public:
    UnacceptingServer();
    ~UnacceptingServer();
    UnacceptingServer(const UnacceptingServer&) = delete;
    UnacceptingServer& operator=(const UnacceptingServer&) = delete;

    // 0 when the socket could not be made.
    uint16_t port() const { return listenPort; }
    // Whether a further connection is really held: one more attempt did not complete at once.
    bool queueIsFull() const { return full; }

private:
    int listenFd = -1;
    std::vector<int> queued;
    uint16_t listenPort = 0;
    bool full = false;
};
