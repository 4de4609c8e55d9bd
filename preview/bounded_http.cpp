#include "bounded_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace preview {
namespace {

using Clock = std::chrono::steady_clock;

// What a request has got to.
enum class Phase { Waiting, Headers, Body, Answer };

// Why a connection stops; for the first three we answer ourselves.
enum class Failure { None, HeadersTooLarge, BodyTooLarge, TimedOut, Closed };

// How long our own short answers and the reading that follows them may take.
constexpr auto FinalAnswerTime = std::chrono::milliseconds(500);

// Set while a connection is refused on the accepting thread.
thread_local bool refusing = false;

// A fixed set of workers. When a connection arrives and none is free, the
// server is told, so that it frees one; when too many already wait, the
// connection is refused on the accepting thread.
class WorkerPool final : public httplib::TaskQueue {
  public:
    WorkerPool(std::size_t workers, std::size_t maxWaiting, std::atomic<bool>& starved,
               std::function<void()> saturated)
        : maxWaiting_(maxWaiting), starved_(starved), saturated_(std::move(saturated)) {
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~WorkerPool() override = default;

    void enqueue(std::function<void()> job) override {
        bool refuse = false;
        bool saturated = false;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.size() >= maxWaiting_) {
                refuse = true;
            } else {
                jobs_.push_back(std::move(job));
                saturated = noteStarved();
            }
        }
        if (refuse) {
            refusing = true;
            job();
            refusing = false;
            return;
        }
        changed_.notify_one();
        if (saturated) saturated_();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

  private:
    // Whether connections wait with no worker free to take them.
    bool noteStarved() {
        const bool starved = jobs_.size() > idle_;
        starved_.store(starved);
        return starved;
    }

    void work() {
        for (;;) {
            std::function<void()> job;
            bool more = false;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                changed_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
                --idle_;
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                more = noteStarved();
            }
            // Connections still wait for a worker: free another.
            if (more) saturated_();
            job();
        }
    }

    const std::size_t maxWaiting_;
    std::atomic<bool>& starved_;
    const std::function<void()> saturated_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    bool stopped_ = false;
};

}  // namespace

// A connection as the library reads and writes it. Every wait for the
// client has a deadline from its phase, and shutdown() by another thread
// ends any wait at once.
class BoundedHttpServer::Connection final : public httplib::Stream {
  public:
    Connection(socket_t socket, BoundedHttpServer& server)
        : socket_(socket), limits_(server.limits_), server_(server) {}

    // Waits for the next request's first byte; false when the client
    // closed, stayed silent too long, or the connection was ended.
    bool waitForRequest() {
        phase_ = Phase::Waiting;
        failure_ = Failure::None;
        headerBytes_ = headerLines_ = lineLength_ = bodyBytes_ = 0;
        bodyLimit_ = SIZE_MAX;
        requestStarted_ = Clock::now();
        if (begin_ < end_) return true;  // sent behind the last one
        return fill(requestStarted_ + limits_.idleTimeout) > 0;
    }

    Failure failure() const { return failure_; }
    Phase phase() const { return phase_; }
    void limitBody(std::size_t bytes) { bodyLimit_ = bytes; }
    void closeAfterAnswer() { closeAfter_ = true; }
    bool closeAfter() const { return closeAfter_; }

    // Since when this connection waits for its client, or 0 when it does not.
    Clock::rep waitingSince() const { return waitingSince_.load(); }

    // From another thread: wakes any wait, and every later one fails.
    void end() {
        ended_.store(true);
        ::shutdown(socket_, SHUT_RDWR);
    }

    // Our own last answer on this connection. Then the rest of what the
    // client sends is read for a moment and dropped, so that closing with
    // it unread does not reset the connection before the client has read
    // the answer.
    void finalAnswer(int status, const char* reason, const std::string& message, bool linger) {
        const std::string body = message + "\n";
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body;
        const auto deadline = Clock::now() + FinalAnswerTime;
        sendAll(text.data(), text.size(), linger ? deadline : Clock::now());
        if (linger) drain(deadline);
    }

