// The quiltra executable on real files: sizes, pixels, errors, interrupts.
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/files/image_read.h>
#include <pipeline/files/image_write.h>

#include <cmath>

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

// Runs the built quiltra program as a child process and judges it by its exit code, its messages
// and the files it leaves. A typical test writes input images into a scratch folder through the
// fixture's helpers, runs one or more commands to completion and reads the results back. The two
// interrupt tests instead hold a running child and signal it midway. Order matters within a test:
// several steps reuse a path or delete files so that a later check on a file's existence speaks
// for one command alone. Red, Green and Blue differ from one another, so swapped channels would
// show.
constexpr std::uint8_t Red = 200, Green = 40, Blue = 90;

class EndToEnd : public ::testing::Test {
  protected:
    // Does not judge the exit code: a test that goes on to read output files must assert it first,
    // or a failed command shows up as a confusing read error.
    RunResult quiltra(std::vector<std::string> args) {
        return test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    // An opaque layer of one colour: every whole output pixel must show it.
    std::string solidInput(const std::string& name, int width, int height) {
        // Pixels are four bytes in the order alpha, red, green, blue, rows from the top without
        // padding. The vector starts empty and grows by one pixel per step.
        ArgbPixels image{width, height, {}};
        for (int i = 0; i < width * height; ++i) {
            image.argb.insert(image.argb.end(), {255, Red, Green, Blue});
        }
        return write(name, image);
    }

    // A layer whose every pixel differs, so any change of geometry shows.
    std::string patternInput(const std::string& name, int width, int height) {
        // Red rises with x and green with y: at width 48 the red values run 0, 5, 10 up to 249. Up
        // to 255 pixels a side the ramps step by at least one per pixel, which tells the columns
        // and rows apart. The third channel wraps at 256 through its cast: x ^ y = 33 gives 264,
        // stored as 8.
        ArgbPixels image{width, height, {}};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                image.argb.insert(image.argb.end(),
                                  {255, static_cast<std::uint8_t>(x * 255 / width),
                                   static_cast<std::uint8_t>(y * 255 / height),
                                   static_cast<std::uint8_t>((x ^ y) * 8)});
            }
        }
        return write(name, image);
    }

    // Returns the full path, which is what the commands take; callers name files relative to the
    // scratch folder. The row stride is width * 4 because the rows are packed, and the rectangle
    // covers the whole image.
    std::string write(const std::string& name, const ArgbPixels& image) {
        const std::string file = dir_.file(name);
        writeImage(file, {image.argb.data(), image.width, image.height, image.width * 4},
                   {0, 0, image.width, image.height});
        return file;
    }

    // Lets what readImage throws pass through; InterruptStopsWithoutPartialFiles relies on that to
    // notice a file that does not decode.
    static ArgbPixels read(const std::string& file) { return readImage(file, 1u << 30).pixels; }

    // Alpha is byte 0 of a pixel, so no further offset is added. The cast comes before the
    // multiplication so that large images are indexed in size_t, not int. Example: x = 2, y = 1 at
    // width 10 gives byte 48. The caller must keep x and y inside the image.
    static std::uint8_t alphaAt(const ArgbPixels& image, int x, int y) {
        return image.argb[(static_cast<std::size_t>(y) * image.width + x) * 4];
    }

    pipeline::test::ScratchDir dir_;
    pipeline::test::ScratchDir logs_;
};

