// The built `quiltra preview` as a browser meets it: what it serves, what it
// refuses and with which status, that it stays up, and that a request
// overtaken by a newer one of its page is dropped, not queued.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pipeline/files/image_read.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "preview_process.h"

namespace preview {
namespace {

using pipeline::test::ScratchDir;
using test::Preview;
using test::writeLayer;

// A smooth layer: where a tile lies shows in its colour even at half size.
std::string writeSmoothLayer(const ScratchDir& dir, int width, int height) {
    // Builds rows top-down, four bytes a pixel: red grows with x, green with y, blue and alpha
    // stay fixed. Both sides must be at least 2, or the division by width - 1 or height - 1 is by
    // zero. At width 40, column 1 gets red 255 / 39 = 6 and column 39 gets 255.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 255 / (width - 1)),
                                     static_cast<std::uint8_t>(y * 255 / (height - 1)), 128, 255});
        }
    }
    // The name is fixed, so a second call in the same directory replaces the first layer unless
    // that was renamed in between.
    const std::string file = dir.file("smooth.png");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_TRUE(pipeline::test::writeSamples(file, width, height, 4, rgba, OIIO::TypeDesc::UINT8));
    return file;
}

// The number orders the requests of one page. One that is not above the newest already seen is
// answered with 204 and no frame, so a test has to count upwards for each server it starts.
// Whatever goes in extra must bring its own leading "&".
std::string renderPath(int number, int frame = 0, const std::string& extra = "") {
    return "/api/render?page=test&number=" + std::to_string(number) +
           "&frame=" + std::to_string(frame) + extra;
}

