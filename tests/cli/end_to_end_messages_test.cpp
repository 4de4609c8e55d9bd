// The quiltra executable's messages to a user: suggestions for misspelt
// names, switch values, progress reports, and the README's control table.
#include <gtest/gtest.h>
#include <pipeline/files/image_read.h>
#include <pipeline/files/image_write.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "run_quiltra.h"

#ifndef QUILTRA_EXE
#error "QUILTRA_EXE must name the quiltra executable"
#endif

namespace cli {

using pipeline::ArgbPixels;
using pipeline::readImage;
using pipeline::writeImage;

namespace {

using test::RunResult;

// Runs the built executable as a user would and checks the words it prints, along with its exit
// code. A test puts its inputs in dir_, builds the argument list and passes it to quiltra(), which
// gives back the exit code and both output streams. Those are then compared with expected text,
// most often through expectOneLine. GoogleTest makes a new fixture object for every TEST_F, so no
// test depends on files another one left. The preview test is the exception to this path: it
// starts a Child of its own, because that command goes on running until it is interrupted.
class Messages : public ::testing::Test {
  protected:
    RunResult quiltra(std::vector<std::string> args) {
        return test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    // A layer whose every pixel differs, so mirrored tiles show.
    std::string patternInput(const std::string& name, int width, int height) {
        // Pixels are four bytes in the order alpha, red, green, blue. Red is x * 16 and green is y
        // * 16, both cut to a byte, so colours are distinct up to 16 x 16 and repeat beyond: x =
        // 16 gives 256, stored as 0. The wider layers in the size tests only need their
        // dimensions.
        ArgbPixels image{width, height, {}};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                image.argb.insert(image.argb.end(), {255, static_cast<std::uint8_t>(x * 16),
                                                     static_cast<std::uint8_t>(y * 16), 7});
            }
        }
        const std::string file = dir_.file(name);
        // The view only points into image.argb, so the vector has to outlive this call. Rows are
        // packed, hence width * 4 bytes from one to the next.
        writeImage(file, {image.argb.data(), width, height, width * 4}, {0, 0, width, height});
        return file;
    }

    static std::vector<std::uint8_t> pixels(const std::string& file) {
        return readImage(file, 1u << 20).pixels.argb;
    }

    // Used for trace labels only: arguments are not quoted, so the result is no command line to
    // run again.
    static std::string joined(const std::vector<std::string>& args) {
        std::string text;
        for (const auto& arg : args) text += arg + " ";
        return text;
    }

