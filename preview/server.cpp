#include "server.h"

#include <httplib.h>
#include <pipeline/errors.h>
#include <pipeline/files/whole_file.h>
#include <pipeline/interrupt.h>
#include <pipeline/settings/project_file.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bounded_http.h"
#include "frame_budget.h"
#include "frame_bytes.h"
#include "frame_renderer.h"
#include "page_files.h"
#include "page_state.h"
#include "render_gate.h"
#include "request_guard.h"
#include "session_info.h"

namespace preview {
namespace {

namespace fs = std::filesystem;

constexpr const char* TokenHeader = "X-Quiltra-Token";
// A page's state is a few kilobytes; nothing larger is read, and the
// requests that take no state take no body.
constexpr std::size_t MaxRequestBytes = 1 << 20;
constexpr std::size_t MaxPageIdLength = 64;
// Frames rendered and not yet sent, across all clients: two of the largest.
constexpr std::uint64_t MaxUnsentFrameBytes = 2 * MaxOutputPixels * 4;
// A frame is converted for the page one piece at a time as it is sent.
constexpr std::size_t FramePieceBytes = 1 << 20;

// Statuses the page and the tests read.
constexpr int StatusDropped = 204;      // a newer request of the page took its place
constexpr int StatusBadRequest = 400;   // malformed parameters or state
constexpr int StatusForbidden = 403;    // no token, or another one
constexpr int StatusNotFound = 404;     // not a route of ours
constexpr int StatusConflict = 409;     // no save file was named
constexpr int StatusMisdirected = 421;  // a Host that is not our address
constexpr int StatusTooLarge = 422;     // an output above the limit, or one the module refuses
constexpr int StatusUnavailable = 503;  // too many frames unsent, or the server is stopping

// With default-src at 'none', a kind of resource that is not listed is blocked, so a page that
// starts to load fonts, say, needs an entry for them. Inline scripts and styles are blocked too,
// as only 'self' is listed for them; blob: lets the page show images its script builds from bytes.
const std::string PageSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Replaces any body set before. The message comes without its line end, which is added here.
void fail(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(message + "\n", "text/plain; charset=utf-8");
}

void dropped(httplib::Response& response) {
    response.status = StatusDropped;
    response.set_header("X-Quiltra-Dropped", "a newer request took its place");
}

// A whole number in [min, max] from a query parameter, or none.
std::optional<std::int64_t> integerParam(const httplib::Request& request, const char* name,
                                         std::int64_t min, std::int64_t max) {
    if (!request.has_param(name)) return std::nullopt;
    const std::string text = request.get_param_value(name);
    std::int64_t value = 0;
    // from_chars takes no leading space or plus sign and stops at the first character that does
    // not fit, so the end is compared too: "12x" parses as 12 but is refused. Empty text and
    // numbers beyond 64 bits come back as errors.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// The paths that take a page's state in their body.
bool takesState(const httplib::Request& request) {
    return request.method == "POST" &&
           (request.path == "/api/render" || request.path == "/api/save" ||
            request.path == "/api/project" || request.path == "/api/command");
}

// Thrown from inside a render that the frames waiting to be sent leave no
// room for.
class NoRoomForFrame : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A render's answers to the module's abort checks: it stops once the
// server stops, or its turn is cancelled by a newer request of its page.
class RenderClient : public refhost::ProgressClient {
  public:
    RenderClient(const RenderGate::Turn& turn, const std::atomic<bool>& stopping)
        : turn_(turn), stopping_(stopping) {}
    bool shouldAbort() override {
        return turn_.cancelled() || stopping_.load(std::memory_order_relaxed) ||
               pipeline::interruptRequested();
    }

  private:
    const RenderGate::Turn& turn_;
    const std::atomic<bool>& stopping_;
};

// A frame on its way to the page, with its share of the budget.
struct UnsentFrame {
    refhost::Image image;
    FrameBudget::Share share;
    std::string piece;
};

}  // namespace

struct Server::State {
    State(const PreviewSettings& settings, const refhost::Host& host, LayerFrames& layers,
          std::string token)
        : settings(settings),
          host(host),
          token(std::move(token)),
          session(describeSession(settings, host, layers.at(settings.render.frames.first))),
          renderer(host, layers) {}

    void route();
    bool admit(const httplib::Request& request, httplib::Response& response) const;
    void render(const httplib::Request& request, httplib::Response& response);
    void save(const httplib::Request& request, httplib::Response& response) const;