// The frame `quiltra render` writes for the same state, as the RGBA rows
// the server sends.
std::string renderedByQuiltra(const ScratchDir& dir, const std::string& input,
                              std::vector<std::string> options) {
    // Each call overwrites the same reference file, so the pixels are read back before returning
    // and no caller depends on the file afterwards.
    const std::string output = dir.file("reference.png");
    std::vector<std::string> args = {"render", input, output, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = cli::test::runQuiltra(QUILTRA_EXE, args, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const pipeline::ArgbPixels argb = pipeline::readImage(output, 1u << 30).pixels;
    std::string rgba(argb.argb.size(), '\0');
    // Moves alpha from the front of each pixel to its end: the bytes 255, 10, 20, 30 become 10,
    // 20, 30, 255. The result can then be compared with a response body byte for byte.
    for (std::size_t i = 0; i < argb.argb.size(); i += 4) {
        rgba[i] = static_cast<char>(argb.argb[i + 1]);
        rgba[i + 1] = static_cast<char>(argb.argb[i + 2]);
        rgba[i + 2] = static_cast<char>(argb.argb[i + 3]);
        rgba[i + 3] = static_cast<char>(argb.argb[i]);
    }
    return rgba;
}

// Tells whether a TCP connection to the address and port is accepted. Nothing is sent, and a
// refused connection simply gives false.
bool connects(const char* address, int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(socket);
    return connected;
}

// GoogleTest builds a new fixture for each test, so every test has its own directory and its own
// 64 x 48 layer. The directory must stay declared before the input, because members are
// initialised in that order and the layer is written into it.
class PreviewServer : public ::testing::Test {
  protected:
    ScratchDir dir_;
    const std::string input_ = writeLayer(dir_, 64, 48);
};

TEST_F(PreviewServer, ServesItsPageAndTheFramesQuiltraRenderWrites) {
    // The option given here is the starting state the session has to report back further down.
    Preview preview(dir_, input_, {"--tile-width", "40"});
    for (const auto& [path, type] :
         std::vector<std::pair<std::string, std::string>>{{"/", "text/html"},
                                                          {"/preview.js", "text/javascript"},
                                                          {"/preview.css", "text/css"}}) {
        // The last argument leaves the token out: the page and its two files must load without
        // one, unlike the API.
        const auto page = preview.send("GET", path, "", {}, false);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        // Only the start is compared, so a charset may follow the type.
        EXPECT_TRUE(page->get_header_value("Content-Type").starts_with(type)) << path;
        EXPECT_FALSE(page->get_header_value("Content-Security-Policy").empty()) << path;
        EXPECT_FALSE(page->body.empty()) << path;
    }
    const auto session = preview.send("GET", "/api/session");
    ASSERT_TRUE(session);
    const auto description = nlohmann::json::parse(session->body);
    EXPECT_EQ(description["layer"]["width"], 64);
    EXPECT_EQ(description["project"]["controls"]["tile-width"], 40.0);
    EXPECT_EQ(description["controls"].size(), 8u);

    // Uses a constant, an animated control, a point and a shutter angle together, so that the
    // comparison below covers each way a value can reach the renderer.
    const std::string state =
        R"({"fps": "24", "shutter-angle": 90, "controls": {"tile-width": 40,
            "output-width": 150, "phase": [{"frame": 0, "value": 0},
            {"frame": 10, "value": 360}], "tile-center": [20.5, 10]}})";
    const auto frame = preview.send("POST", renderPath(1, 3), state);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->status, 200) << frame->body;
    // The output width is a percentage of the layer's: 64 * 150 / 100 = 96, with the height left
    // at 48. The 32 extra columns are split evenly, which puts the layer's left edge at 16.
    EXPECT_EQ(frame->get_header_value("X-Quiltra-Size"), "96,48");
    EXPECT_EQ(frame->get_header_value("X-Quiltra-Origin"), "16,0");
    // The same state spelt as command line options. Keyframes turn round here: the value comes
    // first and the frame after the @, so 360@10 is the value 360 at frame 10.
    EXPECT_EQ(frame->body,
              renderedByQuiltra(
                  dir_, input_,
                  {"--frames", "3", "--shutter-angle", "90", "--tile-width", "40", "--output-width",
                   "150", "--phase", "0@0;360@10", "--tile-center", "20.5,10"}));

    // A draft of the same state: the layer halved, the size with it.
    const auto draft = preview.send("POST", renderPath(2, 3, "&draft=2"), state);
    ASSERT_TRUE(draft);
    ASSERT_EQ(draft->status, 200) << draft->body;
    // Half of the full frame's 96 x 48. The layer header below is half of the 64 x 48 input in the
    // same way.
    EXPECT_EQ(draft->get_header_value("X-Quiltra-Size"), "48,24");
    EXPECT_EQ(draft->get_header_value("X-Quiltra-Layer"), "32,24");
    EXPECT_NE(draft->body, frame->body);

    // Saved where the command line said, readable by render.
    const auto saved = preview.send("POST", "/api/save", state);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    // No input or output is named here, so the saved project has to supply them along with the
    // controls. The page itself may not send either.
    const auto run = cli::test::runQuiltra(
        QUILTRA_EXE, {"render", "--project", dir_.file("saved.json"), "--frames", "3", "--quiet"},
        dir_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(PreviewServer, TheFramesOfASequenceOrAMovieAreRenderedInAnyOrder) {
    // Two frames that differ everywhere, as files and as a lossless movie.
    std::filesystem::rename(writeLayer(dir_, 40, 30), dir_.file("in_0000.png"));
    std::filesystem::rename(writeSmoothLayer(dir_, 40, 30), dir_.file("in_0001.png"));
    const std::string sequence = dir_.file("in_####.png");
    const std::string movie = dir_.file("in.mkv");
    // The movie is made from the sequence with no controls set, so both inputs hold the same two
    // pictures.
    const auto made = cli::test::runQuiltra(
        QUILTRA_EXE, {"render", sequence, movie, "--fps", "24", "--quiet"}, dir_);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // Each input gets a server of its own, so request numbers can start again from 1.
    for (const std::string& input : {sequence, movie}) {
        SCOPED_TRACE(input);
        Preview preview(dir_, input);
        const auto session = nlohmann::json::parse(preview.send("GET", "/api/session")->body);
        EXPECT_EQ(session["project"]["frames"], "0-1");
        const std::string state = R"({"controls": {"tile-width": 50, "phase": 90}})";
        // Back to frame 0 after frame 1: a movie is read again from its start.
        int number = 0;
        // The frame goes back and forth while the request number only rises. Tying the number to
        // the frame would make the step back to frame 0 stale, and it would be answered with 204.
        for (const int frame : {1, 0, 1}) {
            SCOPED_TRACE(frame);
            const auto shown = preview.send("POST", renderPath(++number, frame), state);
            ASSERT_TRUE(shown);
            ASSERT_EQ(shown->status, 200) << shown->body;
            // The reference is rendered from the same input as the preview, so a movie is compared
            // with a movie and not with the files it was made from.
            EXPECT_EQ(shown->body, renderedByQuiltra(dir_, input,
                                                     {"--frames", std::to_string(frame),
                                                      "--tile-width", "50", "--phase", "90"}));
        }
        // The request is well formed, but the input ends at frame 1, hence 422. A negative frame
        // is refused with 400 instead.
        const auto missing = preview.send("POST", renderPath(++number, 2), state);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 422) << missing->body;
    }
}

