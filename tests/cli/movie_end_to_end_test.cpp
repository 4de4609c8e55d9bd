// quiltra on movies that ffmpeg made: every frame rendered is the clip's own
// frame of that number, from files of several containers and codecs and
// from a pipe.
#include <gtest/gtest.h>
#include <pipeline/files/image_read.h>
#include <pipeline/files/image_write.h>
#include <pipeline/settings/value_text.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "media/numbered_frames.h"
#include "run_quiltra.h"

#if !defined(QUILTRA_EXE) || !defined(FFMPEG_EXE)
#error "QUILTRA_EXE and FFMPEG_EXE must name the programs"
#endif

namespace cli {

using pipeline::ArgbPixels;
using pipeline::quoted;
using pipeline::readImage;
using pipeline::writeImage;

namespace {

using test::RunResult;

constexpr int ClipFrames = 60;

// For the shell. Built piece by piece: GCC 12 at -O3 misreads a literal
// prefixed to a temporary string as an overlapping copy.
std::string quoted(const std::string& text) {
    std::string result = "'";
    result += text;
    result += '\'';
    return result;
}

RunResult shell(const std::string& command) {
    pipeline::test::ScratchDir logs;
    test::Child child("/bin/sh", {"-c", command}, logs);
    return child.wait();
}

std::string probe(const std::string& movie, const std::string& entries) {
    return shell(std::string(FFPROBE_EXE) + " -v error -select_streams v:0 -show_entries " +
                 entries + " -of default=noprint_wrappers=1 '" + movie + "'")
        .out;
}

// The clips are made once for all tests: 60 numbered frames at 24 fps.
class Movies : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        clips_ = new pipeline::test::ScratchDir;
        for (int n = 0; n < ClipFrames; ++n) {
            const ArgbPixels frame = pipeline::test::numberedFrame(n);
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
            // MPEG-TS starts its video after time 0 (at 1.483 s here).
            {"h264.ts", "-c:v libx264 -bf 3 -g 10 -pix_fmt yuv420p"},
            // Frames 10-14 and 40-42 left out, the others keeping their times.
            {"gaps.mkv",
             "-vf \"select='not(between(n\\,10\\,14)+between(n\\,40\\,42))'\" "
             "-fps_mode passthrough -c:v ffv1"},
            // Key frames only, the index first: cutting off the file's last
            // bytes takes exactly its last frame.
            {"intra.mp4", "-c:v libx264 -g 1 -pix_fmt yuv420p -movflags +faststart"},
        };
        for (const auto& e : encodings) {
            const RunResult made =
                shell(std::string(FFMPEG_EXE) + " -loglevel error -y -framerate 24 -i '" + frames +
                      "' " + e.codec + " '" + clips_->file(e.clip) + "'");
            ASSERT_EQ(made.exitCode, 0) << e.clip << ": " << made.err;
        }
        // One second of silence, then a tone: a trim in the wrong place shows.
        const RunResult sound =
            shell(std::string(FFMPEG_EXE) + " -loglevel error -y -i '" + clips_->file("h264.mp4") +
                  "' -f lavfi -i 'aevalsrc=if(gte(t\\,1)\\,sin(440*2*PI*t)\\,0):s=48000:d=2.5' "
                  "-map 0:v -map 1:a -c:v copy -c:a aac -shortest '" +
                  clips_->file("sound.mp4") + "'");
        ASSERT_EQ(sound.exitCode, 0) << sound.err;
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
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
            numbers.push_back(
                pipeline::test::numberShown(readImage(dir_.file(name), 1u << 20).pixels));
        }
        return numbers;
    }

    static inline pipeline::test::ScratchDir* clips_ = nullptr;
    pipeline::test::ScratchDir dir_;
    pipeline::test::ScratchDir logs_;
};

TEST_F(Movies, EachFrameIsTheClipsFrameOfThatNumber) {
    // "pipe" feeds the H.264 clip through ffmpeg as NUT on standard input.
    struct Case {
        std::string input;
        std::string frames;
        int first, last;
        bool pipeOut = false;          // quiltra writes NUT to standard output, ffmpeg the images
        std::vector<int> listed = {};  // the frames, when not every one from first to last
    };
    const Case cases[] = {
        {"h264.mp4", "37-40", 37, 40},
        {"h264.mp4", "0-2", 0, 2},
        {"h264.mp4", "", 0, ClipFrames - 1},
        {"h264.mp4", "50-59", 50, ClipFrames - 1},  // to the last frame, which is allowed
        {"prores.mov", "37-40", 37, 40},
        {"prores.mov", "50-59", 50, ClipFrames - 1},
        {"prores.mov", "", 0, ClipFrames - 1},
        {"ffv1.mkv", "37-40", 37, 40},
        {"ffv1.mkv", "", 0, ClipFrames - 1},
        {"h264.ts", "0-2", 0, 2},
        {"h264.ts", "18-22", 18, 22},
        {"h264.ts", "37-40", 37, 40},
        {"h264.ts", "", 0, ClipFrames - 1},
        {"pipe", "37-40", 37, 40},
        {"pipe", "", 0, ClipFrames - 1},
        {"pipe", "37-40", 37, 40, true},
        {"h264.mp4", "", 0, ClipFrames - 1, true},
        {"h264.mp4", "36-48x4", 36, 48, false, {36, 40, 44, 48}},
        {"ffv1.mkv", "1,5,37", 1, 37, false, {1, 5, 37}},
    };
    const std::string ffmpeg = std::string(FFMPEG_EXE) + " -loglevel error ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " --frames " + c.frames + (c.pipeOut ? " to a pipe" : ""));
        for (const auto& name : dir_.listing()) std::filesystem::remove(dir_.file(name));
        const std::string images = quoted(dir_.file("out_%04d.png"));
        std::string command = c.input == "pipe"
                                  ? ffmpeg + "-i '" + clip("h264.mp4") + "' -c:v ffv1 -f nut - | " +
                                        QUILTRA_EXE + " render -"
                                  : std::string(QUILTRA_EXE) + " render '" + clip(c.input) + "'";
        const std::string frames = c.frames.empty() ? "" : " --frames " + c.frames;
        if (c.pipeOut) {
            // With progress lines on: they must stay off standard output.
            command += " -" + frames + " | " + ffmpeg + "-f nut -i - -start_number " +
                       std::to_string(c.first) + " " + images;
        } else {
            command += " " + images + frames + " -q";
        }
        const RunResult run = shell(command);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<int> expected = c.listed;
        if (expected.empty()) {
            for (int n = c.first; n <= c.last; ++n) expected.push_back(n);
        }
        std::vector<std::string> names;
        for (const int frame : expected) {
            char name[32];
            std::snprintf(name, sizeof name, "out_%04d.png", frame);
            names.push_back(name);
        }
        ASSERT_EQ(dir_.listing(), names);
        EXPECT_EQ(numbersWritten(), expected);
    }
}