    pipeline::test::ScratchDir dir_;
    pipeline::test::ScratchDir logs_;
};

// Exactly one line of stderr holding the text.
void expectOneLine(const RunResult& run, const std::string& text) {
    // Text and line count are checked separately: the text may stand anywhere in stderr, and the
    // single newline proves that nothing else was said. A text that itself ends in a newline also
    // fixes where the message stops.
    EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A file name or a locale's label holding an escape sequence would set the
// terminal's title, move its cursor or hide what follows: every outside text
// is shown with its control characters escaped.
TEST_F(Messages, OutsideTextsReachTheTerminalEscaped) {
    // ESC ] 0 ; text BEL is the sequence that sets a terminal's title. Below it is the form the
    // user should see: a backslash, an x and two hex digits in place of each control byte.
    const std::string title = "\x1b]0;TITLE\x07";
    const std::string shown = "\\x1b]0;TITLE\\x07";
    // The escape sequence is part of the real file name on disk, so the render case below meets it
    // in an input that exists.
    const std::string in = patternInput("in" + title + ".png", 8, 8);
    // Here the sequence sits inside a label's text, so it reaches the output through the locale
    // file and not through an argument.
    pipeline::test::writeBytes(dir_.file("texts.txt"),
                               "$$$/Vexa/Quiltra/LStr/0002=Kachel" + title + "breite\n");
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // in standard output or error, escaped
    };
    // One case for each way an outside text gets printed: an error, a progress line, a label, a
    // dry run. In the last one the newline inside an argument must come out as a backslash and an
    // n. Some of these runs fail and others succeed, so the exit code is not compared.
    const Case cases[] = {
        {{"render", dir_.file("nope" + title + ".png"), dir_.file("o.png")}, "nope" + shown},
        {{"render", in, dir_.file("o" + title + "_####.png"), "--frames", "0-1"},
         "-> " + dir_.file("o" + shown + "_0001.png")},
        {{"probe", dir_.file("nope" + title + ".mp4")}, "nope" + shown},
        {{"encode", dir_.file("nope" + title + "_####.png"), dir_.file("x.mp4")}, "nope" + shown},
        {{"info", "--locale", dir_.file("texts.txt")}, "Kachel" + shown + "breite"},
        {{"submit", in, dir_.file("s" + title + "/f_####.png"), "--frames", "0-3", "--dry-run",
          "--", "--comment=a\nb"},
         "--comment=a\\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const RunResult run = quiltra(c.args);
        // The cases print to different streams, so both are searched as one text.
        const std::string both = run.out + run.err;
        EXPECT_NE(both.find(c.expected), std::string::npos) << both;
        // Newline is not in this set, because ordinary lines end with it; ESC, BEL and carriage
        // return have no place in plain output.
        EXPECT_EQ(both.find_first_of("\x1b\x07\r"), std::string::npos) << both;
    }
}

// The Json stream is objects, and warnings and errors as plain lines: no
// notice meant for people (a movie's description, a summary) among them.
TEST_F(Messages, TheJsonStreamHoldsNoNotices) {
    // Three 16 x 16 frames in 4:2:0, each 16 * 16 * 3 / 2 = 384 bytes: 256 of luma and two chroma
    // planes of 64.
    std::string movie = "YUV4MPEG2 W16 H16 F24:1 Ip A1:1 C420jpeg\n";
    for (int frame = 0; frame < 3; ++frame) movie += "FRAME\n" + std::string(16 * 16 * 3 / 2, 'x');
    pipeline::test::writeBytes(dir_.file("clip.y4m"), movie);
    std::filesystem::create_directories(dir_.file("out"));
    // One of the three outputs is there already, so --skip-existing leaves two frames to render,
    // and the run has a skipped frame it could be tempted to remark on.
    patternInput("out/f_0001.png", 4, 4);
    const RunResult run = quiltra({"render", dir_.file("clip.y4m"), dir_.file("out/f_####.png"),
                                   "--progress=json", "--skip-existing"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.err);
    int objects = 0;
    for (std::string line; std::getline(lines, line);) {
        // Checked on every line, so a notice anywhere in the stream fails the test, not just one
        // at its start or end.
        EXPECT_EQ(line.rfind("{\"frame\": ", 0), 0u) << line;
        ++objects;
    }
    // Three frames less the one skipped. Without this count an empty stream would pass, as the
    // loop would check nothing.
    EXPECT_EQ(objects, 2) << run.err;
}

TEST_F(Messages, PreviewSaysInOneLineOfItsOwnWhatWentWrong) {
    const std::string in = patternInput("in.png", 8, 8);
    // One value with no digits and one that starts as a number: the whole word has to be numeric,
    // so 12x must not be read as 12.
    for (const char* port : {"abc", "12x"}) {
        const RunResult run = quiltra({"preview", in, "--port", port});
        EXPECT_EQ(run.exitCode, 2);
        expectOneLine(run, std::string("--port: expected a whole number above 0, got \"") + port);
    }
    // An opener without a desktop complains at length, on both streams.
    const std::string bin = dir_.file("bin");
    std::filesystem::create_directories(bin);
    pipeline::test::writeBytes(bin + "/xdg-open",
                               "#!/bin/sh\nfor i in 1 2 3; do echo \"xdg-open: no $i\"; echo "
                               "\"xdg-open: none $i\" >&2; done\nexit 3\n");
    // The script needs its execute permission, or the search through PATH would not run it.
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    // Copied into a string before PATH is changed, since the pointer getenv returns need not stay
    // valid after setenv.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    // Started between the two changes of PATH, so the child sees the fake opener while the test
    // process gets its old search path back at once.
    test::Child preview(QUILTRA_EXE, {"preview", in, "--open"}, logs_);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(preview.started());
    // The preview does not end by itself, so the test watches its stderr until --open is
    // mentioned. The deadline turns a message that never comes into a failed check instead of an
    // endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (preview.errorsSoFar().find("--open") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    preview.signal(SIGINT);
    const RunResult run = preview.wait(std::chrono::seconds(30));
    // The prefix "xdg-open: n" matches the script's lines on both streams ("no 1", "none 1") but
    // not the renderer's own message, where "xdg-open" is followed by a space.
    EXPECT_EQ((run.out + run.err).find("xdg-open: n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("quiltra: --open: xdg-open found no browser to start; open the "
                           "address above\n"),
              std::string::npos)
        << run.err;
}

TEST_F(Messages, MisspeltNamesGetTheNearestKnownOne) {
    const std::string in = patternInput("in.png", 8, 8), out = dir_.file("out.png");
    // Three project files: a member with an underscore for a hyphen, a control with two letters
    // swapped, and a control that resembles no known name.
    pipeline::test::writeBytes(dir_.file("member.json"), R"({"shutter_angle": 90})");
    pipeline::test::writeBytes(dir_.file("control.json"), R"({"controls": {"tile-widht": 50}})");
    pipeline::test::writeBytes(dir_.file("far.json"), R"({"controls": {"zoom": 50}})");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Expected texts also pin down where no suggestion may appear. For --zoom, "(see" must follow
    // the name directly, and for far.json the newline must follow "unknown control", so an added
    // "did you mean" would break either match.
    const Case cases[] = {
        {{"render", in, out, "--tilewidth", "50"},
         "quiltra: unknown option --tilewidth; did you mean --tile-width? "
         "(see quiltra render --help)"},
        {{"render", in, out, "--shuter-angle=90"}, "did you mean --shutter-angle?"},
        {{"render", in, out, "--horizontal-phase-shfit"}, "did you mean --horizontal-phase-shift?"},
        {{"render", in, out, "--jbos", "2"}, "did you mean --jobs?"},
        {{"info", "--plugn", "x.so"}, "unknown option --plugn; did you mean --plugin?"},
        {{"render", in, out, "--zoom", "2"}, "quiltra: unknown option --zoom (see"},
        {{"rendr", in, out}, "unknown command \"rendr\"; did you mean render?"},
        // A word of an option's name, and other tools' habits.
        {{"render", in, out, "--width", "50"},
         "unknown option --width; did you mean --tile-width or --output-width?"},
        {{"render", "-i", in, "-o", out},
         "unknown option -i: INPUT and OUTPUT are plain arguments, as in quiltra render in.png "
         "out.png"},
        {{"render", in, "-o", out},
         "unknown option -o: INPUT and OUTPUT are plain arguments, as in quiltra render in.png "
         "out.png"},
        {{"render", in, out, "-y"}, "unknown option -y: quiltra always replaces an output"},
        {{"render", in, dir_.path().string()},
         "output \"" + dir_.path().string() + "\" is a folder: name a file in it"},
        {{"render", in, out, "--project", dir_.file("member.json")},
         "member.json: shutter_angle: unknown member; did you mean \"shutter-angle\"?"},
        {{"render", in, out, "--project", dir_.file("control.json")},
         "control.json: controls.tile-widht: unknown control; did you mean \"tile-width\"?"},
        {{"render", in, out, "--project", dir_.file("far.json")},
         "far.json: controls.zoom: unknown control\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const RunResult run = quiltra(c.args);
        EXPECT_EQ(run.exitCode, 2);
        expectOneLine(run, c.expected);
    }
    // Checked once after all the cases: a single run that wrote its output despite the usage error
    // would leave the file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Messages, SwitchesTakeEveryWordAfterEqualsAndRefuseOneAfterASpace) {
    const std::string in = patternInput("in.png", 16, 12);
    // Renders one image with the extra switches and returns its pixels, so that spellings can be
    // compared by their effect. The tile width is set to 50 because at the default of 100 % a tile
    // is as wide as the layer.
    auto render = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args{"render", in, dir_.file(name), "--tile-width", "50", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(joined(args));
        const RunResult run = quiltra(args);
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and
        // this lambda has to return the pixels.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return pixels(dir_.file(name));
    };
    const auto plain = render("plain.png", {});
    const auto mirrored = render("mirrored.png", {"--mirror-edges=on"});
    // The comparisons below rest on this: if mirroring changed nothing, every spelling would match
    // both images and prove nothing.
    ASSERT_NE(plain, mirrored);
    // Shared by both loops, giving on0 to on3 and then off4 to off7. Each run has a file of its
    // own, so a render that wrote nothing cannot be judged by an earlier run's image.
    int n = 0;
    for (const char* on :
         {"--mirror-edges", "--mirror-edges=yes", "--mirror-edges=true", "--mirror-edges=1"}) {
        EXPECT_EQ(render("on" + std::to_string(n++) + ".png", {on}), mirrored) << on;
    }
    for (const char* off :
         {"--mirror-edges=off", "--mirror-edges=no", "--mirror-edges=false", "--mirror-edges=0"}) {
        EXPECT_EQ(render("off" + std::to_string(n++) + ".png", {off}), plain) << off;
    }

    struct Refused {
        std::vector<std::string> args;
        std::string expected;
    };
    // A bare switch already means on, so a word after a space would be ambiguous with a plain
    // argument. The message repeats the user's own word in the accepted form, keyframes included.
    const Refused refused[] = {
        {{"--mirror-edges", "on"},
         "quiltra: --mirror-edges takes its value after '=': write --mirror-edges=on"},
        {{"--horizontal-phase-shift", "no"}, "write --horizontal-phase-shift=no"},
        {{"--mirror-edges", "off@0,on@3"}, "write --mirror-edges=off@0,on@3"},
        {{"--mirror-edges=maybe"},
         "--mirror-edges: expected on or off (yes/no, true/false, 1/0), got \"maybe\""},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args{"render", in, dir_.file("refused.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(joined(args));
        const RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, 2);
        expectOneLine(run, c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.png")));
}

TEST_F(Messages, ProgressIsWhatTheUserAskedFor) {
    const std::string in = patternInput("in.png", 8, 8);
    // One job makes the frames finish in order, which the checks of frame numbers below depend on.
    // Starting at 3 keeps the frame number apart from the count of frames done.
    const std::vector<std::string> base{"render", in, dir_.file("f_####.png"), "--frames", "3-5",
                                        "--jobs", "1"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return quiltra(args);
    };

    const RunResult json = run({"--progress=json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::istringstream lines(json.err);
    int count = 0;
    double lastElapsed = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        SCOPED_TRACE(line);
        const nlohmann::json object = nlohmann::json::parse(line);
        // Exactly the four members read below; a new member in the stream has to be added here
        // too.
        ASSERT_EQ(object.size(), 4u);
        EXPECT_EQ(object.at("frame"), 3 + count);
        EXPECT_EQ(object.at("done"), count + 1);
        EXPECT_EQ(object.at("total"), 3);
        // Equal times are allowed, as two frames may finish within the clock's printed precision;
        // only going backwards is an error.
        EXPECT_GE(object.at("elapsed").get<double>(), lastElapsed);
        lastElapsed = object.at("elapsed").get<double>();
    }
    EXPECT_EQ(count, 3);

    const RunResult lines3 = run({"--progress", "auto"});  // not a terminal: a line a frame
    ASSERT_EQ(lines3.exitCode, 0) << lines3.err;
    EXPECT_EQ(std::count(lines3.err.begin(), lines3.err.end(), '\n'), 3) << lines3.err;
    EXPECT_NE(lines3.err.find("frame 5 (3/3) -> "), std::string::npos) << lines3.err;

    // Asking for silence twice is accepted, since -q and --progress=none agree. The refused cases
    // further down hold the pair that contradicts itself.
    for (const auto& quiet :
         {std::vector<std::string>{"--progress=none"}, {"-q"}, {"--quiet", "--progress=none"}}) {
        SCOPED_TRACE(joined(quiet));
        const RunResult silent = run(quiet);
        EXPECT_EQ(silent.exitCode, 0);
        EXPECT_EQ(silent.err, "");
    }

    struct Refused {
        std::vector<std::string> args;
        std::string expected;
    };
    for (const auto& c :
         {Refused{{"--progress=bar"}, "--progress: expected auto, json or none, got \"bar\""},
          Refused{{"-q", "--progress=json"}, "--quiet and --progress=json disagree"}}) {
        SCOPED_TRACE(joined(c.args));
        const RunResult bad = run(c.args);
        EXPECT_EQ(bad.exitCode, 2);
        expectOneLine(bad, c.expected);
    }
}

// The module refuses an output above its limit; the renderer's own line
// beside its message names each side that reaches too far, the size it
// reaches, and the largest value that fits, found from the module itself.
TEST_F(Messages, AnOutputTooLargeNamesTheLargestValueThatFits) {
    // After "quiltra: frame N: ".
    const std::string module =
        "Quiltra cannot allocate a buffer larger than 30000 pixels in either dimension.\n";
    struct Case {
        int width, height;
        std::vector<std::string> args;
        std::string line;  // after the module's
    };
    // The largest value is 30000 / side * 100: 9375 % for 320 pixels, 1562.5 % for 1920, 12500 %
    // for 240. A request of 40000 is reported as 30000 %, the top of the control's range, giving
    // 320 * 300 = 96000 pixels. In the third case the width is not named, as 2 pixels at 30000 %
    // make only 600. In the animated one, frame 5 lies halfway between 0 at frame 0 and 20000 at
    // frame 10, so 10000 % applies.
    const Case cases[] = {
        {320,
         2,
         {"--output-width", "40000"},
         "quiltra: --output-width 30000 % makes the output 96000 pixels wide from the 320-pixel "
         "layer; at most 9375 % fits\n"},
        {1920,
         2,
         {"--output-width", "2000"},
         "quiltra: --output-width 2000 % makes the output 38400 pixels wide from the "
         "1920-pixel layer; at most 1562.5 % fits\n"},
        {2,
         15001,
         {"--output-height", "200", "--output-width", "30000"},
         "quiltra: --output-height 200 % makes the output 30003 pixels high from the "
         "15001-pixel layer; at most 199.98 % fits\n"},
        {320,
         240,
         {"--output-width", "20000", "--output-height", "20000"},
         "quiltra: --output-width 20000 % makes the output 64000 pixels wide from the 320-pixel "
         "layer; at most 9375 % fits; --output-height 20000 % makes the output 48000 pixels high "
         "from the 240-pixel layer; at most 12500 % fits\n"},
        // Animated: the value at the frame rendered.
        {320,
         2,
         {"--output-width", "0@0,20000@10", "--frames", "5", "--fps", "25"},
         "quiltra: --output-width 10000 % makes the output 32000 pixels wide from the 320-pixel "
         "layer; at most 9375 % fits\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render", patternInput("in.png", c.width, c.height),
                                      dir_.file("out.png"), "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(joined(args));
        const RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, 1);
        // Only the animated case passes --frames, and it renders frame 5; the others render a
        // still, which is reported as frame 0.
        const bool animated = std::find(c.args.begin(), c.args.end(), "--frames") != c.args.end();
        const std::string expected =
            std::string("quiltra: frame ") + (animated ? "5" : "0") + ": " + module + c.line;
        // Guards the subtraction in the next check: with a shorter stderr the unsigned difference
        // would wrap and substr would throw.
        ASSERT_GE(run.err.size(), expected.size()) << run.err;
        // Compares the end of stderr, so the module's message and the renderer's line must be the
        // last things said, in that order.
        EXPECT_EQ(run.err.substr(run.err.size() - expected.size()), expected) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir_.file("out.png")));
    }
    // The values named do fit.
    struct Fit {
        int width, height;
        const char* option;
        const char* value;
        int outWidth, outHeight;
    };
    // Renders with the very values the messages above recommend. 1920 * 15.625 is exactly 30000,
    // while 15001 * 1.9998 is about 29998.7 and comes out as 29999.
    for (const auto& fit : {Fit{1920, 2, "--output-width", "1562.5", 30000, 2},
                            // An odd side centred: 30000 is out of reach.
                            Fit{2, 15001, "--output-height", "199.98", 2, 29999}}) {
        SCOPED_TRACE(fit.value);
        const RunResult largest = quiltra({"render", patternInput("in.png", fit.width, fit.height),
                                           dir_.file("out.png"), "-q", fit.option, fit.value});
        // Fatal, because the next line reads the file this run was to write.
        ASSERT_EQ(largest.exitCode, 0) << largest.err;
        const ArgbPixels out = readImage(dir_.file("out.png"), 1u << 20).pixels;
        EXPECT_EQ(out.width, fit.outWidth);
        EXPECT_EQ(out.height, fit.outHeight);
    }
}

// Help is made from the table of controls; the defaults and ranges are the
// module's, shown when it loads and left out when it does not.
TEST_F(Messages, HelpShowsTheModulesDefaultsAndWorksWithoutIt) {
    // The start of the option's line in the help. Each case adds what must follow it, so a newline
    // straight after "layer" proves that the default and range were left out.
    const std::string width = "  --tile-width PCT            Tile width, in percent of the layer";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The module can be named before or after --help, and with a space or an equals sign, so help
    // has to take account of the whole command line before it prints.
    const Case cases[] = {
        {{"render", "--help"}, width + " (default 100 %; 0 to 100 %)\n"},
        {{"render", "--plugin", dir_.file("none.so"), "--help"}, width + "\n"},
        {{"render", "--help", "--plugin=" + dir_.file("none.so")}, width + "\n"},
        {{"render", "--help", "--plugin", STALLING_MODULE}, width + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const RunResult help = quiltra(c.args);
        // A module that gives no defaults is no error here: help still succeeds and says nothing
        // on stderr.
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_EQ(help.err, "");
        EXPECT_NE(help.out.find(c.expected), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("  --mirror-edges[=on|off|KEYS]\n"), std::string::npos) << help.out;
    }
    // The command that prints the README's table works but is not listed in the general help.
    const RunResult top = quiltra({"--help"});
    EXPECT_EQ(top.out.find("help-table"), std::string::npos) << top.out;
}

// The README's table of the controls is the renderer's own, made from the
// table of controls and the module's declarations.
TEST_F(Messages, ReadmeControlTableIsTheHelpTable) {
    const RunResult table = quiltra({"help-table"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    const std::string readme = pipeline::test::readBytes(QUILTRA_README);
    const std::string begin = "<!-- quiltra help-table:";
    const std::string end = "<!-- end of quiltra help-table -->";
    // The opening marker is matched only up to its colon, so the rest of its line is free text;
    // the table starts after that line's end.
    const auto from = readme.find('\n', readme.find(begin));
    const auto to = readme.find(end);
    // Both markers must be found before substr is reached, as positions worked out from a missing
    // one would compare the wrong stretch of the README.
    ASSERT_NE(readme.find(begin), std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // Takes everything between the marker lines, including the table's last newline. With the
    // first line ending at 100 and the end marker at 500, that is the 399 characters from 101 to
    // 499.
    EXPECT_EQ(readme.substr(from + 1, to - from - 1), table.out)
        << "run build/bin/quiltra help-table and paste its output into README.md";
    // Equality alone would hold for two empty tables, so a few known entries are looked for as
    // well. The bars in the switch's entry are escaped because a plain one would end the cell in a
    // Markdown table.
    for (const char* text : {"`--tile-width PCT`", "0 to 30000 %", "the layer's centre",
                             "`--mirror-edges[=on\\|off\\|KEYS]`"}) {
        EXPECT_NE(table.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace cli
