// The renderer writing into a full and into a read-only file system, for
// every output format, and into one that fails only when the data is
// flushed: exit 1 naming the file, no partial or temporary file, the frames
// before intact. The file system is a small tmpfs the test
// mounts itself, which needs root; elsewhere the tests are skipped.
#include <gtest/gtest.h>
#include <pipeline/files/image_read.h>
#include <pipeline/files/image_write.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "run_quiltra.h"

namespace cli {

using pipeline::ArgbPixels;
using pipeline::readImage;
using pipeline::writeImage;

namespace {

namespace fs = std::filesystem;

// A tmpfs of a given size at a folder, unmounted at the end.
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, std::size_t bytes) : at_(at) {
        fs::create_directories(at);
        const std::string size = "size=" + std::to_string(bytes);
        if (::mount("quiltra-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
            why_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (why_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why it could not be mounted; "" once mounted.
    const std::string& why() const { return why_; }
    bool makeReadOnly() {
        return ::mount("quiltra-test", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    fs::path at_;
    std::string why_;
};

// Every output format the renderer writes.
const char* const Formats[] = {"png", "jpg", "tif",  "exr", "tga", "bmp", "dpx",
                               "ppm", "hdr", "webp", "gif", "jp2", "iff"};

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the full-disk tests mount a small tmpfs, which needs root";
        }
        // Noise, so that no format compresses a frame to nothing.
        ArgbPixels image{96, 64, {}};
        std::uint32_t state = 12345;
        for (int i = 0; i < image.width * image.height * 4; ++i) {
            state = state * 1664525u + 1013904223u;
            image.argb.push_back(i % 4 == 0 ? 255 : static_cast<std::uint8_t>(state >> 24));
        }
        input_ = dir_.file("noise.png");
        writeImage(input_, {image.argb.data(), image.width, image.height, image.width * 4},
                   {0, 0, image.width, image.height});
    }

    test::RunResult quiltra(std::vector<std::string> args) {
        return test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    // Renders frame 0 where there is room: what every frame must hold.
    // Named with a frame field, as the frames are: a .gif or .webp without
    // one would be a loop, written by another encoder.
    std::string reference(const std::string& extension) {
        const std::string file = dir_.file("reference_0." + extension);
        const test::RunResult run =
            quiltra({"render", input_, dir_.file("reference_#." + extension), "--frames", "0",
                     "--output-width", "300", "--output-height", "300", "-q"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return file;
    }

    // Pixels, not bytes: some formats record the time of writing.
    static std::vector<std::uint8_t> pixels(const std::string& file) {
        return readImage(file, 1u << 24).pixels.argb;
    }

    std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    pipeline::test::ScratchDir dir_;
    pipeline::test::ScratchDir logs_;
    std::string input_;
};

TEST_F(FullDisk, AFullDiskFailsTheFrameThatDoesNotFitAndKeepsTheOnesBefore) {
    for (const char* extension : Formats) {
        SCOPED_TRACE(extension);
        const std::string whole = reference(extension);
        // Room for two and a half frames: the third cannot be written.
        const fs::path at = dir_.path() / (std::string("disk-") + extension);
        SmallDisk disk(at, fs::file_size(whole) * 5 / 2 + 4096);
        if (!disk.why().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
        const std::string kept = (at / "kept.txt").string();
        pipeline::test::writeBytes(kept, "the user's");

        const std::string pattern = (at / "o_%02d.").string() + extension;
        const test::RunResult run =
            quiltra({"render", input_, pattern, "--frames", "0-7", "--jobs", "4", "--output-width",
                     "300", "--output-height", "300", "-q"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(": cannot write: No space left on device"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find((at / "o_").string()), std::string::npos) << run.err;

        // What is left: the user's file and the frames before the failure,
        // each whole, and nothing else (no temporary, no part of a frame).
        const std::vector<std::string> left = listing(at);
        std::size_t frames = 0;
        for (const auto& name : left) {
            if (name == "kept.txt") continue;
            EXPECT_EQ(name, "o_0" + std::to_string(frames) + "." + extension);
            EXPECT_TRUE(pixels((at / name).string()) == pixels(whole)) << name;
            ++frames;
        }
        EXPECT_GE(frames, 1u);
        EXPECT_LT(frames, 8u);
        EXPECT_EQ(pipeline::test::readBytes(kept), "the user's");
    }
}

TEST_F(FullDisk, AReadOnlyDiskFailsAtOnceAndChangesNothing) {
    for (const char* extension : Formats) {
        SCOPED_TRACE(extension);
        const fs::path at = dir_.path() / (std::string("ro-") + extension);
        SmallDisk disk(at, 4 * 1024 * 1024);
        if (!disk.why().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
        const std::string existing = (at / "o_00.").string() + extension;
        pipeline::test::writeBytes(existing, "an older frame");
        ASSERT_TRUE(disk.makeReadOnly());

        const std::string pattern = (at / "o_%02d.").string() + extension;
        const test::RunResult run = quiltra({"render", input_, pattern, "--frames", "0-3", "-q"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(existing + ": cannot write: Read-only file system"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(listing(at), std::vector<std::string>{fs::path(existing).filename().string()});
        EXPECT_EQ(pipeline::test::readBytes(existing), "an older frame");
    }
}

// A GIF keeps its frames beside it until the palette is made: the disk
// that fills with them fails the frame that does not fit, named once, and
// leaves neither the GIF nor its kept frames.
TEST_F(FullDisk, AGifWhoseKeptFramesFillTheDiskLeavesNothing) {
    const fs::path at = dir_.path() / "disk-loop";
    SmallDisk disk(at, 3 * 1024 * 1024);
    if (!disk.why().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
    const std::string kept = (at / "kept.txt").string();
    pipeline::test::writeBytes(kept, "the user's");

    // 288 x 192 frames: 221 kB each kept, so the 3 MB fill by frame 14.
    const std::string gif = (at / "o.gif").string();
    const test::RunResult run = quiltra({"render", input_, gif, "--frames", "0-19",
                                         "--output-width", "300", "--output-height", "300", "-q"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(
        run.err.find(gif + ": cannot keep the frame for the palette: No space left on device"),
        std::string::npos)
        << run.err;
    // The render loop names the frame; the message does not say it twice.
    EXPECT_EQ(run.err.rfind("quiltra: frame 1", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(": frame ", run.err.find(gif)), std::string::npos) << run.err;
    EXPECT_EQ(listing(at), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(pipeline::test::readBytes(kept), "the user's");
}

// The flush-failing shim, preloaded into the quiltra a test runs while this
// lives: files whose path holds `failing` fail at `at` ("fsync" or "close").
class FailingFlushes {
  public:
    FailingFlushes(const char* failing, const char* at) {
        ::setenv("LD_PRELOAD", FAIL_FLUSH, 1);
        ::setenv("QUILTRA_TEST_FAIL_FLUSH", failing, 1);
        ::setenv("QUILTRA_TEST_FAIL_AT", at, 1);
#if defined(__SANITIZE_ADDRESS__)
        // The preload comes before the sanitizer's runtime: allowed here.
        const char* given = std::getenv("ASAN_OPTIONS");
        if (given != nullptr) options_ = given;
        ::setenv("ASAN_OPTIONS", (options_.value_or("") + ":verify_asan_link_order=0").c_str(), 1);
#endif
    }
    ~FailingFlushes() {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("QUILTRA_TEST_FAIL_FLUSH");
        ::unsetenv("QUILTRA_TEST_FAIL_AT");
#if defined(__SANITIZE_ADDRESS__)
        if (options_) {
            ::setenv("ASAN_OPTIONS", options_->c_str(), 1);
        } else {
            ::unsetenv("ASAN_OPTIONS");
        }
#endif
    }
    FailingFlushes(const FailingFlushes&) = delete;
    FailingFlushes& operator=(const FailingFlushes&) = delete;

  private:
    std::optional<std::string> options_;
};

// File systems that cache writes (network ones, some with quotas) may
// find the disk full only at fsync or close: the frame is then no frame.
// No root needed: the failure is preloaded into quiltra.
TEST(FlushFails, TheFrameIsNotCountedAndTheErrorReported) {
    pipeline::test::ScratchDir dir;
    pipeline::test::ScratchDir logs;
    ArgbPixels image{32, 16, {}};
    for (int i = 0; i < image.width * image.height; ++i) {
        image.argb.insert(image.argb.end(), {255, static_cast<std::uint8_t>(i), 40, 90});
    }
    const std::string input = dir.file("in.png");
    writeImage(input, {image.argb.data(), image.width, image.height, image.width * 4},
               {0, 0, image.width, image.height});
    struct Case {
        const char* output;
        const char* failing;  // the text in the path of the file that fails
        const char* at;
        const char* error;
    };
    const Case cases[] = {
        {"o_%02d.png", "o_02.png", "fsync", "o_02.png: cannot write: No space left on device"},
        {"o_%02d.png", "o_02.png", "close", "o_02.png: cannot write: Input/output error"},
        {"o_%02d.exr", "o_02.exr", "fsync", "o_02.exr: cannot write: No space left on device"},
        {"o.mp4", "o.mp4", "fsync", "o.mp4: cannot write: No space left on device"},
        {"o.mkv", "o.mkv", "close", "o.mkv: cannot write: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " failing at " + c.at);
        const fs::path at = dir.path() / "out";
        fs::remove_all(at);
        // Progress lines on: each frame that is written is counted on one.
        const test::RunResult run = [&] {
            const FailingFlushes failing(c.failing, c.at);
            return test::runQuiltra(
                QUILTRA_EXE,
                {"render", input, (at / c.output).string(), "--frames", "0-3", "-j", "1"}, logs);
        }();
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const auto last = run.err.rfind("quiltra: ");
        EXPECT_TRUE(last != std::string::npos && run.err.find(c.error, last) != std::string::npos)
            << run.err;
        std::vector<std::string> left;
        if (fs::exists(at)) {
            for (const auto& entry : fs::directory_iterator(at)) {
                left.push_back(entry.path().filename().string());
            }
        }
        std::sort(left.begin(), left.end());
        if (std::string(c.output).find('%') == std::string::npos) {
            // A movie is kept only whole.
            EXPECT_EQ(left, std::vector<std::string>{}) << run.err;
        } else {
            // Frames 0 and 1 written and counted, frame 2 neither.
            const std::string extension = fs::path(c.output).extension().string();
            EXPECT_EQ(left, (std::vector<std::string>{"o_00" + extension, "o_01" + extension}));
            EXPECT_NE(run.err.find("frame 1 (2/4) -> "), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("frame 2 (3/4) -> "), std::string::npos) << run.err;
        }
    }

    // A GIF's palette pass is long: a Ctrl-C in it (raised as the kept
    // frames are first read back) stops it, and no GIF takes its name, as
    // the message says.
    {
        const fs::path at = dir.path() / "loop";
        const test::RunResult run = [&] {
            const FailingFlushes failing((at / "").c_str(), "interrupt-at-read");
            return test::runQuiltra(
                QUILTRA_EXE, {"render", input, (at / "o.gif").string(), "--frames", "0-3", "-q"},
                logs);
        }();
        EXPECT_EQ(run.exitCode, 130) << run.err;
        EXPECT_EQ(run.err, "quiltra: interrupted; no movie written (a movie is kept only whole)\n");
        EXPECT_TRUE(fs::is_empty(at));
    }

    // A job's script that does not reach the disk is not submitted (this
    // fails before any cluster is asked).
    const test::RunResult submit = [&] {
        const FailingFlushes failing("f.sbatch", "fsync");
        return test::runQuiltra(
            QUILTRA_EXE, {"submit", input, dir.file("job/f_##.png"), "--frames", "0-3"}, logs);
    }();
    EXPECT_EQ(submit.exitCode, 1) << submit.out << submit.err;
    EXPECT_EQ(submit.err, "quiltra: " + dir.file("job/f.sbatch") +
                              ": cannot write the job's script: No space left on device\n");
    EXPECT_FALSE(fs::exists(dir.file("job/f.sbatch")));
}

}  // namespace
}  // namespace cli