    const PreviewSettings& settings;
    const refhost::Host& host;
    const std::string token;
    const std::string session;
    FrameRenderer renderer;
    RenderGate gate;
    FrameBudget unsent{MaxUnsentFrameBytes};
    std::atomic<bool> stopping{false};
    mutable std::mutex saveMutex;           // one save at a time: they share a temporary name
    std::atomic<std::uint64_t> renders{0};  // finished, full and draft
    BoundedHttpServer http;
    // Written by bind() before serve() takes requests and only read after that, so a plain int is
    // enough. It is 0 until then.
    int port = 0;
};

bool Server::State::admit(const httplib::Request& request, httplib::Response& response) const {
    const std::string hostHeader = request.get_header_value("Host");
    if (!isOwnHost(hostHeader, port)) {
        fail(response, StatusMisdirected,
             "Host \"" + hostHeader +
                 "\" is not this server; open http://127.0.0.1:" + std::to_string(port) + "/");
        BoundedHttpServer::closeAfterAnswer();
        return false;
    }
    if (request.path.starts_with("/api/") &&
        !tokenMatches(request.get_header_value(TokenHeader), token)) {
        fail(response, StatusForbidden,
             "missing or wrong token: open the address quiltra preview printed");
        BoundedHttpServer::closeAfterAnswer();
        return false;
    }
    return BoundedHttpServer::admitBody(request, response,
                                        takesState(request) ? MaxRequestBytes : 0);
}

void Server::State::render(const httplib::Request& request, httplib::Response& response) {
    const std::string page = request.get_param_value("page");
    const auto number = integerParam(request, "number", 1, INT64_MAX);
    const auto frame = integerParam(request, "frame", 0, INT64_MAX);
    const auto draft = integerParam(request, "draft", 1, 8);
    if (page.empty() || page.size() > MaxPageIdLength || !number || !frame ||
        (request.has_param("draft") && !(draft && isDraftDivisor(static_cast<int>(*draft))))) {
        return fail(response, StatusBadRequest,
                    "expected page, number and frame, and a draft of 1, 2, 4 or 8 if any");
    }
    pipeline::RenderSettings state;
    try {
        state = settingsFromPage(request.body, settings.render);
    } catch (const pipeline::UsageError& error) {
        return fail(response, StatusBadRequest, error.what());
    }

    std::optional<RenderGate::Turn> turn = gate.wait(page, static_cast<std::uint64_t>(*number));
    if (!turn) return dropped(response);
    RenderClient client(*turn, stopping);
    // Held in steps, so that a stop does not wait for it; it stands for a
    // render within its grace, which a newer request does not stop.
    const auto heldUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.renderDelayMs);
    while (std::chrono::steady_clock::now() < heldUntil && !turn->stopped() && !stopping.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    turn->renderStarts();
    const auto started = std::chrono::steady_clock::now();
    std::optional<FrameBudget::Share> share;
    try {
        RenderedFrame rendered = renderer.render(
            state, *frame, draft ? static_cast<int>(*draft) : FullFrame, &client,
            [&](std::uint64_t pixels) {
                std::optional<FrameBudget::Share> taken = unsent.take(pixels * 4);
                if (!taken) {
                    throw NoRoomForFrame(
                        "busy: the frames already rendered have not been read yet; try again");
                }
                share.emplace(std::move(*taken));
            });
        ++renders;
        auto& result = rendered.result;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        response.set_header("X-Quiltra-Size", std::to_string(result.image.width()) + "," +
                                                  std::to_string(result.image.height()));
        response.set_header("X-Quiltra-Origin",
                            std::to_string(result.originX) + "," + std::to_string(result.originY));
        response.set_header("X-Quiltra-Layer", std::to_string(rendered.layerWidth) + "," +
                                                   std::to_string(rendered.layerHeight));
        response.set_header("X-Quiltra-Render-Ms", std::to_string(elapsed.count() / 1000.0));
        response.set_header("Cache-Control", "no-store");
        const std::size_t bytes =
            static_cast<std::size_t>(result.image.width()) * result.image.height() * 4;
        // The frame and its share go with the answer, sent or not.
        auto unsentFrame = std::make_shared<UnsentFrame>(
            UnsentFrame{std::move(result.image), std::move(*share), {}});
        response.set_content_provider(
            bytes, "application/octet-stream",
            [unsentFrame](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::string& piece = unsentFrame->piece;
                piece.resize(std::min(length, FramePieceBytes));
                rgbaBytes(unsentFrame->image, offset, piece);
                return sink.write(piece.data(), piece.size());
            });
    } catch (const NoRoomForFrame& error) {
        fail(response, StatusUnavailable, error.what());
    } catch (const refhost::Cancelled&) {
        if (stopping.load() || pipeline::interruptRequested()) {
            fail(response, StatusUnavailable, "the server is stopping");
        } else {
            dropped(response);
        }
    } catch (const OutputTooLarge& error) {
        fail(response, StatusTooLarge, error.what());
    } catch (const pipeline::RunError& error) {
        fail(response, StatusTooLarge, error.what());
    } catch (const refhost::Error& error) {
        fail(response, StatusTooLarge, error.what());
    }
}

void Server::State::save(const httplib::Request& request, httplib::Response& response) const {
    if (settings.saveFile.empty()) {
        return fail(response, StatusConflict,
                    "started without --save FILE: the page downloads the project instead");
    }
    try {
        const pipeline::RenderSettings state = settingsFromPage(request.body, settings.render);
        const fs::path file = settings.saveFile;
        std::lock_guard lock(saveMutex);
        pipeline::writeWholeFile(
            file, pipeline::formatProject(projectOf(state, true, fs::absolute(file).parent_path())),
            "the project");
        response.set_content(nlohmann::json{{"saved", settings.saveFile}}.dump(),
                             "application/json");
    } catch (const pipeline::UsageError& error) {
        fail(response, StatusBadRequest, error.what());
    }
}

void Server::State::route() {
    for (const PageFile& file : pageFiles()) {
        http.Get(std::string(file.path), [&file](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", PageSecurityPolicy);
            res.set_header("Cache-Control", "no-store");
            res.set_content(std::string(file.body), std::string(file.contentType));
        });
    }
    http.Get("/api/session", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(session, "application/json");
    });
    http.Post("/api/render",
              [this](const httplib::Request& req, httplib::Response& res) { render(req, res); });
    // Where the renders stand: tests wait on it instead of guessing with timers.
    http.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(nlohmann::json{{"rendering", gate.busy()},
                                       {"waiting", gate.waiting()},
                                       {"renders", renders.load()}}
                            .dump(),
                        "application/json");
    });
    http.Post("/api/save",
              [this](const httplib::Request& req, httplib::Response& res) { save(req, res); });
    // The project with absolute file names, for the page to download.
    http.Post("/api/project", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            const pipeline::RenderSettings state = settingsFromPage(req.body, settings.render);
            res.set_content(pipeline::formatProject(projectOf(state, true)), "application/json");
        } catch (const pipeline::UsageError& error) {
            fail(res, StatusBadRequest, error.what());
        }
    });
    http.Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            res.set_content(renderCommand(settingsFromPage(req.body, settings.render)) + "\n",
                            "text/plain; charset=utf-8");
        } catch (const pipeline::UsageError& error) {
            fail(res, StatusBadRequest, error.what());
        }
    });

    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                               : httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && res.status == StatusNotFound) {
            fail(res, StatusNotFound, "not found: this server has its page and its API only");
        }
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string message = "internal error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                message += std::string(": ") + e.what();
            } catch (...) {
            }
            fail(res, 500, message);
        });
    // Without the library's SO_REUSEPORT, so that no other program can listen
    // on our port beside us; SO_REUSEADDR lets a restart take it at once.
    http.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_payload_max_length(MaxRequestBytes);
}

