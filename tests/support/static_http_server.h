#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/background_process.h"
#include "support/tempdir.h"

// A real static file server on 127.0.0.1 (Python's http.server, an HTTP/1.0 server that closes every connection)
// serving a directory on a free port; stopped at destruction or by stop().
class StaticHttpServer {
public:
    explicit StaticHttpServer(const std::string& directory);
    ~StaticHttpServer();

    // 0 when the server did not start.
    uint16_t port() const { return listenPort; }
    void stop();

private:
    TempDir logs;
    std::unique_ptr<BackgroundProcess> process;
    uint16_t listenPort = 0;
};