TEST_F(PreviewServer, ADraftIsTheSameFrameAtAReducedSize) {
    Preview preview(dir_, writeSmoothLayer(dir_, 128, 96));
    // The centre is a quarter in from the corner: a draft that kept it in
    // full-size pixels would put the tiles elsewhere.
    const std::string state =
        R"({"controls": {"tile-width": 50, "tile-height": 50, "tile-center": [40, 30],
            "mirror-edges": true}})";
    // A reduction of 1 is accepted and means full size, so both requests take the draft parameter
    // and differ only in its value and their number.
    const auto full = preview.send("POST", renderPath(1, 0, "&draft=1"), state);
    const auto half = preview.send("POST", renderPath(2, 0, "&draft=2"), state);
    ASSERT_TRUE(full && half);
    ASSERT_EQ(full->status, 200) << full->body;
    ASSERT_EQ(half->status, 200) << half->body;
    // The loops below index both bodies with fixed widths of 128 and 64, so a wrong size has to
    // end the test here.
    ASSERT_EQ(full->get_header_value("X-Quiltra-Size"), "128,96");
    ASSERT_EQ(half->get_header_value("X-Quiltra-Size"), "64,48");
    // Sums the differences over 64 * 48 * 3 = 9216 colour values, so the limit below is on their
    // mean.
    double difference = 0;
    // Pixel (x, y) of the draft is held against pixel (2x, 2y) of the full frame. For (1, 1) that
    // is byte (64 + 1) * 4 = 260 against byte (2 * 128 + 2) * 4 = 1032. Alpha is left out.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) {
                const auto a = static_cast<std::uint8_t>(half->body[(y * 64 + x) * 4 + c]);
                const auto b =
                    static_cast<std::uint8_t>(full->body[((2 * y) * 128 + 2 * x) * 4 + c]);
                // Both bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and not
                // a wrapped 254.
                difference += std::abs(a - b);
            }
        }
    }
    // Sampling a halved layer differs by a few levels; misplaced tiles by tens.
    EXPECT_LT(difference / (64 * 48 * 3), 6.0);
}