Server::Server(const PreviewSettings& settings, const refhost::Host& host, LayerFrames& layers,
               std::string token)
    : state_(std::make_unique<State>(settings, host, layers, std::move(token))) {
    state_->route();
}

// Defined here, where State is complete: the header only declares it, and unique_ptr cannot delete
// an incomplete type.
Server::~Server() = default;

int Server::bind(int port) {
    const bool bound = port == 0 ? (state_->port = state_->http.bind_to_any_port("127.0.0.1")) > 0
                                 : state_->http.bind_to_port("127.0.0.1", port);
    if (!bound) {
        throw pipeline::RunError("cannot listen on 127.0.0.1" +
                                 (port == 0 ? std::string() : " port " + std::to_string(port)) +
                                 ": " + std::strerror(errno));
    }
    if (port != 0) state_->port = port;
    state_->http.widenListenBacklog();
    return state_->port;
}

// Blocks the calling thread. bind() must have succeeded first, as this listens on the socket it
// opened.
void Server::serve() { state_->http.listen_after_bind(); }

void Server::stop() {
    state_->stopping.store(true);
    state_->gate.stop();
    state_->http.shutdown();
}

std::string Server::address() const {
    // The token goes in without URL encoding, so it may hold only characters that a query takes as
    // they are.
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token;
}

}  // namespace preview
