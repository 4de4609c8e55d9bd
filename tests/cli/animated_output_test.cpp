// The loops on the command line: out.gif, out.webp and out.apng take every
// frame of a render into one file; with a frame field they stay images.
#include <gtest/gtest.h>
#include <pipeline/files/image_write.h>
#include <sys/resource.h>

#include <cstdlib>

#include "run_quiltra.h"

#ifndef QUILTRA_EXE
#error "QUILTRA_EXE must name the quiltra executable"
#endif

namespace cli {
namespace {

using pipeline::ArgbPixels;
using test::RunResult;

constexpr int Frames = 5;

class AnimatedOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        // Frames that differ, half of each see-through.
        for (int n = 0; n < Frames; ++n) {
            ArgbPixels image{32, 16, {}};
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 32; ++x) {
                    image.argb.insert(
                        image.argb.end(),
                        {static_cast<std::uint8_t>(x < 16 ? 0 : 255),
                         static_cast<std::uint8_t>(n * 50), 80, static_cast<std::uint8_t>(x * 8)});
                }
            }
            pipeline::writeImage(inputs_.file("in_000" + std::to_string(n) + ".png"),
                                 {image.argb.data(), 32, 16, 32 * 4}, {0, 0, 32, 16});
        }
    }

    RunResult quiltra(std::vector<std::string> args) {
        return test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    std::string sequence() const { return inputs_.file("in_####.png"); }

    pipeline::test::ScratchDir inputs_, out_, logs_;
};

TEST_F(AnimatedOutputs, EveryFrameGoesIntoOneFile) {
    struct Case {
        const char* name;
        std::string start;   // the format's first bytes
        std::string looped;  // the block that makes it an animation, near the start
        std::string probed;  // what probe says of it
    };
    const Case cases[] = {
        {"out.gif", "GIF89a", "NETSCAPE2.0", "Frames:     5 (0 to 4)\n"},
        {"out.webp", "RIFF", "ANIM", "Format:     webp\n"},
        {"OUT.APNG", "\x89PNG", "acTL", "Format:     png\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = quiltra({"render", sequence(), out_.file(c.name), "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(out_.listing(), std::vector<std::string>{c.name});
        const std::string bytes = pipeline::test::readBytes(out_.file(c.name));
        EXPECT_TRUE(bytes.starts_with(c.start));
        EXPECT_LT(bytes.find(c.looped), 1000u);
        const RunResult probe = quiltra({"probe", out_.file(c.name)});
        EXPECT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_NE(probe.out.find(c.probed), std::string::npos) << probe.out;
        std::filesystem::remove(out_.file(c.name));
    }
}

TEST_F(AnimatedOutputs, OneFrameMakesAValidFileAndAFrameFieldMakesImages) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {{inputs_.file("in_0003.png"), out_.file("one.gif")}, {"one.gif"}},
        {{sequence(), out_.file("one.apng"), "--frames", "2"}, {"one.apng"}},
        {{sequence(), out_.file("one.webp"), "--frames", "2"}, {"one.webp"}},
        {{sequence(), out_.file("f_####.gif"), "--frames", "1-2"}, {"f_0001.gif", "f_0002.gif"}},
        {{sequence(), out_.file("f_%02d.webp"), "--frames", "4"}, {"f_04.webp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written[0]);
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-q");
        const RunResult run = quiltra(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(out_.listing(), c.written);
        for (const auto& name : c.written) {
            // An image file, read back as one: the same layer for every frame.
            const RunResult probe = quiltra({"probe", out_.file(name)});
            EXPECT_EQ(probe.exitCode, 0) << probe.err;
            EXPECT_NE(probe.out.find("Size:       32 x 16\n"), std::string::npos) << probe.out;
            EXPECT_NE(probe.out.find("Frames:     any"), std::string::npos) << probe.out;
            std::filesystem::remove(out_.file(name));
        }
    }
}

// The GIF's frames wait on disk for their palette, not in memory: 600
// frames of 320 x 240 are 184 MB of pixels, and a render of them takes
// about what one of 30 takes.
TEST_F(AnimatedOutputs, AGifOfManyFramesTakesTheMemoryOfAFew) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
    ArgbPixels image{320, 240, std::vector<std::uint8_t>(320 * 240 * 4, 255)};
    for (std::size_t i = 0; i < image.argb.size(); i += 4) image.argb[i + 1] = i / 4 % 251;
    const std::string in = inputs_.file("wide.png");
    pipeline::writeImage(in, {image.argb.data(), 320, 240, 320 * 4}, {0, 0, 320, 240});
    // The largest of the children waited for so far (each test runs alone
    // under ctest; an earlier larger one would only hide a fault, not fake one).
    auto peakKb = [] {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_maxrss;
    };
    const RunResult few = quiltra({"render", in, out_.file("few.gif"), "--frames", "0-29", "-q"});
    ASSERT_EQ(few.exitCode, 0) << few.err;
    const long fewKb = peakKb();
    const RunResult many =
        quiltra({"render", in, out_.file("many.gif"), "--frames", "0-599", "-q"});
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_LT(peakKb(), fewKb + 48 * 1024) << "a render of 30 frames peaked at " << fewKb << " KB";
}

TEST_F(AnimatedOutputs, OptionsThatDoNotApplyAreRefused) {
    struct Case {
        std::vector<std::string> options;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {{"--crf", "20"}, "out.webp", "--crf: libwebp_anim takes no CRF"},
        {{"--codec", "libx264"}, "out.gif", "--codec: .gif cannot hold libx264; it can hold: gif"},
        {{"--profile", "dnxhr_hq"}, "out.apng", "--profile: apng takes no profile"},
        {{"--crf", "20"}, "out_####.gif", "--crf is for movie outputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"render", sequence(), out_.file(c.name), "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = quiltra(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(out_.listing().empty());
    }
}

// A GIF to a pipe keeps its frames in the temporary folder: one that is
// missing is named, on one line.
TEST_F(AnimatedOutputs, AGifToAPipeNamesAMissingTemporaryFolder) {
    const std::string missing = out_.file("no-such-folder");
    ::setenv("TMPDIR", missing.c_str(), 1);
    const RunResult run = quiltra({"render", sequence(), "-", "--format", "gif", "-q"});
    ::unsetenv("TMPDIR");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quiltra: frame 0: standard output: cannot keep the frames in " + missing +
                           " (TMPDIR): No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace cli
