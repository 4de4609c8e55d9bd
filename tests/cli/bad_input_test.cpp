// The renderer against bad inputs: each case's exit code, its one line on
// standard error, and the files it leaves (only the files it was to make,
// whole, or none).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pipeline/files/image_read.h>
#include <pipeline/files/image_write.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "png_files.h"
#include "run_quiltra.h"

namespace cli {

using pipeline::ArgbPixels;
using pipeline::ArgbView;
using pipeline::readImage;
using pipeline::writeImage;

namespace {

namespace fs = std::filesystem;

// Every regular file and link below the folder, relative to it, sorted.
std::vector<std::string> everything(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory() || entry.is_symlink()) {
            names.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class BadInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ArgbPixels image{48, 32, {}};
        for (int i = 0; i < image.width * image.height; ++i) {
            image.argb.insert(image.argb.end(), {255, static_cast<std::uint8_t>(i * 7),
                                                 static_cast<std::uint8_t>(i / 5), 90});
        }
        const ArgbView view{image.argb.data(), image.width, image.height, image.width * 4};
        for (const char* extension : {"png", "jpg", "tif", "exr", "tga", "bmp", "webp", "gif",
                                      "jp2", "dpx", "ppm", "hdr", "iff"}) {
            const std::string whole = dir_.file(std::string("good.") + extension);
            writeImage(whole, view, {0, 0, image.width, image.height});
            const std::string bytes = pipeline::test::readBytes(whole);
            pipeline::test::writeBytes(dir_.file(std::string("cut.") + extension),
                                       bytes.substr(0, bytes.size() / 2));
        }
    }