TEST_F(PreviewServer, RefusesWhatIsNotItsOwnWithTheRightStatusAndStaysUp) {
    Preview preview(dir_, input_);
    // Foreign hosts are given the real port, so that the name alone is what makes them wrong.
    const std::string port = std::to_string(preview.port());
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        bool withToken;
        std::string body;
        int status;
    };
    // Each case is wrong in one way, so its status shows which check answered. The foreign hosts
    // on the API and the unknown paths carry the valid token, which keeps 403 from hiding the 421
    // or 404. Render numbers rise from 1 to 5, so none is answered as stale. The 15000 percent
    // output would be 9600 x 7200 pixels: a readable request that is too large, so 422 and not
    // 400.
    const std::vector<Case> cases = {
        {"a foreign Host on the page",
         "GET",
         "/",
         {{"Host", "evil.example:" + port}},
         false,
         "",
         421},
        {"a foreign Host on the API",
         "GET",
         "/api/session",
         {{"Host", "evil.example:" + port}},
         true,
         "",
         421},
        {"our address with another port",
         "GET",
         "/api/session",
         {{"Host", "127.0.0.1:1"}},
         true,
         "",
         421},
        {"no token", "GET", "/api/session", {}, false, "", 403},
        {"another token",
         "GET",
         "/api/session",
         {{"X-Quiltra-Token", std::string(32, '0')}},
         false,
         "",
         403},
        {"the token in the address only",
         "GET",
         "/api/session?token=" + preview.token(),
         {},
         false,
         "",
         403},
        {"no token for a render", "POST", renderPath(1), {}, false, "{}", 403},
        {"a file's path", "GET", "/etc/passwd", {}, true, "", 404},
        {"a path climbing out", "GET", "/../../../../etc/passwd", {}, true, "", 404},
        {"a path below a page file", "GET", "/preview.js/../../etc/passwd", {}, true, "", 404},
        {"a path below the API", "GET", "/api/session/../../etc/passwd", {}, true, "", 404},
        {"an input named by the page",
         "POST",
         renderPath(2),
         {},
         true,
         R"({"input": "/etc/passwd"})",
         400},
        {"an output named by the page",
         "POST",
         "/api/save",
         {},
         true,
         R"({"output": "/tmp/elsewhere.png"})",
         400},
        {"an output above the limit",
         "POST",
         renderPath(3),
         {},
         true,
         R"({"controls": {"output-width": 15000, "output-height": 15000}})",
         422},
        {"a draft reduction not offered",
         "POST",
         renderPath(4, 0, "&draft=3"),
         {},
         true,
         "{}",
         400},
        {"a frame before the first", "POST", renderPath(5, -1), {}, true, "{}", 400},
        {"a request without its number",
         "POST",
         "/api/render?page=test&frame=0",
         {},
         true,
         "{}",
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = preview.send(c.method, c.path, c.body, c.headers, c.withToken);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        // The usual first entry of the passwd file: its text must not turn up in a body, whatever
        // the status says.
        EXPECT_TRUE(result->body.find("root:") == std::string::npos);
        // An ordinary request after each case ties a crash or a hang to the case that caused it.
        const auto after = preview.send("GET", "/api/session");
        ASSERT_TRUE(after) << "the server went down";
        EXPECT_EQ(after->status, 200);
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.png"));
    // Checks the process itself, so the answers above came from the server started at the top and
    // it is still running.
    EXPECT_FALSE(preview.child().exited());
}

TEST_F(PreviewServer, ListensOnItsLoopbackPortAloneAndStopsCleanlyOnCtrlC) {
    Preview preview(dir_, input_);
    // Must succeed first: if nothing were listening at all, the refusal at the other address would
    // prove nothing.
    EXPECT_TRUE(connects("127.0.0.1", preview.port()));
    // Linux routes all of 127/8 to the loopback device: a server bound to
    // every address would answer here too.
    EXPECT_FALSE(connects("127.0.0.2", preview.port()));
    // Nor can a second server share the port.
    const std::string port = std::to_string(preview.port());
    // Started on a port already taken, the second process has to give up by itself. The wait
    // allows it 20 seconds.
    cli::test::Child starting(QUILTRA_EXE, {"preview", input_, "--port", port}, dir_);
    const auto second = starting.wait(std::chrono::seconds(20));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port " + port), std::string::npos)
        << second.err;
    preview.child().signal(SIGINT);
    const auto end = preview.child().wait(std::chrono::seconds(30));
    // 130 is 128 plus 2, the number of SIGINT, which is how shells report a program ended by
    // Ctrl-C.
    EXPECT_EQ(end.exitCode, 130) << end.err;
}

TEST_F(PreviewServer, ARequestOvertakenWhileWaitingIsDroppedNotQueued) {
    // Each render is held long enough for the others to arrive meanwhile.
    Preview preview(dir_, input_, {"--test-render-delay", "1000"});
    // Sends from a thread of its own, since send returns only with the answer. Without the async
    // policy the request might not go out until get() is called. The number and width are copied
    // because the thread can outlive this call. The server is held by reference, which works
    // because the futures are declared after it and wait for their threads when destroyed.
    const auto render = [&](int number, int tileWidth) {
        return std::async(std::launch::async, [&preview, number, tileWidth] {
            const std::string state =
                R"({"controls": {"tile-width": )" + std::to_string(tileWidth) + "}}";
            return preview.send("POST", renderPath(number), state);
        });
    };
    auto first = render(1, 30);
    // The order of arrival matters. The first must be rendering before the second is sent, and the
    // second must be waiting before the third is. Otherwise the second could arrive last and be
    // stale on arrival, which also gives 204 but is not the case tested here.
    preview.until([](const auto& s) { return s["rendering"] == true; });
    auto second = render(2, 40);
    preview.until([](const auto& s) { return s["waiting"] == 1; });
    auto third = render(3, 50);

    // The second leaves as soon as the third arrives, before the first is done.
    const auto dropped = second.get();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->status, 204);
    // Still zero, so the second was answered while the first was being held and did not wait for
    // its render to end.
    EXPECT_EQ(preview.status()["renders"], 0);

    const auto shownFirst = first.get();
    const auto shownLast = third.get();
    ASSERT_TRUE(shownFirst && shownLast);
    EXPECT_EQ(shownFirst->status, 200);
    EXPECT_EQ(shownLast->status, 200);
    // The first and the third. The dropped request never reached the renderer.
    EXPECT_EQ(preview.status()["renders"], 2);
    // Width 50 is the third request's own state, so the last frame shown is not one drawn for the
    // second's 40.
    EXPECT_EQ(shownLast->body, renderedByQuiltra(dir_, input_, {"--tile-width", "50"}));

    // A number not above the newest is stale on arrival.
    const auto stale = preview.send("POST", renderPath(3), "{}");
    // Number 3 repeats the newest one, so being equal is already too old.
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 204);
}

}  // namespace
}  // namespace preview