    // After an answer that leaves part of the request unread.
    void closeGracefully() {
        if (failure_ == Failure::None) drain(Clock::now() + FinalAnswerTime);
    }

    bool is_readable() const override { return begin_ < end_ || await(POLLIN, readDeadline()); }
    bool is_writable() const override {
        if (refusedWhileReading()) return true;
        return await(POLLOUT, answerDeadline());
    }

    ssize_t read(char* out, size_t size) override {
        if (failure_ != Failure::None) return -1;
        if (begin_ == end_) {
            const ssize_t got = fill(readDeadline());
            if (got <= 0) return got;
        }
        std::size_t n = std::min(size, end_ - begin_);
        const char* from = buffer_ + begin_;
        if (phase_ == Phase::Waiting) {
            phase_ = Phase::Headers;
            headersStarted_ = Clock::now();
        }
        if (phase_ == Phase::Headers) {
            // Up to a line's end at most, so that the headers' end is seen
            // where it is and what follows counts as the body.
            if (const void* newline = std::memchr(from, '\n', n)) {
                n = static_cast<const char*>(newline) - from + 1;
            }
            if (headerBytes_ + n > limits_.maxHeaderBytes) return refuse(Failure::HeadersTooLarge);
            headerBytes_ += n;
            for (std::size_t i = 0; i < n; ++i) {
                if (lineLength_ == 0) lineStart_ = from[i];
                ++lineLength_;
                if (from[i] != '\n') continue;
                // "\r\n" alone after the request line: the headers are over.
                if (headerLines_ > 0 && lineLength_ == 2 && lineStart_ == '\r') {
                    phase_ = Phase::Body;
                    bodyStarted_ = Clock::now();
                } else {
                    ++headerLines_;
                }
                lineLength_ = 0;
            }
            if (headerLines_ > limits_.maxHeaderLines) return refuse(Failure::HeadersTooLarge);
        } else if (phase_ == Phase::Body) {
            if (bodyBytes_ + n > bodyLimit_) return refuse(Failure::BodyTooLarge);
            bodyBytes_ += n;
        }
        std::memcpy(out, from, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* data, size_t size) override {
        // The library's own answer to a request we refuse is dropped: ours
        // follows.
        if (refusedWhileReading()) return static_cast<ssize_t>(size);
        if (failure_ != Failure::None) return -1;
        if (phase_ != Phase::Answer) {
            phase_ = Phase::Answer;
            answerStarted_ = Clock::now();
        }
        if (!sendAll(data, size, answerDeadline())) {
            if (failure_ == Failure::None) failure_ = Failure::Closed;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return socket_; }

  private:
    bool refusedWhileReading() const {
        return failure_ != Failure::None && failure_ != Failure::Closed && phase_ != Phase::Answer;
    }

    ssize_t refuse(Failure why) {
        failure_ = why;
        return -1;
    }

    Clock::time_point readDeadline() const {
        switch (phase_) {
            case Phase::Waiting:
                return requestStarted_ + limits_.idleTimeout;
            case Phase::Headers:
                return headersStarted_ + limits_.headerDeadline;
            case Phase::Body:
                return bodyStarted_ + limits_.bodyDeadline;
            case Phase::Answer:
                break;
        }
        return answerDeadline();
    }
    Clock::time_point answerDeadline() const {
        return (phase_ == Phase::Answer ? answerStarted_ : Clock::now()) + limits_.answerDeadline;
    }

    // Waits for the socket to be ready until the deadline. Meanwhile the
    // connection counts as waiting for its client since its request (or
    // its answer) began: a client that trickles keeps its age.
    bool await(short events, Clock::time_point deadline) const {
        const Clock::time_point since = phase_ == Phase::Answer ? answerStarted_ : requestStarted_;
        waitingSince_.store(since.time_since_epoch().count());
        // A connection that arrived found no worker free: the one waiting
        // longest for its client gives way, this one perhaps.
        server_.freeAWorkerIfStarved();
        bool ready = false;
        while (!ended_.load()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd fd{socket_, events, 0};
            const int got = ::poll(&fd, 1,
                                   static_cast<int>(std::min<std::int64_t>(
                                       left.count() + 1, std::numeric_limits<int>::max())));
            if (got > 0) {
                ready = !ended_.load();
                break;
            }
            if (got < 0 && errno != EINTR) break;
        }
        waitingSince_.store(0);
        return ready;
    }

    // More bytes from the client into the empty buffer: their count, 0 when
    // the client closed, -1 past the deadline or on an error.
    ssize_t fill(Clock::time_point deadline) {
        for (;;) {
            const ssize_t got = ::recv(socket_, buffer_, sizeof buffer_, MSG_DONTWAIT);
            if (got > 0) {
                begin_ = 0;
                end_ = static_cast<std::size_t>(got);
                return got;
            }
            if (got == 0) {
                failure_ = Failure::Closed;
                return 0;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return refuse(Failure::Closed);
            if (!await(POLLIN, deadline)) {
                return refuse(ended_.load() ? Failure::Closed : Failure::TimedOut);
            }
        }
    }

    bool sendAll(const char* data, std::size_t size, Clock::time_point deadline) const {
        while (size > 0) {
            const ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && await(POLLOUT, deadline)) {
                continue;
            }
            return false;
        }
        return true;
    }

    void drain(Clock::time_point deadline) {
        ::shutdown(socket_, SHUT_WR);
        char sink[16384];
        while (await(POLLIN, deadline) && ::recv(socket_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }

    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ip.clear();
        port = 0;
        if (get(socket_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
        if (storage.ss_family != AF_INET) return;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(in->sin_port);
    }

    const socket_t socket_;
    const HttpLimits& limits_;
    BoundedHttpServer& server_;
    std::atomic<bool> ended_{false};
    mutable std::atomic<Clock::rep> waitingSince_{0};

    Phase phase_ = Phase::Waiting;
    Failure failure_ = Failure::None;
    bool closeAfter_ = false;
    Clock::time_point requestStarted_;
    Clock::time_point headersStarted_;
    Clock::time_point bodyStarted_;
    Clock::time_point answerStarted_;
    std::size_t headerBytes_ = 0;
    std::size_t headerLines_ = 0;
    std::size_t lineLength_ = 0;
    char lineStart_ = 0;
    std::size_t bodyBytes_ = 0;
    std::size_t bodyLimit_ = SIZE_MAX;

    char buffer_[16384];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

thread_local BoundedHttpServer::Connection* BoundedHttpServer::current_ = nullptr;

// The open connections, so that one can be ended from another thread: the
// longest waiting to free a worker, or all of them to stop. A connection
// leaves before its socket is closed, under the same lock, so a socket
// number is never shut down after it was reused.
class BoundedHttpServer::Connections {
  public:
    bool add(Connection& connection, const std::atomic<bool>& stopping) {
        std::lock_guard lock(mutex_);
        if (stopping.load()) return false;
        open_.push_back(&connection);
        return true;
    }
    void remove(Connection& connection) {
        std::lock_guard lock(mutex_);
        std::erase(open_, &connection);
    }
    void endAll() {
        std::lock_guard lock(mutex_);
        for (Connection* connection : open_) connection->end();
    }
    void endLongestWaiting() {
        std::lock_guard lock(mutex_);
        Connection* oldest = nullptr;
        Clock::rep oldestSince = 0;
        for (Connection* connection : open_) {
            const Clock::rep since = connection->waitingSince();
            if (since != 0 && (oldest == nullptr || since < oldestSince)) {
                oldest = connection;
                oldestSince = since;
            }
        }
        if (oldest != nullptr) oldest->end();
    }

  private:
    std::mutex mutex_;
    std::vector<Connection*> open_;
};

BoundedHttpServer::BoundedHttpServer(HttpLimits limits)
    : limits_(limits), connections_(std::make_unique<Connections>()) {
    // What the answers' Keep-Alive header tells the client.
    set_keep_alive_max_count(limits_.maxRequestsPerConnection);
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTimeout).count());
    new_task_queue = [this] {
        return new WorkerPool(limits_.workers, limits_.maxWaitingConnections, starved_,
                              [this] { connections_->endLongestWaiting(); });
    };
}

BoundedHttpServer::~BoundedHttpServer() = default;

void BoundedHttpServer::freeAWorkerIfStarved() {
    if (starved_.load()) connections_->endLongestWaiting();
}

void BoundedHttpServer::widenListenBacklog() {
    const socket_t listening = svr_sock_.load();
    // Listening again on a listening socket only changes its backlog.
    if (listening != INVALID_SOCKET) ::listen(listening, limits_.listenBacklog);
}

void BoundedHttpServer::shutdown() {
    stopping_.store(true);
    stop();
    connections_->endAll();
}

void BoundedHttpServer::closeAfterAnswer() {
    if (current_ != nullptr) current_->closeAfterAnswer();
}

bool BoundedHttpServer::admitBody(const httplib::Request& request, httplib::Response& response,
                                  std::size_t maxBytes) {
    const std::string length = request.get_header_value("Content-Length");
    std::size_t bytes = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    const bool readable =
        length.empty() || (error == std::errc() && end == length.data() + length.size());
    // A chunked body has no length to check first: it is counted as it is
    // read, and where none is taken it is refused outright (the library
    // would read it as the next request).
    const bool chunked = request.has_header("Transfer-Encoding");
    if (readable && bytes <= maxBytes && !(chunked && maxBytes == 0)) {
        if (current_ != nullptr) current_->limitBody(maxBytes);
        return true;
    }
    closeAfterAnswer();
    response.status = readable ? 413 : 400;
    response.set_header("Connection", "close");
    const std::string message = !readable       ? "Content-Length is not a number"
                                : maxBytes == 0 ? request.path + " takes no body"
                                                : "the body of " + request.path + " may have " +
                                                      std::to_string(maxBytes) + " bytes at most";
    response.set_content(message + "\n", "text/plain; charset=utf-8");
    return false;
}

bool BoundedHttpServer::process_and_close_socket(socket_t socket) {
    {
        Connection connection(socket, *this);
        if (refusing || !connections_->add(connection, stopping_)) {
            connection.finalAnswer(
                503, "Service Unavailable",
                refusing ? "too many connections at once: try again" : "the server is stopping",
                false);
        } else {
            serve(connection);
            connections_->remove(connection);
        }
    }
    ::close(socket);
    return true;
}

void BoundedHttpServer::serve(Connection& connection) {
    const auto opened = Clock::now();
    for (std::size_t count = 1; !stopping_.load(); ++count) {
        if (!connection.waitForRequest()) return;
        const bool last = count >= limits_.maxRequestsPerConnection ||
                          Clock::now() - opened >= limits_.maxConnectionAge;
        bool closed = false;
        current_ = &connection;
        const bool answered = process_request(connection, last, closed, nullptr);
        current_ = nullptr;
        switch (connection.failure()) {
            case Failure::HeadersTooLarge:
                return connection.finalAnswer(
                    431, "Request Header Fields Too Large",
                    "the request's headers are above " + std::to_string(limits_.maxHeaderBytes) +
                        " bytes or " + std::to_string(limits_.maxHeaderLines) + " lines",
                    true);
            case Failure::BodyTooLarge:
                return connection.finalAnswer(413, "Payload Too Large",
                                              "the request's body is above its limit", true);
            case Failure::TimedOut:
                if (connection.phase() == Phase::Answer) return;
                return connection.finalAnswer(408, "Request Timeout",
                                              "the request did not arrive in time", true);
            case Failure::Closed:
                return;
            case Failure::None:
                break;
        }
        if (connection.closeAfter()) return connection.closeGracefully();
        if (!answered || closed || last) return;
    }
}

}  // namespace preview