    test::RunResult quiltra(std::vector<std::string> args) {
        return test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    pipeline::test::ScratchDir dir_;
    pipeline::test::ScratchDir logs_;
};

TEST_F(BadInput, EachCaseExitsWithItsCodeOneLineAndNoStrayFiles) {
    const std::string good = dir_.file("good.png");
    const std::string out = dir_.file("out/o.png");
    const std::string outs = dir_.file("out/o_%04d.png");
    // Inputs of every kind that is no image.
    pipeline::test::writeBytes(dir_.file("empty.png"), "");
    pipeline::test::writeBytes(dir_.file("garbage.png"),
                               "this is not an image at all, not even close");
    pipeline::test::writeBytes(dir_.file("zeros.iff"), std::string(1 << 16, '\0'));
    pipeline::test::writeBytes(dir_.file("huge.ppm"), "P6\n100000 100000\n255\n");
    pipeline::test::writeBytes(dir_.file("claims.png"), pipeline::test::pngClaiming(16384, 16384));
    // 29 bytes: a screen and an image of 65535 x 65535 pixels, and one code.
    pipeline::test::writeBytes(dir_.file("claims.gif"),
                               std::string("GIF89a\xff\xff\xff\xff\0\0\0,\0\0\0\0\xff\xff\xff\xff\0"
                                           "\x02\x02\x44\x01\0;",
                                           29));
    ASSERT_EQ(::mkfifo(dir_.file("fifo.png").c_str(), 0644), 0);
    fs::create_directory(dir_.file("folder.png"));
    // An output's name taken by a folder that is not empty: a usage error
    // for the first output, a failed rename for a later frame's.
    for (const char* folder : {"taken/o.png", "taken/o_1.png"}) {
        fs::create_directories(dir_.file(folder));
        pipeline::test::writeBytes(dir_.file(std::string(folder) + "/kept.txt"), "the user's");
    }
    // The same file by other names.
    fs::create_directory(dir_.file("seq"));
    for (int i = 0; i < 4; ++i)
        fs::copy_file(good, dir_.file("seq/o_000" + std::to_string(i) + ".png"));
    fs::create_symlink("seq/o_0002.png", dir_.file("link.png"));
    fs::create_hard_link(dir_.file("seq/o_0001.png"), dir_.file("hard.png"));
    // Several outputs that are inputs by other names: the refusal names the first.
    for (const char* folder : {"hard", "soft"}) {
        fs::create_directory(dir_.file(folder));
        for (int i = 0; i < 4; ++i) {
            fs::copy_file(good,
                          dir_.file(std::string(folder) + "/i_" + std::to_string(i) + ".png"));
        }
    }
    for (const int i : {1, 3}) {
        const std::string n = std::to_string(i);
        fs::create_hard_link(dir_.file("hard/i_" + n + ".png"), dir_.file("hard/o_" + n + ".png"));
    }
    for (const int i : {2, 3}) {
        const std::string n = std::to_string(i);
        fs::create_symlink("i_" + n + ".png", dir_.file("soft/o_" + n + ".png"));
    }
    // Names: not UTF-8, at the length limit and past it.
    const std::string latin1 = dir_.file("caf\xe9.png");
    fs::copy_file(good, latin1);
    const std::string longest = dir_.file("out/" + std::string(251, 'n') + ".png");
    const std::string tooLong = dir_.file("out/" + std::string(252, 'n') + ".png");
    // Project files.
    auto project = [&](const std::string& name, const std::string& text) {
        pipeline::test::writeBytes(dir_.file(name), text);
        return dir_.file(name);
    };
    const std::string huge = project("huge.json", R"({"fps": 1e400})");
    const std::string negative = project("negative.json", R"({"shutter-angle": -1e400})");
    const std::string deep =
        project("deep.json", R"({"controls": {"tile-center": )" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}}");
    const std::string twice = project("twice.json", R"({"fps": 24, "fps": 25})");
    // A NUL ends the name the file system sees: the checks would pass a
    // name that writes another file (here the input frame seq/o_0001.png).
    pipeline::test::writeBytes(dir_.file("victim.txt"), "keep me");
    const std::string nulOutput =
        project("nul_output.json", R"({"input": "good.png", "output": "victim.txt\u0000.png"})");
    const std::string nulFrames = project(
        "nul_frames.json",
        R"({"input": "seq/o_0001.png", "output": "seq/o_0001.png\u0000_%d.png", "frames": "0-1"})");
    const std::string nulInput =
        project("nul_input.json", R"({"input": "good.png\u0000.jpg", "output": "out/o.png"})");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;           // in the one line of stderr
        std::vector<std::string> made;  // files the run leaves, relative to the folder
    };
    const Case cases[] = {
        // Unreadable inputs: 1, naming the file.
        {{dir_.file("missing.png"), out}, 1, "missing.png: no such file", {}},
        {{dir_.file("empty.png"), out}, 1, "empty.png: the file is empty", {}},
        {{dir_.file("folder.png"), out}, 1, "folder.png: is a folder", {}},
        {{"/dev/zero", out}, 1, "/dev/zero: is not a regular file", {}},
        {{dir_.file("fifo.png"), out}, 1, "fifo.png: is not a regular file", {}},
        {{dir_.file("garbage.png"), out}, 1, "garbage.png: is not an image file", {}},
        {{dir_.file("zeros.iff"), out}, 1, "zeros.iff: is not an image file", {}},
        {{dir_.file("huge.ppm"), out}, 1, "100000 x 100000 pixels is more than the limit", {}},
        {{dir_.file("claims.png"), out}, 1, "claims.png: cannot decode the image", {}},
        {{dir_.file("claims.gif"), out},
         1,
         "claims.gif: 65535 x 65535 pixels is more than the limit of 268435456",
         {}},
        {{dir_.file("cut.png"), out}, 1, "cut.png: cannot decode the image", {}},
        {{dir_.file("cut.jpg"), out}, 1, "cut.jpg: cannot decode the image", {}},
        {{dir_.file("cut.tif"), out}, 1, "cut.tif: cannot decode the image", {}},
        {{dir_.file("cut.exr"), out}, 1, "cut.exr: cannot decode the image", {}},
        {{dir_.file("cut.tga"), out}, 1, "cut.tga: cannot decode the image", {}},
        {{dir_.file("cut.bmp"), out}, 1, "cut.bmp: cannot decode the image", {}},
        {{dir_.file("cut.webp"), out}, 1, "cut.webp: cannot read the image", {}},
        {{dir_.file("cut.gif"), out}, 1, "cut.gif: cannot read the image", {}},
        {{dir_.file("cut.jp2"), out}, 1, "cut.jp2: cannot", {}},
        {{dir_.file("cut.dpx"), out}, 1, "cut.dpx: cannot decode the image", {}},
        {{dir_.file("cut.ppm"), out}, 1, "cut.ppm: cannot decode the image", {}},
        {{dir_.file("cut.hdr"), out}, 1, "cut.hdr: cannot decode the image", {}},
        {{dir_.file("cut.iff"), out}, 1, "cut.iff: cannot decode the image", {}},
        // Outputs that cannot be made.
        {{good, tooLong}, 1, "cannot write: the name is longer than 255 bytes", {}},
        {{good, dir_.file("good.png/o.png")}, 1, "cannot create the folder", {}},
        {{good, dir_.file("taken/o_%d.png"), "--frames", "0-1"},
         1,
         "taken/o_1.png: cannot replace the file: Is a directory",
         {"taken/o_0.png"}},
        {{good, dir_.file("taken/o.png")}, 2, "taken/o.png\" is a folder: name a file in it", {}},
        // Usage errors: 2, before anything is read or written.
        {{good, out, "--project", huge}, 2, "huge.json: fps: number 1e400 is out of range", {}},
        {{good, out, "--project", negative},
         2,
         "negative.json: shutter-angle: number -1e400 is out of range",
         {}},
        {{good, out, "--project", deep}, 2, "nested deeper than 16 levels", {}},
        {{good, out, "--project", twice}, 2, "twice.json: fps: given twice", {}},
        {{"--project", nulOutput},
         2,
         R"(nul_output.json: output: file name "victim.txt\x00.png" holds a NUL character)",
         {}},
        {{"--project", nulFrames}, 2, R"(o_0001.png\x00_%d.png" holds a NUL character)", {}},
        {{"--project", nulInput}, 2, R"(input: file name ")", {}},
        {{good, out, "--frames", ""}, 2, "--frames: expected a value", {}},
        {{good, out, "--fps", ""}, 2, "--fps: expected a value", {}},
        {{good, out, "--locale", dir_.path().string()}, 2, "is a folder, not a file", {}},
        {{good, dir_.file("out/o.sgi")}, 2, "quiltra does not write sgi files", {}},
        {{dir_.file("link.png"), dir_.file("seq/o_%04d.png"), "--frames", "0-3"},
         2,
         "o_0002.png\" is the input file",
         {}},
        {{dir_.file("hard.png"), dir_.file("seq/o_%04d.png"), "--frames", "0-3"},
         2,
         "o_0001.png\" is the input file",
         {}},
        {{dir_.file("hard/i_%d.png"), dir_.file("hard/o_%d.png"), "--frames", "0-3"},
         2,
         "output \"" + dir_.file("hard/o_1.png") + "\" is the input file \"" +
             dir_.file("hard/i_1.png") + "\" by another name",
         {}},
        {{dir_.file("soft/i_%d.png"), dir_.file("soft/o_%d.png"), "--frames", "0-3"},
         2,
         "output \"" + dir_.file("soft/o_2.png") + "\" is the input file \"" +
             dir_.file("soft/i_2.png") + "\" by another name",
         {}},
        {{good, good}, 2, "is the input file", {}},
        // Names that work: not UTF-8, and as long as a name can be.
        {{latin1, dir_.file("out/caf\xe9-out.png")}, 0, "", {"out/caf\xe9-out.png"}},
        {{good, longest}, 0, "", {"out/" + std::string(251, 'n') + ".png"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-q");
        std::string joined;
        for (const auto& arg : args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const std::vector<std::string> before = everything(dir_.path());
        const test::RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err.rfind("quiltra: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        // What was there is there still, and besides it only the outputs
        // asked for, each a whole image.
        std::vector<std::string> after = everything(dir_.path());
        for (const auto& made : c.made) {
            const auto found = std::find(after.begin(), after.end(), made);
            ASSERT_NE(found, after.end()) << made;
            EXPECT_NO_THROW(readImage(dir_.file(made), 1u << 20));
            after.erase(found);
            fs::remove(dir_.file(made));
        }
        EXPECT_EQ(after, before);
    }
    // The files refused as outputs are intact.
    EXPECT_EQ(pipeline::test::readBytes(dir_.file("seq/o_0002.png")),
              pipeline::test::readBytes(good));
    EXPECT_EQ(pipeline::test::readBytes(dir_.file("seq/o_0001.png")),
              pipeline::test::readBytes(good));
    EXPECT_EQ(pipeline::test::readBytes(dir_.file("victim.txt")), "keep me");
}

// A YUV4MPEG stream of 64 x 64 frames (6144 bytes each) cut after `bytes`
// of frame data, and the same with the frames read from standard input.
std::string y4mCutAt(std::size_t bytes, int width = 64, int height = 64) {
    std::string movie = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                        " F24:1 Ip A1:1 C420jpeg\n";
    const std::size_t frame = static_cast<std::size_t>(width) * height * 3 / 2;
    for (std::size_t done = 0; done < bytes; done += frame) {
        movie += "FRAME\n" + std::string(std::min(frame, bytes - done), '\x80');
    }
    return movie;
}

TEST_F(BadInput, AMovieWithoutAWholeFrameFailsAndACutLastFrameIsNamed) {
    struct Case {
        std::string name;
        std::string movie;
        int exitCode;
        std::string expected;  // the one line of stderr
        std::size_t frames;    // written
    };
    const Case cases[] = {
        {"part.y4m", y4mCutAt(3000), 1, "part.y4m: the movie holds no whole frame\n", 0},
        {"header.y4m", y4mCutAt(0), 1, "header.y4m: the movie holds no whole frame\n", 0},
        {"huge.y4m", y4mCutAt(1000, 16000, 16000), 1, "huge.y4m: the movie holds no whole frame\n",
         0},
        {"three.y4m", y4mCutAt(3 * 6144 + 3000), 0,
         "three.y4m: the movie's last frame is cut short; it is left out", 3},
    };
    for (const auto& c : cases) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(c.name + (piped ? " piped" : ""));
            const std::string movie = dir_.file(c.name);
            pipeline::test::writeBytes(movie, c.movie);
            const std::string out = dir_.file("out/f_####.png");
            const std::string err = logs_.file("err");
            const std::string command = std::string("'") + QUILTRA_EXE + "' render " +
                                        (piped ? "- " : "'" + movie + "' ") + "'" + out +
                                        "' -q -j 1 < '" + movie + "' 2> '" + err + "'";
            const int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
            std::string said = pipeline::test::readBytes(err);
            std::string expected = c.expected;
            if (piped) expected.replace(expected.find(c.name), c.name.size(), "standard input");
            EXPECT_EQ(said.rfind("quiltra: ", 0), 0u) << said;
            EXPECT_NE(said.find(expected), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            std::size_t frames = 0;
            if (fs::exists(dir_.file("out"))) {
                for (const auto& entry : fs::directory_iterator(dir_.file("out"))) {
                    EXPECT_TRUE(entry.path().filename().string().starts_with("f_"));
                    ++frames;
                }
                fs::remove_all(dir_.file("out"));
            }
            EXPECT_EQ(frames, c.frames);
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs quiltra with its address space limited to `bytes`; returns its exit
// code and standard error.
test::RunResult quiltraWithin(std::size_t bytes, const std::vector<std::string>& args,
                              const pipeline::test::ScratchDir& logs) {
    const std::string errors = logs.file("limited.err");
    std::vector<std::string> all{QUILTRA_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), "",
            pipeline::test::readBytes(errors)};
}

// A file that claims a huge image is decoded band by band into the frame:
// reading it takes the frame's memory and little more, never a staging copy
// of the claim in floats (4.3 GB for these 16384 x 16384 files), and it
// fails with the decoder's reason, not for want of memory. The limit is no
// measurement: it only lies between what the frame takes and what a whole
// staging copy would.
TEST_F(BadInput, AFileThatClaimsAHugeImageCostsOnlyItsFrame) {
    pipeline::test::writeBytes(dir_.file("claims.png"), pipeline::test::pngClaiming(16384, 16384));
    // 29 bytes: a screen and an image of 65535 x 65535 pixels, and one code.
    pipeline::test::writeBytes(dir_.file("claims.gif"),
                               std::string("GIF89a\xff\xff\xff\xff\0\0\0,\0\0\0\0\xff\xff\xff\xff\0"
                                           "\x02\x02\x44\x01\0;",
                                           29));
    pipeline::test::writeBytes(dir_.file("claims.ppm"),
                               "P6\n16384 16384\n65535\n" + std::string(64, 'x'));
    for (const char* name : {"claims.png", "claims.ppm"}) {
        SCOPED_TRACE(name);
        const test::RunResult run = quiltraWithin(
            std::size_t{3} << 30, {"render", dir_.file(name), dir_.file("o.png"), "-q"}, logs_);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(std::string(name) + ": cannot decode the image"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir_.file("o.png")));
    }
}
#endif

}  // namespace
}  // namespace cli
