/*
 * Lends each get a client for the length of its request. take() makes a new client while none is
 * idle and fewer than maxClients exist; otherwise it waits on the condition variable until
 * giveBack() returns one. The client is handed back after the request, whatever status it gave,
 * and all clients share one failures counter.
 */
#include "omvilib/storage/httpclientpool.h"

HttpClientPool::HttpClientPool(const std::string& server, uint16_t port, const HttpLimits& limits)
    : server(server), port(port), limits(limits) {}

int HttpClientPool::get(const std::string& path, HttpFileWriter& writer, int64_t maxBodyBytes) {
    HttpClient* client = take();
    const int status = client->get(path, writer, maxBodyBytes);
    giveBack(client);
    return status;
}

size_t HttpClientPool::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return clients.size();
}

HttpClient* HttpClientPool::take() {
    std::unique_lock<std::mutex> lock(mutex);
    if (idle.empty() && clients.size() < maxClients) {
        clients.push_back(std::make_unique<HttpClient>(server, port, limits, failures));
        // A new client goes straight to its caller and enters idle only when given back.
        return clients.back().get();
    }
    returned.wait(lock, [this] { return !idle.empty(); });
    HttpClient* client = idle.back();
    idle.pop_back();
    return client;
}

void HttpClientPool::giveBack(HttpClient* client) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(client);
    }
    // Notifying after the lock is released spares the woken waiter from blocking on the mutex
    // again.
    returned.notify_one();
}
