// Writes through a CheckedFile: what the writer is told, and what is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pipeline/files/checked_file.h>
#include <pipeline/files/image_write.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "test_files.h"

namespace pipeline {
namespace {

TEST(CheckedFile, WritesSeeksAndReadsBackLikeAFile) {
    test::ScratchDir dir;
    const std::string name = dir.file("f.bin");
    CheckedFile file(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
    EXPECT_EQ(file.write("abcdef", 6), 6u);
    ASSERT_TRUE(file.seek(2));
    EXPECT_EQ(file.write("XY", 2), 2u);
    EXPECT_EQ(file.tell(), 4);
    EXPECT_EQ(file.pwrite("!", 1, 9), 1u);  // past the end: a hole, as a file has
    EXPECT_EQ(file.size(), 10u);
    char back[6] = {};
    EXPECT_EQ(file.pread(back, 6, 0), 6u);
    EXPECT_EQ(std::string(back, 6), "abXYef");
    EXPECT_EQ(file.finish(), "");
    EXPECT_EQ(test::readBytes(name), std::string("abXYef\0\0\0!", 10));
}

// /dev/full fails every write with "no space left": the library is told
// that all went well, and the failure comes out of finish().
TEST(CheckedFile, AFailedWriteIsKeptForFinishAndHiddenFromTheLibrary) {
    CheckedFile file(::open("/dev/full", O_RDWR));
    EXPECT_EQ(file.write("abc", 3), 3u);
    EXPECT_EQ(file.tell(), 3);
    EXPECT_EQ(file.failure(), std::strerror(ENOSPC));
    EXPECT_EQ(file.write("def", 3), 3u);
    EXPECT_EQ(file.finish(), std::strerror(ENOSPC));
}

// Every writer that writeImage uses encodes quietly (none ends the process
// or prints a line), and its file's bytes into a full disk come out of
// finish() as the failure.
TEST(CheckedFile, EveryWriterFinishesQuietlyIntoAFullDisk) {
    std::vector<std::uint8_t> argb(64 * 48 * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<std::uint8_t>(i * 7);
    const ArgbView image{argb.data(), 64, 48, 64 * 4};
    for (const char* name : {"o.png", "o.jpg", "o.tif", "o.exr", "o.tga", "o.bmp", "o.dpx", "o.ppm",
                             "o.hdr", "o.webp", "o.gif", "o.jp2", "o.iff"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> bytes;
        ::testing::internal::CaptureStderr();
        encodeImage(name, image, {0, 0, 64, 48}, {}, bytes);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(bytes.empty());
        CheckedFile file(::open("/dev/full", O_RDWR));
        EXPECT_EQ(file.write(bytes.data(), bytes.size()), bytes.size());
        EXPECT_EQ(file.finish(), std::strerror(ENOSPC));
    }
}

}  // namespace
}  // namespace pipeline
