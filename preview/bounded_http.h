// The preview's HTTP connections, each bounded in what it may cost: the
// library parses requests and writes answers, and we own the connections.
//
// cpp-httplib limits one header line but neither the number of headers nor
// their total, times out each read rather than a whole request, and keeps a
// connection on a worker thread for as long as the client leaves it open.
// Here every connection is read through a stream of ours that counts a
// request's header bytes and lines and gives its headers, its body and the
// answer each a deadline; keep-alive is bounded in idle time, age and
// requests. When every worker is taken, the connection that has waited
// longest for its client is closed to free one, so idle or slow clients
// never keep the page from being served.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

namespace preview {

struct HttpLimits {
    // A browser sends a dozen headers in well under 8 KiB, cookies of other
    // local servers included.
    std::size_t maxHeaderBytes = 32 * 1024;
    std::size_t maxHeaderLines = 100;  // the request line with them
    // Until a request's first byte, on a new or a kept-alive connection.
    std::chrono::milliseconds idleTimeout{5000};
    // From a request's first byte to its last header.
    std::chrono::milliseconds headerDeadline{5000};
    std::chrono::milliseconds bodyDeadline{10000};
    // For the whole answer: a frame nobody reads is given up after this.
    std::chrono::milliseconds answerDeadline{30000};
    std::size_t maxRequestsPerConnection = 100;
    std::chrono::milliseconds maxConnectionAge{60000};
    // Workers serving connections; more connections than this wait for one.
    std::size_t workers = 32;
    // Connections waiting for a worker; beyond them a connection is refused.
    std::size_t maxWaitingConnections = 256;
    int listenBacklog = 256;
};

class BoundedHttpServer : public httplib::Server {
  public:
    explicit BoundedHttpServer(HttpLimits limits = {});
    ~BoundedHttpServer() override;

    // Once bound: the library listens with room for 5 connections not yet
    // accepted, and a burst of connections would have the kernel drop the
    // rest for a second; this gives them room.
    void widenListenBacklog();

    // Stops listening, ends every connection, and wakes every wait for a
    // client; serving returns once the handlers running have returned.
    void shutdown();
    bool stopping() const { return stopping_.load(); }

    // For a pre-routing handler, before the body is read: a body above
    // `maxBytes` (by its Content-Length, or as it is read when chunked) is
    // refused with 413 and the connection closed after the answer.
    static bool admitBody(const httplib::Request& request, httplib::Response& response,
                          std::size_t maxBytes);
    // For a handler: the connection is closed once this answer is sent, so
    // that the rest of a refused request is never read as another one.
    static void closeAfterAnswer();

  private:
    class Connection;
    class Connections;
    bool process_and_close_socket(socket_t socket) override;
    void serve(Connection& connection);
    void freeAWorkerIfStarved();

    // The connection this thread serves, for the handlers it calls.
    static thread_local Connection* current_;

    const HttpLimits limits_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> starved_{false};  // connections wait with no worker free
    std::unique_ptr<Connections> connections_;
};

}  // namespace preview
