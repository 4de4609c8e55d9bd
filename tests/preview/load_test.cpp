// The built `quiltra preview` under load, as a hostile local user or a
// stuck client would put it: idle and slow connections, header floods,
// frames nobody reads, and Ctrl-C during a slow frame. Each case times a
// normal page request meanwhile and reads the server's peak memory; the
// bounds are generous enough for a loaded two-core machine and still far
// below what the load would cost without its limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include "preview_process.h"

namespace preview {
namespace {

using Clock = std::chrono::steady_clock;
using pipeline::test::ScratchDir;
using test::Preview;

constexpr auto PageBound = std::chrono::seconds(2);  // a normal request, under load

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident memory of a process so far, in MB.
double peakMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

// The page's session as it asks for it, and how long the answer took; a
// server that does not answer within 10 s counts as 10 s.
double timedPageRequest(const Preview& preview) {
    httplib::Client client("127.0.0.1", preview.port());
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    const auto start = Clock::now();
    const auto result = client.Get("/api/session", {{"X-Quiltra-Token", preview.token()}});
    const double seconds = secondsSince(start);
    EXPECT_TRUE(result && result->status == 200) << "the page's request was not answered";
    return result && result->status == 200 ? seconds : 10.0;
}

// A raw TCP connection to the server, closed with the object.
class Connection {
  public:
    explicit Connection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Connection() { ::close(socket_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // False once the server has closed its end (or reset it).
    bool send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // What arrives until the server closes, up to `limit` bytes or the timeout.
    std::string receive(std::chrono::milliseconds timeout, std::size_t limit = 1 << 16) const {
        std::string got;
        const auto deadline = Clock::now() + timeout;
        while (got.size() < limit && Clock::now() < deadline) {
            pollfd ready{socket_, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closedByServer_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Waits up to the timeout for the server to close; true if it did.
    bool closedWithin(std::chrono::milliseconds timeout) const {
        receive(timeout, SIZE_MAX);
        return closedByServer_;
    }

  private:
    int socket_;
    bool connected_ = false;
    mutable bool closedByServer_ = false;
};

std::string requestHead(const Preview& preview, const std::string& method,
                        const std::string& path) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(preview.port()) +
           "\r\nX-Quiltra-Token: " + preview.token() + "\r\n";
}

int statusOf(const std::string& response) {
    if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
    return std::stoi(response.substr(9, 3));
}

class PreviewUnderLoad : public ::testing::Test {
  protected:
    ScratchDir dir_;
    const std::string input_ = test::writeLayer(dir_, 64, 48);
};

TEST_F(PreviewUnderLoad, IdleAndSlowConnectionsDoNotHoldUpThePage) {
    Preview preview(dir_, input_);
    struct Case {
        const char* what;
        int connections;
        std::string sent;  // by each, and then nothing
    };
    const std::vector<Case> cases = {
        {"64 idle connections", 64, ""},
        {"300 idle connections", 300, ""},
        {"32 requests whose headers never end", 32, requestHead(preview, "GET", "/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<Connection>> held;
        for (int i = 0; i < c.connections; ++i) {
            held.push_back(std::make_unique<Connection>(preview.port()));
            ASSERT_TRUE(held.back()->connected());
            if (!c.sent.empty()) held.back()->send(c.sent);
        }
        // Long enough for the server to have taken every connection up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 3; ++i) {
            const double seconds = timedPageRequest(preview);
            EXPECT_LT(seconds, std::chrono::duration<double>(PageBound).count());
            std::cout << c.what << ": the page's request took " << seconds << " s\n";
        }
    }
    EXPECT_FALSE(preview.child().exited());
}

TEST_F(PreviewUnderLoad, AConnectionIsClosedWhenItsHeadersTakeTooLongOrItIdles) {
    Preview preview(dir_, input_);
    {
        // A header line every 50 ms: each read is quick, the whole never ends.
        Connection trickle(preview.port());
        ASSERT_TRUE(trickle.send(requestHead(preview, "GET", "/api/session")));
        const auto start = Clock::now();
        bool open = true;
        for (int i = 0; open && secondsSince(start) < 20; ++i) {
            open = trickle.send("X-Slow-" + std::to_string(i) + ": 1\r\n") &&
                   !trickle.closedWithin(std::chrono::milliseconds(50));
        }
        const double seconds = secondsSince(start);
        std::cout << "trickled headers: closed after " << seconds << " s\n";
        EXPECT_LT(seconds, 12.0) << "a request's headers have no deadline";
    }
    {
        // Kept alive after an answer, then silent.
        Connection idle(preview.port());
        ASSERT_TRUE(idle.send(requestHead(preview, "GET", "/api/status") + "\r\n"));
        const auto start = Clock::now();
        EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(20)));
        EXPECT_LT(secondsSince(start), 12.0) << "an idle connection is kept open";
    }
    {
        // Many requests on one connection: it is closed after a bounded count.
        Connection busy(preview.port());
        int answered = 0;
        for (int i = 0; i < 300 && busy.send(requestHead(preview, "GET", "/api/status") + "\r\n");
             ++i) {
            const std::string answer = busy.receive(std::chrono::seconds(5), 1);
            if (answer.empty()) break;
            ++answered;
            busy.receive(std::chrono::milliseconds(20));  // the rest of it
        }
        EXPECT_GT(answered, 0);
        EXPECT_LT(answered, 300) << "keep-alive has no bound on its requests";
    }
    EXPECT_LT(timedPageRequest(preview), std::chrono::duration<double>(PageBound).count());
}

TEST_F(PreviewUnderLoad, HeaderFloodsAreRefusedWith431BeforeTheyTakeMemory) {
    Preview preview(dir_, input_);
    timedPageRequest(preview);
    const double idleMb = peakMb(preview.child().pid());
    struct Case {
        const char* what;
        int senders;        // at once
        std::size_t count;  // headers each
        std::size_t valueBytes;
    };
    const std::vector<Case> cases = {
        {"4 000 000 short headers", 1, 4'000'000, 1},
        {"4 000 000 short headers, four requests at once", 4, 4'000'000, 1},
        {"2000 headers of 4000 bytes", 1, 2000, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string block;
        const std::string value(c.valueBytes, 'v');
        for (std::size_t i = 0; i < 100'000; ++i) block += "a: " + value + "\r\n";
        std::vector<std::future<std::string>> answers;
        for (int s = 0; s < c.senders; ++s) {
            answers.push_back(std::async(std::launch::async, [&] {
                Connection connection(preview.port());
                // The answer is read while the headers are still being sent:
                // the server may close before taking them all.
                auto answer = std::async(std::launch::async, [&] {
                    return connection.receive(std::chrono::seconds(60));
                });
                bool open = connection.send(requestHead(preview, "GET", "/api/session"));
                for (std::size_t sent = 0; open && sent < c.count; sent += 100'000) {
                    open = connection.send(std::string_view(block).substr(
                        0, std::min<std::size_t>(c.count - sent, 100'000) * (value.size() + 5)));
                }
                if (open) connection.send("\r\n");
                return answer.get();
            }));
        }
        const double seconds = timedPageRequest(preview);
        for (auto& answer : answers) {
            const std::string response = answer.get();
            EXPECT_EQ(statusOf(response), 431) << response.substr(0, 200);
            EXPECT_NE(response.find("Connection: close"), std::string::npos);
        }
        const double peak = peakMb(preview.child().pid());
        std::cout << c.what << ": peak " << peak << " MB (idle " << idleMb
                  << " MB), the page's request " << seconds << " s\n";
        EXPECT_LT(peak - idleMb, 100.0);
        EXPECT_LT(seconds, std::chrono::duration<double>(PageBound).count());
    }
    EXPECT_LT(timedPageRequest(preview), std::chrono::duration<double>(PageBound).count());
}

TEST_F(PreviewUnderLoad, EachEndpointTakesABodyOfItsSizeOnly) {
    Preview preview(dir_, input_);
    constexpr std::size_t Cap = 1 << 20;  // a page's state
    // How the body travels.
    enum class Body {
        Sent,                      // whole, after its Content-Length
        Withheld,                  // announced by its Content-Length, never sent: refused unread
        Chunked,                   // counted as it arrives
        ChunkedUnderAShortLength,  // chunked, with a Content-Length of 10 beside it
    };
    struct Case {
        const char* what;
        std::string method, path;
        std::size_t bytes;
        Body body;
        int status;
        std::string length = {};  // a Content-Length other than the body's
    };
    const std::string render = "/api/render?page=p&number=1&frame=0";
    const std::vector<Case> cases = {
        {"a body on a request that takes none", "GET", "/api/session", 500'000, Body::Sent, 413},
        {"a body on the page", "GET", "/", 500'000, Body::Sent, 413},
        {"a page state above 1 MB", "POST", render, 2'000'000, Body::Sent, 413},
        {"a page state of 1 MiB exactly", "POST", "/api/command", Cap, Body::Sent, 200},
        {"a page state a byte above 1 MiB", "POST", "/api/command", Cap + 1, Body::Sent, 413},
        {"a page state above 1 MiB, never sent", "POST", render, Cap + 1, Body::Withheld, 413},
        {"a body never sent where none is taken", "GET", "/api/status", 1, Body::Withheld, 413},
        {"a chunked page state above 1 MiB", "POST", "/api/command", Cap + 65536, Body::Chunked,
         413},
        {"a chunked page state above 1 MiB claiming 10 bytes", "POST", "/api/command", Cap + 65536,
         Body::ChunkedUnderAShortLength, 413},
        {"a Content-Length beyond 64 bits", "POST", render, 0, Body::Withheld, 400,
         "18446744073709551617"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection(preview.port());
        auto answer = std::async(std::launch::async,
                                 [&] { return connection.receive(std::chrono::seconds(20)); });
        // A page state that parses: the rest is white space.
        std::string body(c.bytes, ' ');
        body.replace(0, std::min<std::size_t>(2, c.bytes), "{}", 0,
                     std::min<std::size_t>(2, c.bytes));
        std::string head = requestHead(preview, c.method, c.path) + "Connection: close\r\n";
        if (c.body == Body::Chunked || c.body == Body::ChunkedUnderAShortLength) {
            if (c.body == Body::ChunkedUnderAShortLength) head += "Content-Length: 10\r\n";
            connection.send(head + "Transfer-Encoding: chunked\r\n\r\n");
            constexpr std::size_t Piece = 65536;
            bool open = true;
            for (std::size_t at = 0; open && at < body.size(); at += Piece) {
                const std::size_t n = std::min(Piece, body.size() - at);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                open = connection.send(size + body.substr(at, n) + "\r\n");
            }
            if (open) connection.send("0\r\n\r\n");
        } else {
            connection.send(head + "Content-Length: " +
                            (c.length.empty() ? std::to_string(c.bytes) : c.length) + "\r\n\r\n");
            if (c.body == Body::Sent) connection.send(body);
        }
        const std::string response = answer.get();
        EXPECT_EQ(statusOf(response), c.status) << response.substr(0, 200);
    }
    EXPECT_LT(timedPageRequest(preview), std::chrono::duration<double>(PageBound).count());
}

TEST_F(PreviewUnderLoad, FramesNobodyReadsHoldAFewFramesOfMemoryAtMost) {
    Preview preview(dir_, input_);
    timedPageRequest(preview);
    const double idleMb = peakMb(preview.child().pid());
    // 8192 x 8184, just under the preview's limit on a frame: 268 MB each.
    const std::string big = R"({"controls": {"output-width": 12800, "output-height": 17050}})";
    const auto bigRequest = [&](int page) {
        return requestHead(preview, "POST",
                           "/api/render?page=p" + std::to_string(page) + "&number=1&frame=0") +
               "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
    };
    // Each reads its answer's status and headers, then nothing more.
    std::vector<std::unique_ptr<Connection>> readers;
    std::vector<std::future<int>> statuses;
    for (int page = 0; page < 16; ++page) {
        readers.push_back(std::make_unique<Connection>(preview.port()));
        ASSERT_TRUE(readers.back()->send(bigRequest(page)));
        statuses.push_back(std::async(std::launch::async, [&reader = *readers.back()] {
            return statusOf(reader.receive(std::chrono::seconds(100), 1));
        }));
    }
    int sent = 0;
    for (auto& status : statuses) {
        const int code = status.get();
        EXPECT_TRUE(code == 200 || code == 503) << code;
        sent += code == 200;
    }
    EXPECT_GT(sent, 0);
    // While they hold theirs, one more is refused with a reason.
    {
        httplib::Client client("127.0.0.1", preview.port());
        client.set_read_timeout(60);
        const auto refused =
            client.Post("/api/render?page=extra&number=1&frame=0",
                        {{"X-Quiltra-Token", preview.token()}}, big, "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(std::count(refused->body.begin(), refused->body.end(), '\n'), 1)
            << refused->body.substr(0, 200);
    }
    const double seconds = timedPageRequest(preview);
    const double peak = peakMb(preview.child().pid());
    std::cout << "16 unread frames: " << sent << " sent, peak " << peak << " MB (idle " << idleMb
              << " MB), the page's request " << seconds << " s\n";
    EXPECT_LT(peak - idleMb, 1024.0);
    EXPECT_LT(seconds, std::chrono::duration<double>(PageBound).count());

    // Once they are gone, a big frame is sent again.
    readers.clear();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        const auto frame = preview.send(
            "POST", "/api/render?page=after&number=" + std::to_string(attempt + 1) + "&frame=0",
            big);
        served = frame && frame->status == 200;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served);
}

// A frame that takes tens of seconds: 1-pixel tiles on a long blurred path.
const std::string SlowFrame =
    R"({"shutter-angle": 360, "controls": {"tile-width": 1, "tile-height": 1,
        "tile-center": [{"frame": 0, "value": [0, 0]}, {"frame": 1, "value": [20000, 20000]}]}})";

TEST_F(PreviewUnderLoad, CtrlCOrSigtermDuringASlowFrameStopsAtOnce) {
    const std::string input = test::writeLayer(dir_, 320, 240);
    struct Case {
        const char* what;
        std::vector<int> signals;  // 200 ms apart
        int exitCode;              // 128 + the first signal, as shells report it
    };
    for (const auto& c : std::vector<Case>{{"Ctrl-C", {SIGINT}, 130},
                                           {"Ctrl-C twice", {SIGINT, SIGINT}, 130},
                                           {"SIGTERM", {SIGTERM}, 143}}) {
        SCOPED_TRACE(c.what);
        Preview preview(dir_, input);
        auto slow = std::async(std::launch::async, [&] {
            return preview.send("POST", "/api/render?page=p&number=1&frame=0", SlowFrame);
        });
        preview.until([](const auto& s) { return s["rendering"] == true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            preview.child().signal(c.signals[i]);
        }
        const auto end = preview.child().wait(std::chrono::seconds(20));
        const double seconds = secondsSince(start);
        std::cout << c.what << " during a slow frame: exited after " << seconds << " s\n";
        EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
        EXPECT_LT(seconds, 2.0);
        slow.get();
    }
}

TEST_F(PreviewUnderLoad, ASlowFrameGivesWayToANewerRequestOfItsPage) {
    Preview preview(dir_, test::writeLayer(dir_, 320, 240));
    auto slow = std::async(std::launch::async, [&] {
        return preview.send("POST", "/api/render?page=p&number=1&frame=0", SlowFrame);
    });
    preview.until([](const auto& s) { return s["rendering"] == true; });
    // Nothing but a render waits for the render slot.
    EXPECT_LT(timedPageRequest(preview), std::chrono::duration<double>(PageBound).count());

    const auto start = Clock::now();
    const auto newer = preview.send("POST", "/api/render?page=p&number=2&frame=0", "{}");
    const double seconds = secondsSince(start);
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->status, 200);
    const auto dropped = slow.get();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->status, 204);
    std::cout << "a newer request during a slow frame: answered after " << seconds << " s\n";
    EXPECT_LT(seconds, std::chrono::duration<double>(PageBound).count());
}

}  // namespace
}  // namespace preview
