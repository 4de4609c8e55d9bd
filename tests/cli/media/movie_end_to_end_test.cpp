// quiltra on movies that ffmpeg made: every frame rendered is the clip's own
// frame of that number, from files of several containers and codecs and
// from a pipe.
#include <gtest/gtest.h>

#include <memory>

#include "image_io.h"
#include "numbered_frames.h"
#include "run_quiltra.h"

#if !defined(QUILTRA_EXE) || !defined(FFMPEG_EXE)
#error "QUILTRA_EXE and FFMPEG_EXE must name the programs"
#endif

namespace cli {
namespace {

using test::RunResult;

// At 24 fps this is 2.5 seconds, with frames numbered 0 to 59.
constexpr int ClipFrames = 60;

// The clips are made once for all tests: 60 numbered frames at 24 fps.
class Movies : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        clips_ = new test::ScratchDir;
        for (int n = 0; n < ClipFrames; ++n) {
            const ArgbPixels frame = test::numberedFrame(n);
            char name[32];
            std::snprintf(name, sizeof name, "numbered_%04d.png", n);
            writeImage(clips_->file(name),
                       {frame.argb.data(), frame.width, frame.height, frame.width * 4},
                       {0, 0, frame.width, frame.height});
        }
        const std::string frames = clips_->file("numbered_%04d.png");
        struct Encoding {
            const char* clip;
            const char* codec;
        };
        const Encoding encodings[] = {
            // Key frames every 10 frames and B-frames: frames are decoded out
            // of order and a read from frame 37 seeks to frame 30.
            {"h264.mp4", "-c:v libx264 -bf 3 -g 10 -pix_fmt yuv420p"},
            {"prores.mov", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"},
            // Matroska lists no frame count: the end shows only when reading.
            {"ffv1.mkv", "-c:v ffv1 -g 10"},
        };
        for (const auto& e : encodings) {
            const RunResult made =
                shell(std::string(FFMPEG_EXE) + " -loglevel error -y -framerate 24 -i '" + frames +
                      "' " + e.codec + " '" + clips_->file(e.clip) + "'");
            ASSERT_EQ(made.exitCode, 0) << e.clip << ": " << made.err;
        }
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    static RunResult shell(const std::string& command) {
        test::ScratchDir logs;
        test::Child child("/bin/sh", {"-c", command}, logs);
        return child.wait();
    }

    RunResult quiltra(std::vector<std::string> args) {
        return test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    static std::string clip(const std::string& name) { return clips_->file(name); }

    // The numbers shown by out_NNNN.png for each frame rendered, in order
    // of the files, -1 for a file that shows none.
    std::vector<int> numbersWritten() const {
        std::vector<int> numbers;
        for (const auto& name : dir_.listing()) {
            numbers.push_back(test::numberShown(readImage(dir_.file(name), 1u << 20).pixels));
        }
        return numbers;
    }

    std::vector<std::string> outputNames(int first, int last) const {
        std::vector<std::string> names;
        for (int n = first; n <= last; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "out_%04d.png", n);
            names.push_back(name);
        }
        return names;
    }

    // Shared by the whole suite and only read by the tests. Anything a test writes belongs in
    // dir_, or it would be seen by the tests after it.
    static inline test::ScratchDir* clips_ = nullptr;
    // GoogleTest builds a new fixture for each test, so this starts out empty every time, but it
    // is shared by the rows of a table within one test.
    test::ScratchDir dir_;
    // Kept apart from dir_, because tests compare the listing of dir_ with the exact files a run
    // should leave.
    test::ScratchDir logs_;
};

TEST_F(Movies, EachFrameIsTheClipsFrameOfThatNumber) {
    struct Case {
        std::string input;  // a clip, or a shell command that pipes one
        std::string frames;
        int first, last;
    };
    const std::string pipe = std::string(FFMPEG_EXE) + " -loglevel error -i '" + clip("h264.mp4") +
                             "' -c:v ffv1 -f nut - | " + QUILTRA_EXE + " render - ";
    const Case cases[] = {
        {"h264.mp4", "37-40", 37, 40},         {"h264.mp4", "0-2", 0, 2},
        {"h264.mp4", "", 0, ClipFrames - 1},   {"prores.mov", "37-40", 37, 40},
        {"prores.mov", "", 0, ClipFrames - 1}, {"ffv1.mkv", "37-40", 37, 40},
        {"ffv1.mkv", "", 0, ClipFrames - 1},   {pipe, "37-40", 37, 40},
        {pipe, "", 0, ClipFrames - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " --frames " + c.frames);
        for (const auto& name : dir_.listing()) std::filesystem::remove(dir_.file(name));
        const std::string output = dir_.file("out_%04d.png");
        RunResult run;
        if (c.input == pipe) {
            run = shell(pipe + "'" + output + "' -q" +
                        (c.frames.empty() ? "" : " --frames " + c.frames));
        } else {
            std::vector<std::string> args{"render", clip(c.input), output, "-q"};
            if (!c.frames.empty()) args.insert(args.end(), {"--frames", c.frames});
            run = quiltra(args);
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(dir_.listing(), outputNames(c.first, c.last));
        std::vector<int> expected;
        for (int n = c.first; n <= c.last; ++n) expected.push_back(n);
        EXPECT_EQ(numbersWritten(), expected);
    }
}

}  // namespace
}  // namespace cli
