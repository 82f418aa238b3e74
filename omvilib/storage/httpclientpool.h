#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "omvilib/storage/httpclient.h"

// Kept-alive clients of one server, one for each thread asking at the same time, so that a read at start-up never
// queues behind a tile that a slow server holds. At most maxClients connections; a caller beyond them waits for one.
// Safe from any thread.
class HttpClientPool {
public:
    // The loader's workers, the start-up thread and one to spare.
    static constexpr size_t maxClients = 6;

    HttpClientPool(const std::string& server, uint16_t port, const HttpLimits& limits);

    // HttpClient::get into the writer's file, on an idle client.
    int get(const std::string& path, HttpFileWriter& writer, int64_t maxBodyBytes = -1);
    // The clients made so far.
    size_t size();

private:
    HttpClient* take();
    void giveBack(HttpClient* client);

    std::string server;
    uint16_t port;
    HttpLimits limits;
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<HttpClient>> clients;
    std::vector<HttpClient*> idle;
    std::shared_ptr<RepeatedWarning> failures = std::make_shared<RepeatedWarning>();
};