TEST_F(EndToEnd, OutputSizeAndBorderFade) {
    struct Case {
        int inWidth;
        const char* outputWidth;
        int outWidth;
        std::uint8_t edgeAlpha;  // first and last column
    };
    // 63 is a quarter of 255 with the fraction dropped: 151.5 pixels centred in 153 leave 0.75
    // free on each side, so the edge column is covered by 0.25, and 255 * 0.25 = 63.75. The same
    // sum holds for 50.5 in 52. In each row the output width is odd or even as the input width is,
    // which puts the layer a whole number of pixels inside the output.
    const Case cases[] = {
        {101, "150", 153, 63},   // exact 151.5: the edges cover a quarter pixel each
        {100, "200", 200, 255},  // whole pixels: no fade
        {100, "50.5", 52, 63},  {100, "100", 100, 255},
        {3, "50", 3, 63},  // exact 1.5 pixels centred in 3: a quarter of each edge covered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inWidth) + " at " + c.outputWidth + " %");
        const std::string in = solidInput("solid.png", c.inWidth, 12);
        const std::string out = dir_.file("out.png");
        const RunResult run = quiltra({"render", in, out, "--output-width", c.outputWidth, "-q"});
        // A fatal assertion leaves the whole test, not just this pass of the loop, so the cases
        // after a failed one do not run.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ArgbPixels image = read(out);
        ASSERT_EQ(image.width, c.outWidth);
        ASSERT_EQ(image.height, 12);
        // The width alone is scaled, so the fade is expected in the first and last column of all
        // 12 rows, with none added at the top or bottom.
        for (int y = 0; y < image.height; ++y) {
            EXPECT_EQ(alphaAt(image, 0, y), c.edgeAlpha) << "row " << y;
            EXPECT_EQ(alphaAt(image, image.width - 1, y), c.edgeAlpha) << "row " << y;
        }
        // Skips the two edge columns, whose alpha was checked above, and samples row 6 from the
        // middle of the 12. The inner pixels must be fully opaque and keep the exact input colour.
        for (int x = 1; x + 1 < image.width; ++x) {
            const std::uint8_t* px =
                &image.argb[(6 * static_cast<std::size_t>(image.width) + x) * 4];
            EXPECT_EQ(px[0], 255) << "column " << x;
            EXPECT_EQ(px[1], Red) << "column " << x;
            EXPECT_EQ(px[2], Green) << "column " << x;
            EXPECT_EQ(px[3], Blue) << "column " << x;
        }
    }
}

