/*
 * Starts Python's http.server on a system-chosen local port as a background process, logging its
 * output into a temporary directory, and learns the port from the line it prints. The port stays 0
 * if the process did not start or the line did not appear in time. stop signals and reaps it once;
 * later calls find no process.
 */
#include "support/static_http_server.h"

#include <csignal>
#include <cstdlib>

namespace {

constexpr double startTimeoutSeconds = 30;
constexpr double stopTimeoutSeconds = 10;
constexpr const char* servingLine = "Serving HTTP on 127.0.0.1 port ";

}  // namespace

StaticHttpServer::StaticHttpServer(const std::string& directory) {
    // Port 0 lets the system choose; the server names it on its first line (unbuffered: -u).
    process =
        std::make_unique<BackgroundProcess>(std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0",
                                                                     "--bind", "127.0.0.1", "--directory", directory},
                                            std::vector<std::string>{}, logs.file("out"), logs.file("err"));
    // waitForFileText waits up to 30 seconds for the serving line in the output log.
    if (!process->started() || !waitForFileText(logs.file("out"), servingLine, startTimeoutSeconds)) return;
    const std::string out = readFile(logs.file("out"));
    listenPort =
        static_cast<uint16_t>(std::atoi(out.c_str() + out.find(servingLine) + std::string(servingLine).size()));
}

StaticHttpServer::~StaticHttpServer() { stop(); }

void StaticHttpServer::stop() {
    if (!process) return;
    // SIGTERM, then a wait of up to 10 seconds, before the process object is dropped.
    process->signal(SIGTERM);
    process->wait(stopTimeoutSeconds);
    process.reset();
}
