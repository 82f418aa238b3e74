#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#endif

// A scripted HTTP server on 127.0.0.1 for client tests. It serves each connection on a thread of its own, as a
// real server does for a client that holds several (or one connection at a time, quicker to start where a harness
// makes millions of them), answers each request with the handler's reply (one handler call at a time), sent
// packet by packet, and records the bytes of every request and the number of accepted connections.
class LoopbackHttpServer {
public:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket noSocket = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket noSocket = -1;
#endif

    struct Reply {
        std::vector<std::string> packets;    // sent in order
        bool gated = false;                  // every packet after the first waits for a release()
        bool closeAfter = false;             // close the connection after the last packet
        std::chrono::milliseconds pause{0};  // between packets, as a slow server
        bool endless = false;                // sends the last packet again and again until the client goes
    };
    using Handler = std::function<Reply(const std::string& request)>;

    enum class Connections { oneAtATime, concurrent };

    explicit LoopbackHttpServer(Handler handler, Connections connections = Connections::concurrent);
    // Answers the requests with these replies in order, then with closed connections.
    explicit LoopbackHttpServer(std::vector<Reply> script);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return listenPort; }
    std::vector<std::string> requests() const;
    // Forgets the recorded requests, so that a server answering millions of them keeps its memory flat.
    void clearRequests();
    int connections() const;
    // Lets the next gated packet go.
    void release();

    // A whole response of that status with a Content-Length and the body.
    static std::string response(int status, const std::string& body, const std::string& extraHeaders = "");
    // A request line's path ("GET <path> HTTP/1.1").
    static std::string requestPath(const std::string& request);

private:
    void run();
    void serve(Socket connection);
    bool waitForRelease();
    // Waits the pause between packets; false when the server is being destroyed.
    bool pauseUnlessStopping(std::chrono::milliseconds pause);

    Handler handler;
    Connections concurrency;
    std::mutex handlerMutex;
    Socket listenFd = noSocket;
    Socket wakePipe[2] = {noSocket, noSocket};
    uint16_t listenPort = 0;
    mutable std::mutex mutex;
    std::condition_variable released;
    int releases = 0;
    std::vector<std::string> recorded;
    int accepted = 0;
    bool stopping = false;
    std::thread thread;
    // The threads of the connections, each with its end flag; used by the accepting thread only, which joins the
    // ended ones before each new connection so that a server of millions of connections keeps its threads few.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Connection> connectionThreads;
};