TEST_F(EndToEnd, DataWindowRecordsTheLayerPosition) {
    const std::string in = solidInput("solid.png", 101, 10);
    const std::string out = dir_.file("out.exr");
    const RunResult run = quiltra({"render", in, out, "--output-width", "150", "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto file = OIIO::ImageInput::open(out);
    ASSERT_TRUE(file);
    // The output is 153 - 101 = 52 columns wider than the layer, 26 on each side. The file counts
    // columns from the layer's left edge, so its data starts at -26, while the full width stays
    // that of the layer.
    EXPECT_EQ(file->spec().width, 153);
    EXPECT_EQ(file->spec().x, -26);  // the layer's left edge lies at output column 26
    EXPECT_EQ(file->spec().full_width, 101);
}

// A format without alpha (PPM, lossless) holds the frame over --background:
// each pixel its colour by its alpha over the background's, rounded, against
// the same frame written with its alpha.
TEST_F(EndToEnd, AnImageWithoutAlphaIsTheFrameOverTheBackground) {
    ArgbPixels layer{40, 24, {}};
    for (int y = 0; y < layer.height; ++y) {
        for (int x = 0; x < layer.width; ++x) {
            layer.argb.insert(layer.argb.end(), {static_cast<std::uint8_t>((x * 13 + y * 29) % 256),
                                                 static_cast<std::uint8_t>(x * 6), 1,
                                                 static_cast<std::uint8_t>(255 - y * 10)});
        }
    }
    const std::string in = write("see-through.png", layer);
    const int background[3] = {3, 128, 254};
    std::vector<std::string> args = {
        "render", in, "", "--tile-width", "37", "--phase", "30", "--background", "3,128,254", "-q"};
    args[2] = dir_.file("with_alpha.png");
    ASSERT_EQ(quiltra(args).exitCode, 0);
    args[2] = dir_.file("without.ppm");
    const RunResult run = quiltra(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ArgbPixels frame = read(dir_.file("with_alpha.png"));
    const ArgbPixels flat = read(dir_.file("without.ppm"));
    ASSERT_EQ(flat.width, frame.width);
    ASSERT_EQ(flat.height, frame.height);
    int wrong = 0;
    for (std::size_t i = 0; i < frame.argb.size() && wrong < 10; i += 4) {
        const int a = frame.argb[i];
        EXPECT_EQ(flat.argb[i], 255);
        for (int c = 0; c < 3; ++c) {
            const double over = (frame.argb[i + 1 + c] * a + background[c] * (255 - a)) / 255.0;
            const auto expected = static_cast<int>(std::lround(over));
            if (flat.argb[i + 1 + c] != expected) {
                ADD_FAILURE() << "pixel " << i / 4 << " channel " << c << ": "
                              << int(flat.argb[i + 1 + c]) << ", expected " << expected
                              << " (alpha " << a << ")";
                ++wrong;
            }
        }
    }
}

TEST_F(EndToEnd, RefusesOutputsAbove30000PixelsWithTheModulesMessage) {
    // 15001 pixels at 200 % make 30002, just past the limit. A height of 1 keeps the files small.
    const std::string wide = solidInput("wide.png", 15001, 1);
    const std::string out = dir_.file("out.png");
    const RunResult refused = quiltra({"render", wide, out, "--output-width", "200", "-q"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(
                  "Quiltra cannot allocate a buffer larger than 30000 pixels in either dimension."),
              std::string::npos)
        << refused.err;
    // Must be checked before the next command, which writes to the same path.
    EXPECT_FALSE(std::filesystem::exists(out));

    // 15000 at 200 % is exactly 30000, so this pins the limit as inclusive.
    const std::string limit = solidInput("limit.png", 15000, 1);
    const RunResult accepted = quiltra({"render", limit, out, "--output-width", "200", "-q"});
    ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(read(out).width, 30000);
}

TEST_F(EndToEnd, KeyframedMotionBlurredSequence) {
    const std::string in = patternInput("pattern.png", 48, 32);
    // Held from frame 0 to 2, then still: frames 0 and 1 match, and so do 2
    // and 3, since after the last key the value holds.
    RunResult held =
        quiltra({"render", in, dir_.file("held_%02d.png"), "--frames", "0-3", "--tile-width", "50",
                 "--tile-center", "10,10@0:hold;30,20@2", "--shutter-angle", "180", "-q"});
    ASSERT_EQ(held.exitCode, 0) << held.err;
    const ArgbPixels h0 = read(dir_.file("held_00.png")), h1 = read(dir_.file("held_01.png")),
                     h2 = read(dir_.file("held_02.png")), h3 = read(dir_.file("held_03.png"));
    // The shutter is open here too, but the centre stays at 10,10 while it is, so the two frames
    // must match byte for byte. At frame 2 the value jumps to 30,20.
    EXPECT_EQ(h0.argb, h1.argb);
    EXPECT_NE(h1.argb, h2.argb);
    EXPECT_EQ(h2.argb, h3.argb);

    // Moving linearly: every frame differs, and the blur changes a frame.
    RunResult moving =
        quiltra({"render", in, dir_.file("move_####.png"), "--frames", "0-1", "--tile-width", "50",
                 "--tile-center", "10,10@0;30,20@2", "--shutter-angle", "180", "-q"});
    ASSERT_EQ(moving.exitCode, 0) << moving.err;
    RunResult sharp = quiltra({"render", in, dir_.file("sharp.png"), "--tile-width", "50",
                               "--tile-center", "10,10@0;30,20@2", "-q"});
    ASSERT_EQ(sharp.exitCode, 0) << sharp.err;
    const ArgbPixels m0 = read(dir_.file("move_0000.png")), m1 = read(dir_.file("move_0001.png"));
    // The centre goes from 10,10 to 30,20 over two frames, so frame 1 sits at 20,15.
    EXPECT_NE(m0.argb, m1.argb);
    EXPECT_NE(m0.argb, h0.argb);  // blurred along the path, unlike the held frame
    // Without --frames a single image is rendered, at the time of frame 0, where the centre is
    // 10,10 as in the held run.
    EXPECT_EQ(read(dir_.file("sharp.png")).argb, h0.argb);  // no shutter: no blur
}

TEST_F(EndToEnd, SequenceWithoutFramesRendersEveryFileFound) {
    // Numbered from 1, as ffmpeg numbers the frames it writes.
    for (int n = 1; n <= 3; ++n) patternInput("in/f_00" + std::to_string(n) + ".png", 8 + n, 6);
    // The three inputs are 9, 10 and 11 pixels wide, so an output made from the wrong input could
    // not match in the comparison below.
    const RunResult run =
        quiltra({"render", dir_.file("in/f_%03d.png"), dir_.file("out/g_####.png"), "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The outputs take over the numbers of the inputs, 1 to 3, although the two patterns pad them
    // differently.
    EXPECT_EQ(dir_.listing(),
              (std::vector<std::string>{"in/f_001.png", "in/f_002.png", "in/f_003.png",
                                        "out/g_0001.png", "out/g_0002.png", "out/g_0003.png"}));
    // No control is given, so the defaults must hand the picture through unchanged.
    EXPECT_EQ(read(dir_.file("out/g_0002.png")).argb, read(dir_.file("in/f_002.png")).argb);

    // Cleared so that the last check of this test proves that the failing command wrote nothing.
    std::filesystem::remove_all(dir_.file("out"));
    // Files 1, 2, 3 and 5 leave a hole at 4. The command has to find it before rendering: not even
    // frames 1 to 3 may be written.
    patternInput("in/f_005.png", 8, 6);
    const RunResult gap =
        quiltra({"render", dir_.file("in/f_%03d.png"), dir_.file("out/g_####.png"), "-q"});
    EXPECT_EQ(gap.exitCode, 1);
    EXPECT_NE(gap.err.find("frame 4 (" + dir_.file("in/f_004.png") + ") is missing"),
              std::string::npos)
        << gap.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out")));
}

// Frames are encoded on the render jobs and written in order by one thread:
// with --jobs 4 every file is the one --jobs 1 writes, byte for byte, and
// each frame its own. More frames than slots, so that buffers are reused.
TEST_F(EndToEnd, ManyJobsWriteTheFilesOneJobWrites) {
    const std::string in = patternInput("pattern.png", 48, 32);
    constexpr int Frames = 10;
    for (const std::string extension : {"png", "tif", "exr"}) {
        SCOPED_TRACE(extension);
        auto file = [&](const std::string& jobs, int frame) {
            return dir_.file("jobs" + jobs + "/f_0" + std::to_string(frame) + "." + extension);
        };
        for (const std::string jobs : {"1", "4"}) {
            const RunResult run = quiltra(
                {"render", in, dir_.file("jobs" + jobs + "/f_%02d." + extension), "--frames",
                 "0-" + std::to_string(Frames - 1), "--jobs", jobs, "--tile-width", "40",
                 "--tile-center", "0,0@0;40,30@9", "--output-width", "150", "-q"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        // The time of writing that TIFF and EXR record two runs need not share.
        auto bytes = [](const std::string& path) {
            return pipeline::test::bytesBesideTheTime(pipeline::test::readBytes(path));
        };
        std::string previous;
        for (int frame = 0; frame < Frames; ++frame) {
            const std::string one = bytes(file("1", frame));
            EXPECT_TRUE(one == bytes(file("4", frame))) << "frame " << frame;
            EXPECT_TRUE(one != previous) << "frame " << frame << " repeats the one before";
            previous = one;
        }
        EXPECT_EQ(read(file("4", Frames - 1)).width, 72);
    }
}

// Frames above 4096 x 4096 are encoded by the writer straight into their
// files, each from its own render.
TEST_F(EndToEnd, LargeFramesAreWrittenFromTheirOwnRender) {
    // 41 pixels at 10000 % make 4100, just over the 4096 at which the other way of writing begins,
    // so the input must not shrink.
    const std::string in = patternInput("pattern.png", 41, 41);
    const RunResult run = quiltra({"render", in, dir_.file("big_%d.png"), "--frames", "0-1",
                                   "--jobs", "2", "--output-width", "10000", "--output-height",
                                   "10000", "--phase", "0@0,90@1", "--tile-width", "50", "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ArgbPixels first = read(dir_.file("big_0.png"));
    const ArgbPixels second = read(dir_.file("big_1.png"));
    EXPECT_GT(first.width, 4096);
    EXPECT_GT(second.height, 4096);
    // The phase goes from 0 to 90, so the frames must differ. EXPECT_TRUE again keeps tens of
    // megabytes of pixels out of the failure message.
    EXPECT_TRUE(first.argb != second.argb);
}

// A sequence run again after it was stopped: frames with a file are left as
// they are, the others rendered as in the full run.
TEST_F(EndToEnd, SkipExistingRendersOnlyTheMissingFrames) {
    const std::string in = patternInput("pattern.png", 24, 16);
    auto render = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{
            "render", in,  dir_.file("f_##.png"), "--frames", "0-4", "--phase", "0@0,360@4",
            "--jobs", "2", "--shutter-angle",     "90"};
        args.insert(args.end(), extra.begin(), extra.end());
        return quiltra(args);
    };
    ASSERT_EQ(render({"-q"}).exitCode, 0);
    std::vector<ArgbPixels> full;
    for (int frame = 0; frame <= 4; ++frame) {
        full.push_back(read(dir_.file("f_0" + std::to_string(frame) + ".png")));
    }
    std::filesystem::remove(dir_.file("f_01.png"));
    std::filesystem::remove(dir_.file("f_03.png"));
    // A stand-in for frame 0 shows whether it was rendered again.
    solidInput("f_00.png", 2, 2);
    const std::string standIn = pipeline::test::readBytes(dir_.file("f_00.png"));

    const RunResult resumed = render({"--skip-existing"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("quiltra: 2 frames rendered, 3 skipped"), std::string::npos)
        << resumed.err;
    // A progress line for each frame rendered, of the two to render.
    EXPECT_NE(resumed.err.find("frame 1 (1/2)"), std::string::npos) << resumed.err;
    EXPECT_NE(resumed.err.find("frame 3 (2/2)"), std::string::npos) << resumed.err;
    EXPECT_EQ(std::count(resumed.err.begin(), resumed.err.end(), '\n'), 3) << resumed.err;
    EXPECT_EQ(pipeline::test::readBytes(dir_.file("f_00.png")), standIn);
    for (int frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_EQ(read(dir_.file("f_0" + std::to_string(frame) + ".png")).argb,
                  full[static_cast<std::size_t>(frame)].argb);
    }

    // With every frame there the input is not even read.
    std::filesystem::remove(in);
    const RunResult done = render({"--skip-existing"});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_NE(done.err.find("quiltra: 0 frames rendered, 5 skipped"), std::string::npos)
        << done.err;
}

// The script of a cluster job names everything by its absolute path: the
// nodes do not share our working folder. A dry run only prints it.
TEST_F(EndToEnd, SubmitDryRunPrintsAStandAloneScript) {
    const std::string in = solidInput("in.png", 8, 8);
    const auto relative = [](const std::string& file) {
        return std::filesystem::relative(file).string();
    };
    const RunResult run =
        quiltra({"submit", relative(in), relative(dir_.file("out/f_####.png")), "--frames", "0-9",
                 "--chunk", "4", "--phase", "-90", "--dry-run", "--", "--mem=1G"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& script = run.out;
    const auto exe = std::filesystem::canonical(QUILTRA_EXE);
    const auto module = std::filesystem::canonical(exe.parent_path() / "../lib/Quiltra.so");
    for (const std::string& text :
         {std::string("#!/bin/bash\n"), std::string("#SBATCH --array=0-2\n"),
          std::string("#SBATCH --mem=1G\n"),
          "#SBATCH --output=" + dir_.file("out/f.logs/%A_%a.log") + "\n",
          "exec " + exe.string() + " render " + in + " '" + dir_.file("out/f_####.png") + "'",
          std::string(" \\\n    --phase=-90 \\\n"), "    --plugin=" + module.string() + " \\\n"}) {
        EXPECT_NE(script.find(text), std::string::npos) << text << "\n" << script;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out")));  // not even the folders

    // Names that sbatch reads its own way are quoted as it reads them.
    const RunResult quoted = quiltra({"submit", in, dir_.file("out/it's_####.png"), "--frames",
                                      "0-9", "--dry-run", "--", "--comment=say \"hi\" #1"});
    EXPECT_EQ(quoted.exitCode, 0) << quoted.err;
    for (const std::string& text :
         {"#SBATCH --output=\"" + dir_.file("out/it's.logs/%A_%a.log") + "\"\n",
          std::string("#SBATCH \"--comment=say \\\"hi\\\" #1\"\n")}) {
        EXPECT_NE(quoted.out.find(text), std::string::npos) << text << "\n" << quoted.out;
    }
    // What no #SBATCH line can carry is refused by a real submit as by a dry
    // run, before anything is written.
    struct Refused {
        std::string output;
        std::string option;
        std::string message;
    };
    const Refused refusals[] = {
        {dir_.file("a\\b/f_####.png"), "--mem=1G", "holds a backslash"},
        {dir_.file("out/f_####.png"), "--comment=two\nlines", "cannot hold a line break"},
    };
    for (const auto& r : refusals) {
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(r.output + (dryRun ? " dry run" : ""));
            std::vector<std::string> args{"submit", in, r.output, "--frames", "0-9"};
            if (dryRun) args.push_back("--dry-run");
            args.insert(args.end(), {"--", r.option});
            const RunResult refused = quiltra(args);
            EXPECT_EQ(refused.exitCode, 2);
            EXPECT_NE(refused.err.find(r.message), std::string::npos) << refused.err;
            EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
            EXPECT_EQ(dir_.listing(), std::vector<std::string>{"in.png"});
        }
    }
}

TEST_F(EndToEnd, BadInputsFailCleanly) {
    const std::string good = solidInput("good.png", 32, 32);
    const std::string bytes = pipeline::test::readBytes(good);
    pipeline::test::writeBytes(dir_.file("truncated.png"), bytes.substr(0, bytes.size() / 2));
    pipeline::test::writeBytes(dir_.file("corrupt.png"), "\x89PNG\r\n\x1a\nnot really");
    pipeline::test::writeBytes(dir_.file("huge.ppm"), "P6\n100000 100000\n255\n");
    pipeline::test::writeBytes(dir_.file("broken.json"),
                               "{\n  \"fps\": 24,\n  \"frames\": [0 1]\n}\n");
    pipeline::test::writeBytes(dir_.file("unknown.json"), R"({"controls": {"tile-size": 50}})");
    pipeline::test::writeBytes(
        dir_.file("order.json"),
        R"({"controls": {"phase": [{"frame": 9, "value": 0}, {"frame": 1, "value": 9}]}})");
    pipeline::test::writeBytes(dir_.file("kind.json"), R"({"controls": {"mirror-edges": 0.5}})");
    const std::string out = dir_.file("out.png");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;  // in the one line of stderr
    };
    const Case cases[] = {
        {{dir_.file("missing.png"), out}, 1, dir_.file("missing.png") + ": no such file"},
        {{dir_.file("truncated.png"), out}, 1, dir_.file("truncated.png") + ": "},
        {{dir_.file("corrupt.png"), out}, 1, dir_.file("corrupt.png") + ": "},
        {{dir_.file("huge.ppm"), out}, 1, "100000 x 100000 pixels is more than the limit"},
        {{good, out, "--max-pixels", "1000"}, 1, "32 x 32 pixels is more than the limit of 1000"},
        {{good, out, "--project", dir_.file("broken.json")}, 2, "broken.json: line 3, column 16"},
        {{good, out, "--project", dir_.file("unknown.json")},
         2,
         "controls.tile-size: unknown control"},
        {{good, out, "--project", dir_.file("order.json")},
         2,
         "frame 1 does not come after frame 9"},
        {{good, out, "--project", dir_.file("kind.json")},
         2,
         "controls.mirror-edges: expected true or false"},
        {{good, out, "--tile-size", "50"}, 2, "--tile-size"},
        {{good, out, "--phase", "10@5,20@1"},
         2,
         "--phase: keyframe at frame 1 does not come after frame 5"},
        {{good, out, "--tile-center", "5"}, 2, "--tile-center: expected a point X,Y"},
        {{good, good}, 2, "is the input file"},
        {{good, dir_.file("many.png"), "--frames", "0-2"}, 2, "names one file but 3 frames"},
        {{good, dir_.file("f_%04d.png"), "--fps", "30000/1001", "--frames", "0-100000000"},
         2,
         "--frames: frame 100000000 is past frame 2145338"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-q");
        std::string joined;
        for (const auto& arg : args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // One line of ours (a decoder library may print its own line before it).
        const auto ours = run.err.find("quiltra: ");
        ASSERT_NE(ours, std::string::npos) << run.err;
        const std::string line = run.err.substr(ours);
        EXPECT_NE(line.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_EQ(pipeline::test::readBytes(good), bytes);  // the input refused as output is intact
}

TEST_F(EndToEnd, OutOfRangeValuesAreClampedWithAWarning) {
    const std::string in = patternInput("pattern.png", 40, 30);
    const RunResult clamped =
        quiltra({"render", in, dir_.file("clamped.png"), "--tile-width", "150", "-q"});
    // Clamping is no error: the command succeeds, and the warning appears in spite of -q.
    ASSERT_EQ(clamped.exitCode, 0) << clamped.err;
    EXPECT_NE(clamped.err.find("--tile-width"), std::string::npos) << clamped.err;
    EXPECT_NE(clamped.err.find("clamped to 100"), std::string::npos) << clamped.err;
    const RunResult full =
        quiltra({"render", in, dir_.file("full.png"), "--tile-width", "100", "-q"});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    // Equal pixels show that the clamped value was really used, not just announced.
    EXPECT_EQ(read(dir_.file("clamped.png")).argb, read(dir_.file("full.png")).argb);
}

// Every signal that would end the process stops it as Ctrl-C does: a
// closed terminal (SIGHUP), a kill, a SIGPIPE sent by another process.
TEST_F(EndToEnd, InterruptStopsWithoutPartialFiles) {
    const std::string in = patternInput("pattern.png", 320, 240);
    const std::string keep =
        solidInput("out/frame_9999.png", 4, 4);  // the user's, beyond the range
    const std::string kept = pipeline::test::readBytes(keep);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal);
        // Tiny tiles on a large output: each frame takes long enough to be interrupted inside it.
        test::Child child(QUILTRA_EXE,
                          {"render",
                           in,
                           dir_.file("out/frame_####.png"),
                           "--frames",
                           "0-9998",
                           "--tile-width",
                           "1",
                           "--tile-height",
                           "1",
                           "--output-width",
                           "400",
                           "--output-height",
                           "400",
                           "--shutter-angle",
                           "180",
                           "--phase",
                           "0@0,360@100",
                           "--jobs",
                           "2",
                           "-q"},
                          logs_);
        ASSERT_TRUE(child.started());
        // Interrupt once the render is under way (the first frame is written),
        // so the signal meets our handler and frames in flight.
        const std::string first = dir_.file("out/frame_0000.png");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(first) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(std::filesystem::exists(first));
        child.signal(signal);
        const RunResult run = child.wait(std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
        EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
        for (const auto& name : dir_.listing()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(name.find(".part"), std::string::npos);
            if (name.starts_with("out/")) {
                EXPECT_NO_THROW(read(dir_.file(name)));
                if (name != "out/frame_9999.png") std::filesystem::remove(dir_.file(name));
            }
        }
        EXPECT_EQ(pipeline::test::readBytes(keep), kept);
    }
}

// Standard error whose reader went away (a closed terminal, "2>&1 | head -1")
// costs the messages only: the render goes on to its end.
TEST_F(EndToEnd, ALostStandardErrorDoesNotEndTheRender) {
    const std::string in = patternInput("pattern.png", 64, 48);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::vector<std::string> all{
        QUILTRA_EXE, "render",         in, dir_.file("out/f_####.png"), "--frames",
        "0-5",       "--progress=json"};
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> expected;
    for (int frame = 0; frame <= 5; ++frame)
        expected.push_back("out/f_000" + std::to_string(frame) + ".png");
    expected.push_back("pattern.png");
    EXPECT_EQ(dir_.listing(), expected);
}

// The first interrupt waits for the module's next abort check, which a
// module stuck in its work never makes; the second must not wait.
TEST_F(EndToEnd, SecondInterruptStopsAtOnce) {
    const std::string in = solidInput("in.png", 8, 8);
    // The child inherits the environment as it is when started, so the variable is set just before
    // and removed right after. The removal comes before the first assertion, which could otherwise
    // leave the test with the variable still set.
    const std::string marker = dir_.file("render-started");
    ::setenv("QUILTRA_TEST_RENDER_STARTED", marker.c_str(), 1);
    test::Child child(QUILTRA_EXE,
                      {"render", in, dir_.file("out/f_####.png"), "--frames", "0-3", "--jobs", "2",
                       "--plugin", STALLING_MODULE},
                      logs_);
    ::unsetenv("QUILTRA_TEST_RENDER_STARTED");
    ASSERT_TRUE(child.started());
    auto waitFor = [](auto&& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asks once more after the loop, so a condition met just as the time runs out still
        // counts.
        return done();
    };
    // The marker shows that a render has begun; a signal sent earlier could arrive before there is
    // any work to stall.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(marker); }));
    child.signal(SIGINT);
    // Waits until the first interrupt has been answered. Two SIGINTs sent back to back can merge
    // into one, since a pending signal of this kind is not queued.
    ASSERT_TRUE(waitFor([&] {
        return child.errorsSoFar().find("interrupt again") != std::string::npos;
    })) << child.errorsSoFar();
    child.signal(SIGINT);
    const RunResult run = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(
        run.err.find("quiltra: interrupted again; stopped at once with 0 of 4 frames written\n"),
        std::string::npos)
        << run.err;
    // With no frame finished, not even the output folder may have been made.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out")));
}

TEST_F(EndToEnd, InfoAndAboutDescribeTheModule) {
    const RunResult info = quiltra({"info"});  // the module beside the executable
    ASSERT_EQ(info.exitCode, 0) << info.err;
    for (const char* text : {"Quiltra", "1.9", "--tile-center", "--tile-width", "--output-width",
                             "0 to 30000 %", "0 to 1000 %", "--mirror-edges", "--phase",
                             "--horizontal-phase-shift", "Mirror Edges", "off"}) {
        EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
    }
    const RunResult about = quiltra({"about"});
    ASSERT_EQ(about.exitCode, 0) << about.err;
    // rfind with position 0 looks at the start alone, so the text must begin with this heading.
    EXPECT_EQ(about.out.rfind("Quiltra, v1.9\n\n", 0), 0u) << about.out;
    // The placeholder must have been replaced before the text is printed.
    EXPECT_EQ(about.out.find("#{cr}"), std::string::npos) << about.out;

    const RunResult missing = quiltra({"info", "--plugin", dir_.file("nothing.so")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("nothing.so"), std::string::npos) << missing.err;
}

// The host is closed explicitly after every command, so a module whose
// global tear-down fails or leaves something behind fails the command with
// one line naming it; what was written before stays.
TEST_F(EndToEnd, AFaultyTearDownFailsEveryCommandInOneLine) {
    struct Case {
        const char* module;
        const char* reported;  // empty: nothing to report
    };
    const Case cases[] = {
        {FAULTY_MODULE, ""},
        {TEARDOWN_FAILS_MODULE, "the module's global tear-down failed: error 77"},
        {TEARDOWN_LEAKS_MODULE,
         "the module left 1 handle(s) and 0 string table(s) after global tear-down"},
    };
    // The faulty module's render is clean on a layer 1 pixel wide.
    const std::string in = solidInput("clean.png", 1, 4);
    const std::string out = dir_.file("out.png");
    for (const auto& c : cases) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"about"}, {"info"}, {"render", in, out, "-q"}}) {
            SCOPED_TRACE(std::string(c.module) + " " + command.front());
            // The commands share one output path; removing the file makes the check below speak
            // for this run.
            std::filesystem::remove(out);
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--plugin", c.module});
            const RunResult run = quiltra(args);
            if (*c.reported == '\0') {
                EXPECT_EQ(run.exitCode, 0) << run.err;
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.exitCode, 1);
                // Compares the whole of stderr, so a second line or a missing prefix fails as
                // well.
                EXPECT_EQ(run.err, "quiltra: " + std::string(c.module) + ": " + c.reported + "\n");
            }
            // Holds for the failing modules too: the tear-down comes after the image is written
            // and must not take it away. The other two commands must likewise have printed their
            // text.
            if (command.front() == "render") {
                ASSERT_TRUE(std::filesystem::exists(out));
                EXPECT_EQ(read(out).width, 1);
            } else {
                EXPECT_NE(run.out, "");
            }
        }
    }
}

// A render that fails and a leak that outlives the tear-down are two faults,
// one line each.
TEST_F(EndToEnd, AFailedRenderAndALeakLeftAtTearDownAreBothReported) {
    // On a layer 4 pixels wide the faulty module's render keeps a handle.
    const std::string in = solidInput("leaky.png", 4, 4);
    const RunResult run =
        quiltra({"render", in, dir_.file("out.png"), "-q", "--plugin", FAULTY_MODULE});
    EXPECT_EQ(run.exitCode, 1);
    // The exact text also fixes the order, the render's fault first and the tear-down's second.
    // The handle kept by the render is counted in both lines.
    EXPECT_EQ(run.err,
              "quiltra: frame 0: the module leaked 1 handle(s) in render\n"
              "quiltra: " +
                  std::string(FAULTY_MODULE) +
                  ": the module left 1 handle(s) and 0 string table(s) after global "
                  "tear-down\n");
    // Unlike a failed tear-down, a failed render must leave no output file.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.png")));
}

TEST_F(EndToEnd, LocaleFileReplacesTheModulesTexts) {
    pipeline::test::writeBytes(dir_.file("de.txt"), "$$$/Vexa/Quiltra/LStr/0002=Kachelbreite\n");
    const RunResult info = quiltra({"info", "--locale", dir_.file("de.txt")});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Kachelbreite"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace cli
