// A running `quiltra preview` for the process tests, and a client that
// speaks to it as its page does.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_quiltra.h"
#include "test_files.h"

#ifndef QUILTRA_EXE
#error "QUILTRA_EXE must name the quiltra executable"
#endif

namespace preview::test {

using pipeline::test::ScratchDir;

// A layer whose every pixel differs, with alpha, so any change shows.
inline std::string writeLayer(const ScratchDir& dir, int width, int height) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                     static_cast<std::uint8_t>(y * 255 / height),
                                     static_cast<std::uint8_t>((x ^ y) * 8),
                                     static_cast<std::uint8_t>(x < width / 4 ? 128 : 255)});
        }
    }
    const std::string file = dir.file("layer.png");
    EXPECT_TRUE(pipeline::test::writeSamples(file, width, height, 4, rgba, OIIO::TypeDesc::UINT8));
    return file;
}

// One running `quiltra preview` and a client that speaks to it as its page.
class Preview {
  public:
    Preview(const ScratchDir& dir, const std::string& input, std::vector<std::string> extra = {})
        : dir_(dir) {
        // The saved project renders into the scratch folder too.
        std::vector<std::string> args = {"preview", input, dir.file("out_####.png"), "--save",
                                         dir.file("saved.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        child_.emplace(QUILTRA_EXE, args, dir);
        // The address is the first line it prints; it prints it once listening.
        const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n)");
        std::smatch match;
        std::string out;
        while (!std::regex_search(out = child_->outputSoFar(), match, address)) {
            if (child_->exited()) {
                ADD_FAILURE() << "quiltra preview ended: " << child_->errorsSoFar();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        port_ = std::stoi(match[1]);
        token_ = match[2];
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    cli::test::Child& child() { return *child_; }

    // A request with our Host and our token unless told otherwise.
    httplib::Result send(const std::string& method, const std::string& path,
                         const std::string& body = "", httplib::Headers headers = {},
                         bool withToken = true) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60);
        if (withToken) headers.emplace("X-Quiltra-Token", token_);
        if (method == "GET") return client.Get(path, headers);
        return client.Post(path, headers, body, "application/json");
    }

    nlohmann::json status() const {
        const auto result = send("GET", "/api/status");
        return result ? nlohmann::json::parse(result->body) : nlohmann::json();
    }

    // Until the status satisfies a condition; a server that never gets
    // there hangs the test, and its time limit reports it.
    template <typename Condition>
    void until(Condition condition) const {
        while (!condition(status())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

  private:
    const ScratchDir& dir_;
    std::optional<cli::test::Child> child_;
    int port_ = 0;
    std::string token_;
};

}  // namespace preview::test