// A movie rendered into a movie keeps a few decoded pictures in flight,
// each turned to ARGB on a render job's thread while the decoder goes on:
// every frame written is the clip's frame of that number, and the same bits
// for one job, the movie default and more jobs than it.
TEST_F(Movies, FramesInFlightIntoAMovieAreEachTheirOwn) {
    pipeline::test::ScratchDir movies;
    std::string firstFrames;
    for (const std::string jobs : {"", "1", "7"}) {
        SCOPED_TRACE("--jobs " + jobs);
        for (const auto& name : dir_.listing()) std::filesystem::remove(dir_.file(name));
        const std::string movie = movies.file("jobs" + jobs + ".mkv");
        std::vector<std::string> args = {"render", clip("h264.mp4"), movie, "-q"};
        if (!jobs.empty()) args.insert(args.end(), {"--jobs", jobs});
        const RunResult run = quiltra(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string ffmpeg = std::string(FFMPEG_EXE) + " -loglevel error -i '" + movie + "'";
        const RunResult images =
            shell(ffmpeg + " -start_number 0 " + quoted(dir_.file("out_%04d.png")));
        ASSERT_EQ(images.exitCode, 0) << images.err;
        std::vector<int> expected;
        for (int n = 0; n < ClipFrames; ++n) expected.push_back(n);
        EXPECT_EQ(numbersWritten(), expected);
        const RunResult frames = shell(ffmpeg + " -f framemd5 -");
        ASSERT_EQ(frames.exitCode, 0) << frames.err;
        if (firstFrames.empty()) firstFrames = frames.out;
        EXPECT_EQ(frames.out, firstFrames);
    }
}

TEST_F(Movies, WhereTheStreamHasNoFrameTheOneBeforeIsShown) {
    struct Case {
        const char* frames;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"8-16", {8, 9, 9, 9, 9, 9, 9, 15, 16}},
        {"41-44", {39, 39, 43, 44}},  // after a seek, which lands on frame 39
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        for (const auto& name : dir_.listing()) std::filesystem::remove(dir_.file(name));
        const RunResult run = quiltra(
            {"render", clip("gaps.mkv"), dir_.file("out_%04d.png"), "--frames", c.frames, "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(numbersWritten(), c.shown);
    }
}

// The stream is for a program: a terminal as its reader is refused before
// anything is written (`script` gives quiltra a terminal for its output).
TEST_F(Movies, AStreamIsNotWrittenToATerminal) {
    const RunResult run = shell(
        "script -qec " +
        quoted(std::string(QUILTRA_EXE) + " render " + quoted(clip("h264.mp4")) + " - --frames 0") +
        " /dev/null");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("output \"-\" is standard output, which is a terminal here"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("nut/multimedia"), std::string::npos);

    // Only standard output counts: sent on to a file, the stream is written
    // while the messages still go to the terminal.
    const std::string stream = dir_.file("from_a_terminal.nut");
    const RunResult sent =
        shell("script -qec " +
              quoted(std::string(QUILTRA_EXE) + " render " + quoted(clip("h264.mp4")) +
                     " - --frames 0 > " + quoted(stream)) +
              " /dev/null");
    EXPECT_EQ(sent.exitCode, 0) << sent.out;
    EXPECT_EQ(probe(stream, "stream=codec_type"), "codec_type=video\n");
}

TEST_F(Movies, StandardOutputCarriesTheStreamAlone) {
    // Progress lines on, as a user runs it: they go to standard error.
    const std::string stream = dir_.file("out.nut");
    const RunResult run = shell(std::string(QUILTRA_EXE) + " render " + quoted(clip("h264.mp4")) +
                                " - --frames 3-5 > " + quoted(stream));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("frame 5"), std::string::npos) << run.err;
    EXPECT_EQ(
        pipeline::test::readBytes(stream).rfind(std::string("nut/multimedia container\0", 25), 0),
        0u);
    EXPECT_EQ(probe(stream,
                    "stream=codec_name,pix_fmt -count_frames -show_entries "
                    "stream=nb_read_frames"),
              "codec_name=rawvideo\npix_fmt=argb\nnb_read_frames=3\n");

    // Its frames are the rendered pixels themselves: those of the same
    // frames written as images, every byte.
    const std::string images = dir_.file("frame_%04d.png");
    ASSERT_EQ(shell(std::string(QUILTRA_EXE) + " render " + quoted(clip("h264.mp4")) + " " +
                    quoted(images) + " --frames 3-5 -q")
                  .exitCode,
              0);
    const auto asArgb = [&](const std::string& input, const std::string& out) {
        const RunResult decoded = shell(std::string(FFMPEG_EXE) + " -loglevel error -y " + input +
                                        " -f rawvideo -pix_fmt argb " + quoted(out));
        EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
        return pipeline::test::readBytes(out);
    };
    const std::string fromStream = asArgb("-i " + quoted(stream), dir_.file("stream.argb"));
    const std::string fromImages =
        asArgb("-start_number 3 -i " + quoted(images), dir_.file("images.argb"));
    EXPECT_FALSE(fromImages.empty());
    EXPECT_TRUE(fromStream == fromImages)
        << fromStream.size() << " bytes against " << fromImages.size();

    // A reader that goes away ends the render with a write error, not a signal.
    const RunResult cut =
        shell("{ " + std::string(QUILTRA_EXE) + " render " + quoted(clip("h264.mp4")) +
              " - -q; echo \"exit $?\" >&2; } | head -c 1000 > /dev/null");
    EXPECT_NE(cut.err.find(": standard output: cannot write: Broken pipe"), std::string::npos)
        << cut.err;
    EXPECT_NE(cut.err.find("exit 1\n"), std::string::npos) << cut.err;
}

// A movie's first frame as ffmpeg decodes it, in RGBA.
ArgbPixels decodedByFfmpeg(const std::string& movie, const std::string& png,
                           const std::string& decoder = "") {
    const RunResult run = shell(std::string(FFMPEG_EXE) + " -loglevel error -y " +
                                (decoder.empty() ? "" : "-c:v " + decoder + " ") + "-i '" + movie +
                                "' -frames:v 1 -pix_fmt rgba '" + png + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readImage(png, 1u << 24).pixels;
}

const std::uint8_t* pixelAt(const ArgbPixels& image, int x, int y) {
    return &image.argb[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST_F(Movies, ColourBarsComeBackAsFfmpegReadsThem) {
    // Full-intensity bars: the matrix and range of the file must match its
    // tags, or ffmpeg's conversion back shifts the saturated colours.
    const std::uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    struct Case {
        int width, height;
        const char* output;
        std::vector<std::string> options;
        const char* stream;  // as ffprobe shows it
    };
    const Case cases[] = {
        {720,
         480,
         "bars.mp4",
         {},
         "codec_name=h264\npix_fmt=yuv420p\ncolor_range=tv\ncolor_space=bt709\n"},
        {1280,
         720,
         "bars.mp4",
         {},
         "codec_name=h264\npix_fmt=yuv420p\ncolor_range=tv\ncolor_space=bt709\n"},
        // JPEG's own YUV: full range, BT.601.
        {720,
         480,
         "bars.mov",
         {"--codec", "mjpeg"},
         "codec_name=mjpeg\npix_fmt=yuvj444p\ncolor_range=pc\ncolor_space=bt470bg\n"},
    };
    for (const Case& c : cases) {
        const int width = c.width, height = c.height;
        SCOPED_TRACE(std::string(c.output) + " " + std::to_string(width) + " x " +
                     std::to_string(height));
        ArgbPixels image{width, height, {}};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* bar = bars[x * 8 / width];
                image.argb.insert(image.argb.end(), {255, bar[0], bar[1], bar[2]});
            }
        }
        const std::string in = dir_.file("bars.png");
        writeImage(in, {image.argb.data(), width, height, width * 4}, {0, 0, width, height});
        const std::string movie = dir_.file(c.output);
        std::vector<std::string> args = {"render", in, movie, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = quiltra(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(probe(movie, "stream=codec_name,pix_fmt,color_space,color_range,color_primaries"),
                  std::string(c.stream) + "color_primaries=bt709\n");
        // Read back by ffmpeg, and by quiltra itself: its matrix the tag's too
        // (its bilinear chroma a level or two softer beside the seams).
        const RunResult ours = quiltra({"render", movie, dir_.file("ours.png"), "-q"});
        ASSERT_EQ(ours.exitCode, 0) << ours.err;
        const std::pair<ArgbPixels, int> readers[] = {
            {decodedByFfmpeg(movie, dir_.file("back.png")), 4},
            {readImage(dir_.file("ours.png"), 1u << 24).pixels, 6}};
        for (const auto& [back, tolerance] : readers) {
            ASSERT_EQ(back.width, width);
            for (int bar = 0; bar < 8; ++bar) {
                // Both the bar's middle and a point near its edges, off the chroma seams.
                for (const int x : {(2 * bar + 1) * width / 16, bar * width / 8 + 8}) {
                    const std::uint8_t* px = pixelAt(back, x, height / 2);
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_NEAR(px[1 + c], bars[bar][c], tolerance)
                            << "bar " << bar << " x " << x;
                    }
                }
            }
        }
    }
}

TEST_F(Movies, FullRangeYuvIsReadAsFullRange) {
    // Ramps of mid levels, where reading full range as limited shows (at
    // black and white it only clips).
    const int width = 256, height = 16;
    ArgbPixels image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.argb.insert(image.argb.end(), {255, static_cast<std::uint8_t>(x),
                                                 static_cast<std::uint8_t>(x * 3 / 4 + 32),
                                                 static_cast<std::uint8_t>(255 - x)});
        }
    }
    const std::string in = dir_.file("ramps.png");
    writeImage(in, {image.argb.data(), width, height, width * 4}, {0, 0, width, height});
    struct Case {
        const char* movie;
        const char* codec;
    };
    const Case cases[] = {
        {"mjpeg.avi", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p"},  // a J format: full range by name
        {"full.mp4", "-c:v libx264 -crf 10 -pix_fmt yuv420p -color_range pc"},  // by its tag
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        const std::string movie = dir_.file(c.movie);
        const RunResult made = shell(std::string(FFMPEG_EXE) + " -loglevel error -y -i " +
                                     quoted(in) + " " + c.codec + " " + quoted(movie));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_NE(probe(movie, "stream=color_range").find("color_range=pc"), std::string::npos);
        const std::string out = dir_.file("out.png");
        const RunResult run = quiltra({"render", movie, out, "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ArgbPixels ours = readImage(out, 1u << 24).pixels;
        const ArgbPixels theirs = decodedByFfmpeg(movie, dir_.file("back.png"));
        ASSERT_EQ(ours.width, width);
        ASSERT_EQ(theirs.width, width);
        double sum = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int ch = 0; ch < 3; ++ch)
                    sum += std::abs(pixelAt(ours, x, y)[1 + ch] - pixelAt(theirs, x, y)[1 + ch]);
            }
        }
        EXPECT_LT(sum / (width * height * 3), 1.5);
    }
}

// Frames left to swscale and frames too small for the fast path, read as
// ffmpeg's accurate path reads them: its packed RGB converters write a byte
// past the last pixel, which once broke the layer's heap at these sizes.
TEST_F(Movies, PackedRgbAndTinyFramesAreFfmpegsBytes) {
    struct Case {
        const char* format;
        const char* size;  // width:height
    };
    const Case cases[] = {{"rgb24", "3:2"},   {"bgr24", "5:2"}, {"rgb565le", "7:2"},
                          {"yuv420p", "1:1"}, {"nv12", "3:3"},  {"yuv444p10le", "5:3"}};
    const std::string ffmpeg = std::string(FFMPEG_EXE) + " -loglevel error -y ";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.size);
        const std::string clip = dir_.file("clip.nut"), out = dir_.file("out.nut");
        const RunResult made = shell(
            ffmpeg + "-f lavfi -i testsrc2=s=64x64:r=24:d=0.25 -vf format=rgb24,crop=" + c.size +
            ":7:5,format=" + c.format + " -c:v rawvideo " + quoted(clip));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const RunResult run = quiltra({"render", clip, out, "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const RunResult compared =
            shell(ffmpeg + "-i " + quoted(out) + " -c copy -f rawvideo " +
                  quoted(dir_.file("ours.raw")) + " && " + ffmpeg + "-i " + quoted(clip) +
                  " -sws_flags bicubic+accurate_rnd+full_chroma_int -pix_fmt argb -f rawvideo " +
                  quoted(dir_.file("theirs.raw")) + " && cmp " + quoted(dir_.file("ours.raw")) +
                  " " + quoted(dir_.file("theirs.raw")));
        EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
    }
}

TEST_F(Movies, TheMovieRunsAtTheFramesRate) {
    struct Case {
        std::string input;
        const char* movie;
        std::vector<std::string> options;
        const char* rate;  // as ffprobe gives it
    };
    const Case cases[] = {
        {clip("h264.mp4"), "same.mp4", {"--frames", "0-9"}, "24/1"},  // the input's
        {clip("h264.mp4"), "retimed.mov", {"--frames", "0-9", "--fps", "25"}, "25/1"},
        {clip("numbered_%04d.png"),
         "ntsc.mkv",
         {"--frames", "0-9", "--fps", "30000/1001"},
         "30000/1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        std::vector<std::string> args{"render", c.input, dir_.file(c.movie), "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = quiltra(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(probe(dir_.file(c.movie), "stream=r_frame_rate"),
                  "r_frame_rate=" + std::string(c.rate) + "\n");
        EXPECT_EQ(probe(dir_.file(c.movie), "stream=nb_read_frames -count_frames"),
                  "nb_read_frames=10\n");
    }
}

TEST_F(Movies, AlphaIsKeptWhereTheCodecHasItAsFfmpegReadsIt) {
    // Alpha rises across the frame; colour is constant where it shows.
    const int width = 64, height = 16;
    ArgbPixels image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.argb.insert(image.argb.end(),
                              {static_cast<std::uint8_t>(x * 255 / (width - 1)), 200, 40, 90});
        }
    }
    const std::string in = dir_.file("fade.png");
    writeImage(in, {image.argb.data(), width, height, width * 4}, {0, 0, width, height});
    struct Case {
        const char* movie;
        const char* decoder;  // ffmpeg's own VP9 decoder drops the alpha
        int tolerance;
    };
    const Case cases[] = {{"fade.mov", "", 2}, {"fade.mkv", "", 0}, {"fade.webm", "libvpx-vp9", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        const RunResult run = quiltra({"render", in, dir_.file(c.movie), "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ArgbPixels back =
            decodedByFfmpeg(dir_.file(c.movie), dir_.file("back.png"), c.decoder);
        ASSERT_EQ(back.width, width);
        for (int x = 0; x < width; ++x) {
            EXPECT_NEAR(pixelAt(back, x, height / 2)[0], x * 255 / (width - 1), c.tolerance)
                << "column " << x;
        }
    }
}

TEST_F(Movies, WithoutAlphaFramesLieOverTheBackgroundAndOddSizesArePadded) {
    // 150 % of 101 pixels is 153, with quarter-covered edge columns: H.264
    // at 4:2:0 needs 154, so one column of background is added.
    ArgbPixels image{101, 8, {}};
    for (int i = 0; i < 101 * 8; ++i) image.argb.insert(image.argb.end(), {255, 0, 0, 0});
    const std::string in = dir_.file("black.png");
    writeImage(in, {image.argb.data(), 101, 8, 101 * 4}, {0, 0, 101, 8});
    const std::string movie = dir_.file("padded.mp4");
    const RunResult run = quiltra(
        {"render", in, movie, "--output-width", "150", "--background", "255,255,255", "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + movie +
                           ": 153 x 8 frames padded to 154 x 8 with the background"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(probe(movie, "stream=width,height"), "width=154\nheight=8\n");
    const ArgbPixels back = decodedByFfmpeg(movie, dir_.file("back.png"));
    const int row = 4;
    // A quarter of black over white; the padding white; the middle black.
    EXPECT_NEAR(pixelAt(back, 0, row)[1], 191, 12);
    EXPECT_NEAR(pixelAt(back, 153, row)[1], 255, 12);
    EXPECT_NEAR(pixelAt(back, 76, row)[1], 0, 6);
}

// Encoders chosen by name open with what they need and say nothing of their
// own: DNxHR in each of its profiles, x265 without its account.
TEST_F(Movies, NamedEncodersOpenAndKeepQuiet) {
    ArgbPixels image{320, 240, std::vector<std::uint8_t>(320 * 240 * 4, 255)};
    const std::string in = dir_.file("white.png");
    writeImage(in, {image.argb.data(), 320, 240, 320 * 4}, {0, 0, 320, 240});
    struct Case {
        std::vector<std::string> options;
        const char* output;
        const char* stream;  // as ffprobe shows it
    };
    const Case cases[] = {
        {{"--codec", "dnxhd"}, "hq.mov", "codec_name=dnxhd\nprofile=DNXHR HQ\npix_fmt=yuv422p\n"},
        {{"--codec", "dnxhd", "--profile", "dnxhr_lb"},
         "lb.mov",
         "codec_name=dnxhd\nprofile=DNXHR LB\npix_fmt=yuv422p\n"},
        {{"--codec", "dnxhd", "--profile", "dnxhr_444"},
         "444.mxf",
         "codec_name=dnxhd\nprofile=DNXHR 444\npix_fmt=yuv444p10le\n"},
        {{"--codec", "libx265"}, "hevc.mp4", "codec_name=hevc\nprofile=Main\npix_fmt=yuv420p\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string movie = dir_.file(c.output);
        std::vector<std::string> args = {"render", in, movie, "--frames", "0-1", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = quiltra(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(probe(movie, "stream=codec_name,profile,pix_fmt"), c.stream);
    }
}

// FFV1 is asked for 16 slices, which it cannot cut a frame this large into:
// the frame takes FFmpeg's own slice count and is still lossless.
// The slices FFmpeg's FFV1 decoder finds in a movie's first frame, 0 for none.
int ffv1Slices(const std::string& movie) {
    const RunResult run = shell(std::string(FFMPEG_EXE) + " -nostats -v debug -debug pict -i '" +
                                movie + "' -frames:v 1 -f null - 2>&1");
    std::smatch slices;
    const std::regex pattern(R"(keyframe:1 .*slices:(\d+))");
    return std::regex_search(run.out, slices, pattern) ? std::stoi(slices[1]) : 0;
}

TEST_F(Movies, ALosslessMovieTakesFramesTooLargeForSixteenSlices) {
    // Of a size to have them, a frame is cut in 16 slices to be coded in parallel.
    ArgbPixels small{320, 240, std::vector<std::uint8_t>(320 * 240 * 4, 255)};
    const std::string smallIn = dir_.file("small.png");
    writeImage(smallIn, {small.argb.data(), 320, 240, 320 * 4}, {0, 0, 320, 240});
    const std::string smallMovie = dir_.file("small.mkv");
    ASSERT_EQ(quiltra({"render", smallIn, smallMovie, "-q"}).exitCode, 0);
    EXPECT_EQ(ffv1Slices(smallMovie), 16);

    constexpr int Width = 9600, Height = 7200;
    ArgbPixels image{Width, Height, std::vector<std::uint8_t>(std::size_t{Width} * Height * 4)};
    for (std::size_t i = 0; i < image.argb.size(); i += 4) {
        image.argb[i] = 255;
        image.argb[i + 1] = static_cast<std::uint8_t>(i / 4 % 251);
    }
    const std::string in = dir_.file("large.png");
    writeImage(in, {image.argb.data(), Width, Height, Width * 4}, {0, 0, Width, Height});
    const std::string movie = dir_.file("large.mkv");
    const RunResult run = quiltra({"render", in, movie, "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(probe(movie, "stream=codec_name,width,height"),
              "codec_name=ffv1\nwidth=9600\nheight=7200\n");
    const std::string png = dir_.file("back.png");
    const RunResult decoded = shell(std::string(FFMPEG_EXE) + " -loglevel error -i '" + movie +
                                    "' -pix_fmt rgba '" + png + "'");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_TRUE(readImage(png, std::uint64_t{Width} * Height).pixels.argb == image.argb);
    const int slices = ffv1Slices(movie);
    EXPECT_GT(slices, 0);
    EXPECT_NE(slices, 16);
}

// The loudest audio sample of a movie in dB, from ffmpeg's volumedetect.
double loudestAudio(const std::string& movie) {
    const RunResult run = shell(std::string(FFMPEG_EXE) + " -nostats -i '" + movie +
                                "' -map 0:a -af volumedetect -f null - 2>&1");
    const auto at = run.out.find("max_volume: ");
    if (at == std::string::npos) return -1000;
    const std::string value = run.out.substr(at + 12);
    return value.starts_with("-inf") ? -1000 : std::stod(value);
}

double durationOf(const std::string& movie, const char* stream) {
    const std::string text = probe(movie, std::string("stream=duration -select_streams ") + stream);
    const auto at = text.find("duration=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 9);
}

double startOf(const std::string& movie, const char* stream) {
    const std::string text =
        probe(movie, std::string("stream=start_time -select_streams ") + stream);
    const auto at = text.find("start_time=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 11);
}

TEST_F(Movies, AudioIsCopiedTrimmedToTheFrames) {
    struct Case {
        const char* movie;
        std::string frames;
        std::vector<std::string> options;
        bool audio;
        double loudest;  // dB: a tone is near 0, the silence far below
        const char* warning;
    };
    const Case cases[] = {
        {"tone.mp4", "30-50", {}, true, -3, ""},   // from 1.25 s, all tone
        {"quiet.mp4", "0-18", {}, true, -60, ""},  // to 0.79 s, all silence
        {"tone.mkv", "30-50", {}, true, -3, ""},
        {"none.mp4", "30-50", {"--no-audio"}, false, 0, ""},
        {"tone.webm", "30-50", {}, true, -3, "audio: aac cannot go into WebM; encoded as Opus"},
        {"none.mov", "30-50", {"--fps", "25"}, false, 0, "--fps 25 retimes the frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        const std::string movie = dir_.file(c.movie);
        std::vector<std::string> args{"render",   clip("sound.mp4"), movie,
                                      "--frames", c.frames,          "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = quiltra(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        const std::string streams = probe(movie, "stream=codec_type -select_streams a");
        EXPECT_EQ(streams.find("codec_type=audio") != std::string::npos, c.audio) << streams;
        if (!c.audio) continue;
        const double loudest = loudestAudio(movie);
        if (c.loudest > -10) {
            EXPECT_GT(loudest, c.loudest);
        } else {
            EXPECT_LT(loudest, c.loudest);
        }
        // Starting with the video: the trimmed part's time shifted to the
        // movie's start (AAC's priming samples may lead by a frame).
        EXPECT_NEAR(startOf(movie, "a"), startOf(movie, "v"), 1.0 / 24);
        // Within one frame of the video's length (Matroska keeps no length per stream).
        if (!std::string(c.movie).ends_with(".mkv") && !std::string(c.movie).ends_with(".webm")) {
            EXPECT_NEAR(durationOf(movie, "a"), durationOf(movie, "v"), 1.0 / 24);
        }
    }
}

TEST_F(Movies, ProbeSaysWhatAnInputHolds) {
    // A movie's name is only a name: '%' and '#' in it are no frame field.
    const std::string oddName = dir_.file("50%_take#2.mp4");
    std::filesystem::copy_file(clip("h264.mp4"), oddName);
    struct Case {
        std::string file;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {clip("h264.mp4"),
         {"Video:      h264 (High)\n", "Size:       128 x 32\n", "Pixels:     yuv420p, 8-bit\n",
          "Alpha:      no\n", "Frame rate: 24 fps\n", "Frames:     60 (0 to 59)\n",
          "Duration:   2.50 s\n"}},
        {clip("prores.mov"),
         {"Video:      prores (4444)\n", "Alpha:      yes\n", "Frames:     60 (0 to 59)\n"}},
        {clip("ffv1.mkv"), {"Video:      ffv1\n", "Frames:     about 60 (from the duration)\n"}},
        {clip("sound.mp4"), {"Audio:      aac, 48000 Hz, mono\n"}},
        {clip("numbered_%04d.png"), {"Files:      60\n", "Frames:     0 to 59\n"}},
        {clip("numbered_0007.png"), {"Size:       128 x 32\n", "Frames:     any"}},
        {oddName, {"Video:      h264 (High)\n", "Frames:     60 (0 to 59)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run = quiltra({"probe", c.file});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const auto& line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    const RunResult missing = quiltra({"probe", clip("none.mp4")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "quiltra: " + clip("none.mp4") + ": no such file\n");
}

TEST_F(Movies, BadMoviesFailCleanly) {
    const std::string mp4 = pipeline::test::readBytes(clip("h264.mp4"));
    const std::string mkv = pipeline::test::readBytes(clip("ffv1.mkv"));
    pipeline::test::writeBytes(dir_.file("no_index.mp4"), mp4.substr(0, mp4.size() / 2));
    pipeline::test::writeBytes(dir_.file("cut.mkv"), mkv.substr(0, mkv.size() * 6 / 10));
    pipeline::test::writeBytes(dir_.file("text.mp4"), "not a movie at all\n");
    std::string damaged = mp4;
    for (std::size_t i = mp4.size() / 3; i < mp4.size() / 3 + 600; ++i) damaged[i] ^= 0x5a;
    pipeline::test::writeBytes(dir_.file("damaged.mp4"), damaged);
    const std::string head =
        std::string(FFMPEG_EXE) + " -loglevel error -y -i " + quoted(clip("sound.mp4"));
    ASSERT_EQ(shell(head + " -vn -c:a copy " + quoted(dir_.file("sound.mka"))).exitCode, 0);
    ASSERT_EQ(
        shell(head + " -c copy -movflags +faststart " + quoted(dir_.file("fast.mp4"))).exitCode, 0);
    const std::string fast = pipeline::test::readBytes(dir_.file("fast.mp4"));
    pipeline::test::writeBytes(dir_.file("cut.mp4"), fast.substr(0, fast.size() * 6 / 10));
    // Cut where its last frame's data begins: the index still lists it.
    const std::string intra = pipeline::test::readBytes(clip("intra.mp4"));
    const RunResult lastPacket =
        shell(std::string(FFPROBE_EXE) + " -v error -select_streams v:0 -show_entries packet=pos " +
              "-of csv=p=0 " + quoted(clip("intra.mp4")) + " | tail -n 1");
    ASSERT_EQ(lastPacket.exitCode, 0) << lastPacket.err;
    const std::size_t lastAt = std::stoul(lastPacket.out);
    ASSERT_LT(lastAt, intra.size());
    pipeline::test::writeBytes(dir_.file("last_cut.mp4"), intra.substr(0, lastAt));

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;  // in the one line of stderr
    };
    const Case cases[] = {
        {{dir_.file("cut.mkv")}, 1, ": the movie ends after frame "},
        {{dir_.file("cut.mp4")}, 1, dir_.file("cut.mp4") + ": frame "},
        {{dir_.file("damaged.mp4")}, 1, dir_.file("damaged.mp4") + ": frame "},
        {{dir_.file("last_cut.mp4"), "--frames", "59"},
         1,
         dir_.file("last_cut.mp4") +
             ": frame 59: the movie ends after frame 58 though its index lists 60 frames "
             "(a truncated file?)"},
        {{dir_.file("last_cut.mp4")}, 1, dir_.file("last_cut.mp4") + ": frame 59: the movie ends"},
        {{dir_.file("no_index.mp4")}, 1, dir_.file("no_index.mp4") + ": cannot open: "},
        {{dir_.file("text.mp4")}, 1, dir_.file("text.mp4") + ": cannot open: "},
        {{dir_.file("sound.mka")}, 2, "sound.mka: no video stream (it holds audio)"},
        {{clip("h264.mp4"), "--frames", "58-60"},
         2,
         "--frames: frame 60 is past the end of " + clip("h264.mp4") +
             ", which has 60 frames (0 to 59)"},
        {{clip("ffv1.mkv"), "--frames", "58-60"},
         2,
         "--frames: frame 60 is past the end of the input, which has 60 frames"},
        {{clip("h264.mp4"), "--codec", "ffv1"}, 2, "--codec: .mp4 cannot hold ffv1; it can hold: "},
        {{clip("h264.mp4"), "--crf", "99"}, 2, "--crf: 99 is outside 0 to 51 for libx264"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {dir_.file("out/out.mp4"), "-q"});
        std::string joined;
        for (const auto& arg : args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const auto ours = run.err.find("quiltra: ");
        ASSERT_NE(ours, std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.expected, ours), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const auto& name : dir_.listing()) EXPECT_FALSE(name.starts_with("out/")) << name;
    }
}

// Audio that runs on after the video (a camera's, an editor's export) makes
// the container's duration the audio's: the video's own frames still count,
// and the render ends with its last, audio cut there. A file cut short in
// its video is still called truncated.
TEST_F(Movies, AudioOutlastingTheVideoLeavesTheVideosLength) {
    constexpr int VideoFrames = 48;  // 2 s; the audio runs 3 s
    struct Case {
        const char* movie;
        const char* options;  // before the frames' input
        const char* codecs;
    };
    const Case cases[] = {
        {"long_audio.mkv", "", "-c:v ffv1 -c:a flac"},
        {"long_audio.mp4", "", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"long_audio.mov", "", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"long_audio.webm", "", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus"},
        // The audio starts half a second before the video.
        {"late_video.mkv", "-itsoffset 0.5", "-c:v ffv1 -c:a flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        const std::string input = dir_.file(c.movie);
        const RunResult made =
            shell(std::string(FFMPEG_EXE) + " -loglevel error -y " + c.options +
                  " -framerate 24 -t 2 -i " + quoted(clip("numbered_%04d.png")) +
                  " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 " + c.codecs + " " +
                  quoted(input));
        ASSERT_EQ(made.exitCode, 0) << made.err;

        const RunResult probed = quiltra({"probe", input});
        ASSERT_EQ(probed.exitCode, 0) << probed.err;
        EXPECT_NE(probed.out.find("Frames:     48 (0 to 47)\n"), std::string::npos) << probed.out;
        EXPECT_NE(probed.out.find("Duration:   2.00 s\n"), std::string::npos) << probed.out;

        const std::string extension = std::filesystem::path(c.movie).extension().string();
        const std::string output = dir_.file("out/out" + extension);
        const RunResult run = quiltra({"render", input, output, "-q"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (run.exitCode != 0) continue;
        EXPECT_EQ(probe(output, "stream=nb_read_packets -count_packets"),
                  "nb_read_packets=" + std::to_string(VideoFrames) + "\n");
        // The audio cut at the video's end, to its packet (FLAC's last 0.1 s).
        const std::string whole =
            shell(std::string(FFPROBE_EXE) + " -v error -show_entries format=duration " +
                  "-of default=noprint_wrappers=1:nokey=1 " + quoted(output))
                .out;
        EXPECT_NEAR(std::atof(whole.c_str()), 2.0, 0.15) << whole;
        EXPECT_NE(probe(output, "stream=codec_type -select_streams a").find("codec_type=audio"),
                  std::string::npos);
        std::filesystem::remove(output);
    }

    // Cut within the video: the duration the file states stands.
    const std::string whole = pipeline::test::readBytes(dir_.file("long_audio.mkv"));
    pipeline::test::writeBytes(dir_.file("cut.mkv"), whole.substr(0, whole.size() * 4 / 10));
    const RunResult cut = quiltra({"render", dir_.file("cut.mkv"), dir_.file("out/out.mkv"), "-q"});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_NE(cut.err.find(" though its duration gives about 72 frames (a truncated file?)\n"),
              std::string::npos)
        << cut.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out/out.mkv")));

    // Through a pipe, which cannot be measured first: the whole file renders
    // its video's frames, one cut short in its audio's tail is still called
    // truncated.
    struct Piped {
        std::string bytes;
        int exitCode;
    };
    const std::string tail = whole.substr(0, whole.size() * 97 / 100);
    for (const Piped& piped : {Piped{whole, 0}, Piped{tail, 1}}) {
        SCOPED_TRACE(piped.bytes.size());
        pipeline::test::writeBytes(dir_.file("piped.mkv"), piped.bytes);
        const std::string output = dir_.file("out/piped.mkv");
        std::filesystem::remove(output);
        const RunResult run = shell(quoted(QUILTRA_EXE) + " render - " + quoted(output) +
                                    " --no-audio -q < " + quoted(dir_.file("piped.mkv")));
        EXPECT_EQ(run.exitCode, piped.exitCode) << run.err;
        if (piped.exitCode == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(probe(output, "stream=nb_read_packets -count_packets"),
                      "nb_read_packets=" + std::to_string(VideoFrames) + "\n");
        } else {
            EXPECT_NE(run.err.find("though its duration gives about 72 frames (a truncated file?)"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
}

TEST_F(Movies, AnInterruptLeavesNoMovie) {
    // A closed terminal (SIGHUP) ends the render as Ctrl-C does.
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Tiny tiles on a large output: each frame takes long enough to be interrupted.
        test::Child child(
            QUILTRA_EXE,
            {"render", clip("h264.mp4"), dir_.file("out.mp4"), "--tile-width", "1", "--tile-height",
             "1", "--output-width", "800", "--output-height", "800", "--jobs", "2", "-q"},
            logs_);
        ASSERT_TRUE(child.started());
        // Once the first frame is in the movie's temporary file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dir_.listing().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(dir_.listing().size(), 1u);
        child.signal(signal);
        const RunResult run = child.wait(std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
        // No count of frames "written" into a movie that is not kept.
        EXPECT_EQ(run.err, "quiltra: interrupted; no movie written (a movie is kept only whole)\n");
        EXPECT_TRUE(dir_.listing().empty()) << dir_.listing().front();
    }
}

// Clips with the properties of real cameras and phones, made from the
// numbered frames (24 fps unless the row says) or from ffmpeg's test
// pattern where colour is what counts. Made on first use, once.
class CameraClips {
  public:
    explicit CameraClips(const std::string& numbered) : numbered_(numbered) {}

    std::string operator()(const std::string& name) {
        const std::string file = dir_.file(name);
        if (std::filesystem::exists(file)) return file;
        const std::string ffmpeg = std::string(FFMPEG_EXE) + " -loglevel error -y ";
        const std::string frames =
            ffmpeg + "-framerate 24 -i " + quoted(numbered_ + "/numbered_%04d.png");
        const std::string h264 = " -c:v libx264 -pix_fmt yuv420p ";
        const std::string pattern = ffmpeg + "-f lavfi -i testsrc2=s=160x120:r=24:d=0.5 ";
        std::string command;
        if (name == "variable.mp4") {
            // 24 frames at 24 fps, then 30 at 30 fps, timed in 1/600 s.
            command = frames +
                      " -frames:v 54 -vf \"settb=1/600,setpts='if(lt(N,24),N*25,600+(N-24)*20)'\" "
                      "-fps_mode passthrough -enc_time_base 1/600 -video_track_timescale 600 -bf 2 "
                      "-g 12" +
                      h264 + quoted(file);
        } else if (name == "variable_sound.mp4") {
            // Silence while the rate is 24, a tone from 1 s, where it becomes 30.
            command = ffmpeg + "-i " + quoted((*this)("variable.mp4")) +
                      " -f lavfi -i 'aevalsrc=if(gte(t\\,1)\\,sin(440*2*PI*t)\\,0):s=48000:d=2' "
                      "-map 0:v -map 1:a -c:v copy -c:a aac -shortest " +
                      quoted(file);
        } else if (name == "dropped.mp4") {
            // 30 fps with frames 10 to 14 lost, as a phone drops them.
            command = ffmpeg + "-framerate 30 -i " + quoted(numbered_ + "/numbered_%04d.png") +
                      " -vf \"select='not(between(n,10,14))'\" -fps_mode passthrough" + h264 +
                      quoted(file);
        } else if (name == "joined.mp4") {
            const std::string list = dir_.file("joined.txt");
            pipeline::test::writeBytes(list, "file '" + (*this)("first24.mp4") + "'\nfile '" +
                                                 (*this)("then30.mp4") + "'\n");
            command = ffmpeg + "-f concat -safe 0 -i " + quoted(list) + " -c copy " + quoted(file);
        } else if (name == "first24.mp4") {
            command = frames + " -frames:v 24" + h264 + quoted(file);
        } else if (name == "then30.mp4") {
            command = ffmpeg + "-framerate 30 -start_number 24 -i " +
                      quoted(numbered_ + "/numbered_%04d.png") + " -frames:v 30" + h264 +
                      quoted(file);
        } else if (name == "cut.mp4") {
            // From frame 12, whose key frame is 10: an edit list hides 10 and 11.
            command = ffmpeg + "-ss 0.5 -i " + quoted(numbered_ + "/h264.mp4") + " -c copy " +
                      quoted(file);
        } else if (name == "delayed.mp4") {
            // An edit list that starts the video half a second in.
            command = ffmpeg + "-itsoffset 0.5 -i " + quoted(numbered_ + "/h264.mp4") +
                      " -c copy " + quoted(file);
        } else if (name == "long.ts") {
            // One key frame: a seek lands on frames that refer to missing ones.
            command =
                frames + " -g 250 -keyint_min 250 -sc_threshold 0 -bf 3" + h264 + quoted(file);
        } else if (name == "open.ts") {
            command = frames + " -g 20 -bf 3 -x264-params open-gop=1" + h264 + quoted(file);
        } else if (name.starts_with("rotated")) {
            // The tag takes effect only when the stream is copied.
            command = ffmpeg + "-i " + quoted(numbered_ + "/h264.mp4") +
                      " -c copy -metadata:s:v:0 rotate=" + name.substr(7, name.size() - 11) + " " +
                      quoted(file);
        } else if (name == "wide_pixels.mp4") {
            command = frames + " -vf setsar=2/1" + h264 + quoted(file);
        } else if (name == "interlaced.mp4") {
            // Motion at 48 fields a second, woven into 24 frames, coded as fields.
            command = ffmpeg +
                      "-f lavfi -i testsrc2=s=160x120:r=48:d=1 -vf interlace=scan=tff "
                      "-flags +ildct+ilme" +
                      h264 + quoted(file);
        } else if (name == "prores422.mov") {
            command = pattern + "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le " + quoted(file);
        } else if (name == "high422.mp4") {
            command = pattern + "-c:v libx264 -pix_fmt yuv422p10le " + quoted(file);
        } else if (name == "full_range.mp4") {
            command = pattern + "-c:v libx264 -pix_fmt yuvj420p " + quoted(file);
        }
        EXPECT_FALSE(command.empty()) << name;
        const RunResult made = shell(command);
        EXPECT_EQ(made.exitCode, 0) << name << ": " << made.err;
        return file;
    }

  private:
    std::string numbered_;
    pipeline::test::ScratchDir dir_;
};

// The number each PNG in `dir` shows, by name.
std::vector<int> numbersIn(const pipeline::test::ScratchDir& dir) {
    std::vector<int> numbers;
    for (const auto& name : dir.listing()) {
        numbers.push_back(pipeline::test::numberShown(readImage(dir.file(name), 1u << 20).pixels));
    }
    return numbers;
}

TEST_F(Movies, CameraClipsGiveTheFramesFfmpegShows) {
    CameraClips clips(clips_->path().string());
    // Which source frames come out, by their numbers. Where the rate varies,
    // ffmpeg's fps filter at the stream's average rate with round=up picks
    // the same: output frame N is the picture on screen at N / rate.
    struct Case {
        std::string clip;
        std::string frames;  // --frames; "" all
        // ffmpeg's fps filter whose frames ours must be, at the stream's
        // average rate (ffprobe's) unless it says; "" none.
        std::string ffmpegFilter;
        std::vector<int> numbers;  // else these
        std::vector<std::string> probeLines;
        std::string fps = "";  // --fps
    };
    const auto from = [](int first, int last) {
        std::vector<int> numbers;
        for (int n = first; n <= last; ++n) numbers.push_back(n);
        return numbers;
    };
    const Case cases[] = {
        {"variable.mp4",
         "",
         "fps=80/3:round=up",
         {},
         {"Frame rate: 26.667 fps (80/3): the rate varies", "Frames:     53 (0 to 52)\n",
          "Duration:   1.97 s"}},
        {"variable.mp4", "30-33", "", {27, 28, 30, 31}, {}},
        {"variable.mp4", "", "fps=30:round=up", {}, {}, "30"},
        {"dropped.mp4", "", "fps=round=up", {}, {"the rate varies"}},
        {"joined.mp4", "", "fps=round=up", {}, {"the rate varies"}},
        {"cut.mp4",
         "",
         "",
         from(12, ClipFrames - 1),
         {"Frames:     48 (0 to 47)\n", "Duration:   2.00 s"}},
        {"cut.mp4", "40-47", "", from(52, 59), {}},
        {"delayed.mp4", "", "", from(0, ClipFrames - 1), {"Frames:     60 (0 to 59)\n"}},
        {"long.ts", "30-32", "", from(30, 32), {}},
        {"long.ts", "45-47", "", from(45, 47), {}},
        {"open.ts", "50-52", "", from(50, 52), {}},
    };
    const std::string ffmpeg = std::string(FFMPEG_EXE) + " -loglevel error -y ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip + " --frames " + c.frames);
        const std::string clip = clips(c.clip);
        pipeline::test::ScratchDir ours;
        std::vector<std::string> args{"render", clip, ours.file("out_%04d.png"), "-q"};
        if (!c.frames.empty()) args.insert(args.end(), {"--frames", c.frames});
        if (!c.fps.empty()) args.insert(args.end(), {"--fps", c.fps});
        const RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (run.exitCode != 0) continue;
        std::vector<int> expected = c.numbers;
        if (!c.ffmpegFilter.empty()) {
            std::string filter = c.ffmpegFilter;
            if (filter.starts_with("fps=round")) {
                std::string rate = probe(clip, "stream=avg_frame_rate");
                rate = rate.substr(rate.find('=') + 1);
                rate.erase(rate.find('\n'));
                filter = "fps=" + rate + ":" + filter.substr(4);
            }
            pipeline::test::ScratchDir theirs;
            const RunResult made =
                shell(ffmpeg + "-i " + quoted(clip) + " -vf " + filter + " -fps_mode passthrough " +
                      quoted(theirs.file("%04d.png")));
            ASSERT_EQ(made.exitCode, 0) << made.err;
            expected = numbersIn(theirs);
        }
        EXPECT_EQ(numbersIn(ours), expected);
        if (c.probeLines.empty()) continue;
        const RunResult probed = quiltra({"probe", clip});
        for (const auto& line : c.probeLines) {
            EXPECT_NE(probed.out.find(line), std::string::npos) << probed.out;
        }
    }
}

TEST_F(Movies, AudioStaysInStepWhereTheRateVaries) {
    // Frame 27 is at 1.0125 s at the average rate of 80/3: from there on, all tone.
    CameraClips clips(clips_->path().string());
    struct Case {
        std::string frames;
        bool tone;
    };
    for (const Case& c : {Case{"27-40", true}, Case{"0-25", false}}) {
        SCOPED_TRACE(c.frames);
        const std::string movie = dir_.file("out.mp4");
        const RunResult run =
            quiltra({"render", clips("variable_sound.mp4"), movie, "--frames", c.frames, "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (c.tone) {
            EXPECT_GT(loudestAudio(movie), -3);
        } else {
            EXPECT_LT(loudestAudio(movie), -60);
        }
        EXPECT_NEAR(durationOf(movie, "a"), durationOf(movie, "v"), 1.0 / 24);
    }
}

// Mean and largest difference of two PNGs' colour samples; -1 for sizes that differ.
std::pair<double, int> differenceOf(const std::string& a, const std::string& b) {
    const ArgbPixels one = readImage(a, 1u << 24).pixels, two = readImage(b, 1u << 24).pixels;
    if (one.width != two.width || one.height != two.height) return {-1, -1};
    double sum = 0;
    int worst = 0;
    for (std::size_t i = 0; i < one.argb.size(); ++i) {
        if (i % 4 == 0) continue;
        const int difference = std::abs(one.argb[i] - two.argb[i]);
        sum += difference;
        worst = std::max(worst, difference);
    }
    return {sum / (one.argb.size() * 3 / 4), worst};
}

TEST_F(Movies, CameraClipsKeepTheirShapeTurnFieldsAndColourAsFfmpegDoes) {
    CameraClips clips(clips_->path().string());
    // Frame 5 as ours and as ffmpeg's command line makes it (turned as its
    // display matrix says, deinterlaced with bwdif where asked, colour on
    // swscale's accurate path), and what a movie rendered from it is tagged.
    struct Case {
        std::string clip;
        std::vector<std::string> options;
        // ffmpeg's for the same picture: before its input, and filters.
        std::string ffmpegInput, ffmpegFilters;
        double mean;       // largest mean difference of the colour samples
        int worst;         // and largest one
        std::string tags;  // ffprobe's for the .mp4 rendered; "" unchecked
        std::vector<std::string> probeLines;
        std::string warning = "";  // once in what the render says
    };
    const Case cases[] = {
        {"rotated90.mp4",
         {},
         "",
         "",
         0.5,
         8,
         "width=32\nheight=128\n",
         {"Rotation:   90 degrees counterclockwise, applied (32 x 128 frames)\n"}},
        {"rotated180.mp4",
         {},
         "",
         "",
         0.5,
         8,
         "width=128\nheight=32\n",
         {"Rotation:   180 degrees"}},
        {"rotated270.mp4",
         {},
         "",
         "",
         0.5,
         8,
         "width=32\nheight=128\n",
         {"Rotation:   90 degrees clockwise, applied"}},
        {"rotated90.mp4",
         {"--no-autorotate"},
         "-noautorotate",
         "",
         0.5,
         8,
         "width=128\nheight=32\nrotation=90\n",
         {}},
        {"wide_pixels.mp4", {}, "", "", 0.5, 8, "sample_aspect_ratio=2:1\n", {"Aspect:     2:1\n"}},
        {"interlaced.mp4",
         {},
         "",
         "",
         0.5,
         8,
         "field_order=tt\n",
         {"Scan:       interlaced, top field first\n"},
         "interlaced: each frame's two fields are processed together as one picture"},
        {"interlaced.mp4",
         {"--deinterlace"},
         "",
         "bwdif=mode=send_frame:deint=all,",
         0.5,
         8,
         "field_order=progressive\n",
         {}},
        {"prores422.mov", {}, "", "", 0.02, 1, "", {"Pixels:     yuv422p10le, 10-bit\n"}},
        {"high422.mp4", {}, "", "", 0.02, 1, "", {"Video:      h264 (High 4:2:2)\n"}},
        {"full_range.mp4", {}, "", "", 0.02, 1, "", {"full range"}},
    };
    const std::string ffmpeg = std::string(FFMPEG_EXE) + " -loglevel error -y ";
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& option : c.options) joined += " " + option;
        SCOPED_TRACE(c.clip + joined);
        const std::string clip = clips(c.clip);
        std::vector<std::string> args{"render", clip, dir_.file("ours.png"), "--frames", "5", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (run.exitCode != 0) continue;
        const RunResult made = shell(
            ffmpeg + c.ffmpegInput + " -i " + quoted(clip) +
            " -sws_flags bicubic+accurate_rnd+full_chroma_int -vf '" + c.ffmpegFilters +
            "select=eq(n\\,5)' -frames:v 1 -pix_fmt rgb24 " + quoted(dir_.file("theirs.png")));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto [mean, worst] = differenceOf(dir_.file("ours.png"), dir_.file("theirs.png"));
        EXPECT_GE(mean, 0) << "sizes differ";
        EXPECT_LE(mean, c.mean);
        EXPECT_LE(worst, c.worst);
        if (!c.tags.empty()) {
            args[2] = dir_.file("out.mp4");
            args[3] = "--frames";
            args[4] = "0-5";
            run = quiltra(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            // Six frames, one warning.
            if (!c.warning.empty()) {
                const auto at = run.err.find(c.warning);
                EXPECT_NE(at, std::string::npos) << run.err;
                EXPECT_EQ(run.err.find(c.warning, at + 1), std::string::npos) << run.err;
            }
            if (run.exitCode != 0) continue;
            std::string entries = "stream=";
            for (const char* entry : {"width", "height", "sample_aspect_ratio", "field_order"}) {
                if (c.tags.find(entry + std::string("=")) != std::string::npos) {
                    entries += std::string(entries.size() > 7 ? "," : "") + entry;
                }
            }
            std::string tags = probe(dir_.file("out.mp4"), entries);
            if (c.tags.find("rotation=") != std::string::npos) {
                tags +=
                    shell(std::string(FFPROBE_EXE) +
                          " -v error -select_streams v:0 -show_entries stream_side_data=rotation"
                          " -of default=noprint_wrappers=1 " +
                          quoted(dir_.file("out.mp4")))
                        .out;
            }
            EXPECT_EQ(tags, c.tags);
        }
        if (!c.probeLines.empty()) {
            const RunResult probed = quiltra({"probe", clip});
            for (const auto& line : c.probeLines) {
                EXPECT_NE(probed.out.find(line), std::string::npos) << probed.out;
            }
        }
    }
}

}  // namespace
}  // namespace cli
