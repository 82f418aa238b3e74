// The HTTP client's reply handling: each input is the whole reply of a loopback server, which then closes the
// connection, to one GET over a new connection (one client serves every input: its 256 KiB buffer is costly to
// make under AddressSanitizer, and each exchange starts from an empty buffer).
#include <mutex>
#include <string>

#include "omvilib/storage/httpclient.h"
#include "support/loopback_http_server.h"

namespace {

// Takes the body as the storage's cache writer would, without a file.
class CountingCallback : public HttpGetCallback {
public:
    void handleStatus(int returnCode) override { status = returnCode; }
    void handleData(const char*, int dataSize) override { bytes += dataSize; }
    int status = 0;
    long long bytes = 0;
};

std::mutex replyMutex;
std::string reply;

LoopbackHttpServer::Reply serveReply(const std::string&) {
    std::lock_guard<std::mutex> lock(replyMutex);
    return {{reply}, false, true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LoopbackHttpServer* const server =
        new LoopbackHttpServer(serveReply, LoopbackHttpServer::Connections::oneAtATime);
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        reply.assign(reinterpret_cast<const char*>(data), size);
    }
    static HttpClient* const client = new HttpClient("127.0.0.1", server->port());
    CountingCallback callback;
    client->get("/worlds/w/3d/1000/10/q-1000-10-0-0.quad", &callback);
    client->disconnect();
    server->clearRequests();
    return 0;
}
