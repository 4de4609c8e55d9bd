#include "server.h"

#include <httplib.h>
#include <pipeline/errors.h>
#include <pipeline/files/whole_file.h>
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
// A page's state is a few kilobytes; nothing larger is read.
constexpr std::size_t MaxRequestBytes = 1 << 20;
// A browser keeps idle connections open; each holds a thread meanwhile.
constexpr std::size_t Threads = 16;
constexpr std::size_t MaxPageIdLength = 64;

// Statuses the page and the tests read.
constexpr int StatusDropped = 204;      // a newer request of the page took its place
constexpr int StatusBadRequest = 400;   // malformed parameters or state
constexpr int StatusForbidden = 403;    // no token, or another one
constexpr int StatusNotFound = 404;     // not a route of ours
constexpr int StatusConflict = 409;     // no save file was named
constexpr int StatusMisdirected = 421;  // a Host that is not our address
constexpr int StatusTooLarge = 422;     // an output above the limit, or one the module refuses

const std::string PageSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void fail(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(message + "\n", "text/plain; charset=utf-8");
}

// A whole number in [min, max] from a query parameter, or none.
std::optional<std::int64_t> integerParam(const httplib::Request& request, const char* name,
                                         std::int64_t min, std::int64_t max) {
    if (!request.has_param(name)) return std::nullopt;
    const std::string text = request.get_param_value(name);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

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
    mutable std::mutex saveMutex;           // one save at a time: they share a temporary name
    std::atomic<std::uint64_t> renders{0};  // finished, full and draft
    httplib::Server http;
    int port = 0;
};

bool Server::State::admit(const httplib::Request& request, httplib::Response& response) const {
    const std::string hostHeader = request.get_header_value("Host");
    if (!isOwnHost(hostHeader, port)) {
        fail(response, StatusMisdirected,
             "Host \"" + hostHeader +
                 "\" is not this server; open http://127.0.0.1:" + std::to_string(port) + "/");
        return false;
    }
    if (request.path.starts_with("/api/") &&
        !tokenMatches(request.get_header_value(TokenHeader), token)) {
        fail(response, StatusForbidden,
             "missing or wrong token: open the address quiltra preview printed");
        return false;
    }
    return true;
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
    if (!turn) {
        response.status = StatusDropped;
        response.set_header("X-Quiltra-Dropped", "a newer request took its place");
        return;
    }
    if (settings.renderDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.renderDelayMs));
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        const RenderedFrame rendered =
            renderer.render(state, *frame, draft ? static_cast<int>(*draft) : FullFrame);
        ++renders;
        const auto& result = rendered.result;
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
        response.set_content(rgbaBytes(result.image), "application/octet-stream");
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
    http.new_task_queue = [] { return new httplib::ThreadPool(Threads); };
}

Server::Server(const PreviewSettings& settings, const refhost::Host& host, LayerFrames& layers,
               std::string token)
    : state_(std::make_unique<State>(settings, host, layers, std::move(token))) {
    state_->route();
}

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
    return state_->port;
}

void Server::serve() { state_->http.listen_after_bind(); }

void Server::stop() { state_->http.stop(); }

std::string Server::address() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token;
}

}  // namespace preview
