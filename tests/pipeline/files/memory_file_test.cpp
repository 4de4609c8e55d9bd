// Image files encoded in memory: they hold what a file on the disk would.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory_file.h>

#include "test_files.h"

namespace pipeline {
namespace {

TEST(MemoryFile, WritesSeeksAndReadsBackLikeAFile) {
    std::vector<std::uint8_t> bytes{'o', 'l', 'd'};  // a buffer from an earlier frame
    MemoryFile file(bytes, "f.bin");
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.write("abcdef", 6), 6u);
    ASSERT_TRUE(file.seek(2));
    EXPECT_EQ(file.write("XY", 2), 2u);
    EXPECT_EQ(file.tell(), 4);
    EXPECT_EQ(file.pwrite("!", 1, 9), 1u);  // past the end: a hole of zeros
    EXPECT_EQ(file.size(), 10u);
    char back[8] = {};
    EXPECT_EQ(file.pread(back, 8, 4), 6u);  // up to the end only
    EXPECT_EQ(std::string(back, 6), std::string("ef\0\0\0!", 6));
    EXPECT_EQ(file.read(back, 3), 3u);  // from the position, which moves on
    EXPECT_EQ(std::string(back, 3), std::string("ef\0", 3));
    EXPECT_EQ(file.tell(), 7);
    EXPECT_EQ(file.failure(), "");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("abXYef\0\0\0!", 10));
}

// Every writer gives the same bytes into memory as into a file, seeking
// back to fill in its headers and tables as it does on the disk.
TEST(MemoryFile, EveryWriterWritesTheBytesItWritesToAFile) {
    test::ScratchDir dir;
    for (const char* name : {"o.png", "o.jpg", "o.tif", "o.exr", "o.tga", "o.bmp", "o.dpx", "o.ppm",
                             "o.hdr", "o.webp", "o.gif", "o.jp2", "o.iff"}) {
        SCOPED_TRACE(name);
        // Through the proxy, or to the file by its name.
        auto write = [&](OIIO::Filesystem::IOProxy* proxy, const std::string& file) {
            auto output = OIIO::ImageOutput::create(name);
            ASSERT_TRUE(output);
            if (proxy != nullptr) {
                ASSERT_TRUE(output->set_ioproxy(proxy));
            }
            OIIO::ImageSpec spec(64, 48, output->supports("alpha") ? 4 : 3, OIIO::TypeDesc::UINT8);
            std::vector<std::uint8_t> pixels(spec.image_bytes());
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 97);
            }
            ASSERT_TRUE(output->open(file, spec)) << output->geterror();
            ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
            ASSERT_TRUE(output->close()) << output->geterror();
        };
        const std::string path = dir.file(name);
        write(nullptr, path);
        std::vector<std::uint8_t> bytes;
        // The same name, which some formats (DPX) keep in the file.
        MemoryFile memory(bytes, path);
        write(&memory, path);
        EXPECT_EQ(memory.failure(), "");
        EXPECT_TRUE(test::bytesBesideTheTime(std::string(bytes.begin(), bytes.end())) ==
                    test::bytesBesideTheTime(test::readBytes(path)));
    }
}

}  // namespace
}  // namespace pipeline
