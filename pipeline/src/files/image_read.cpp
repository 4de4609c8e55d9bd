#include "pipeline/files/image_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>

#include "pipeline/backends/image_backend.h"
#include "pipeline/errors.h"
#include "pipeline/files/image_signature.h"
#include "pipeline/files/png_reader.h"

namespace pipeline {
namespace {

namespace fs = std::filesystem;

const backends::ImageBackend& library() { return backends::backend<backends::ImageBackend>(); }

[[noreturn]] void fail(const fs::path& file, const std::string& why) {
    throw RunError(file.string() + ": " + why);
}

// A descriptor closed on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Only regular files are read: a device (/dev/zero) or a pipe would keep a
// format probe reading for ever, and a folder is no image.
void checkRegularFile(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
        if (error && error != std::errc::no_such_file_or_directory) {
            fail(file, "cannot read the file: " + error.message());
        }
        fail(file, "no such file");
    }
    if (fs::is_directory(status)) fail(file, "is a folder, not an image");
    if (!fs::is_regular_file(status)) {
        fail(file, "is not a regular file (a device, a pipe or a socket), not an image");
    }
}

// A regular file, open, and its first bytes.
struct OpenedFile {
    FileDescriptor fd{-1};
    std::array<std::uint8_t, SignatureBytes> header{};
    std::size_t length = 0;
    std::span<const std::uint8_t> start() const { return {header.data(), length}; }
};

void openRegular(const fs::path& file, OpenedFile& opened) {
    checkRegularFile(file);
    // O_NONBLOCK: a file swapped for a pipe since the check must not block
    // the open; the descriptor is checked again below.
    opened.fd = FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (opened.fd.get() < 0) {
        fail(file, std::string("cannot open the file: ") + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(opened.fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(file, "is not a regular file, not an image");
    }
    const ssize_t got = ::pread(opened.fd.get(), opened.header.data(), opened.header.size(), 0);
    if (got <= 0) fail(file, got == 0 ? "the file is empty" : "cannot read the file");
    opened.length = static_cast<std::size_t>(got);
    ::fcntl(opened.fd.get(), F_SETFL, 0);  // blocking reads from here on
}

// OpenImageIO's GIF reader makes the whole canvas as it opens the file,
// before its size could be checked: the logical screen's size, from the
// header, is the canvas's.
struct GifScreen {
    unsigned width = 0;
    unsigned height = 0;
};
std::optional<GifScreen> gifScreen(std::span<const std::uint8_t> start) {
    if (start.size() < 10 || formatOfSignature(start) != "gif") return std::nullopt;
    return GifScreen{static_cast<unsigned>(start[6] | start[7] << 8),
                     static_cast<unsigned>(start[8] | start[9] << 8)};
}

// The one reader that gets to read the file (see image_signature.h), as
// the text that makes it.
std::string readerFor(const fs::path& file, std::span<const std::uint8_t> start) {
    const backends::ExtensionFormat byExtension = library().formatOfExtension(file);
    if (formatWithoutSignature(byExtension.name)) return byExtension.reader;
    std::string bySignature = formatOfSignature(start);
    if (bySignature.empty()) {
        fail(file,
             "is not an image file that quiltra reads: its first bytes are those of no "
             "image format");
    }
    return bySignature;
}

}  // namespace

ReadImage readImage(const fs::path& file, std::uint64_t maxPixels) {
    OpenedFile opened;
    openRegular(file, opened);
    try {
        if (hasPngSignature(opened.start())) return readPng(opened.fd.get(), file, maxPixels);
        if (const auto screen = gifScreen(opened.start());
            screen && std::uint64_t{screen->width} * screen->height > maxPixels) {
            fail(file, std::to_string(screen->width) + " x " + std::to_string(screen->height) +
                           " pixels is more than the limit of " + std::to_string(maxPixels) +
                           " (--max-pixels)");
        }
        return library().read(file, readerFor(file, opened.start()), maxPixels);
    } catch (const std::bad_alloc&) {
        fail(file, "not enough memory to read the image");
    }
}

ImageHeader readImageHeader(const fs::path& file) {
    OpenedFile opened;
    openRegular(file, opened);
    const auto start = opened.start();
    ImageHeader header;
    if (hasPngSignature(start)) {
        // IHDR comes first: width, height, bit depth and colour type.
        if (start.size() < 26 || std::memcmp(start.data() + 12, "IHDR", 4) != 0) {
            fail(file, "cannot read the image: no PNG header");
        }
        auto word = [&](std::size_t at) {
            return static_cast<std::uint32_t>(start[at]) << 24 | start[at + 1] << 16 |
                   start[at + 2] << 8 | start[at + 3];
        };
        const int colourType = start[25];
        header.format = "png";
        header.width = static_cast<int>(std::min<std::uint32_t>(word(16), INT_MAX));
        header.height = static_cast<int>(std::min<std::uint32_t>(word(20), INT_MAX));
        header.channels = colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 6 ? 4 : 3;
        header.samples = start[24] == 16 ? "uint16" : "uint8";
        header.alpha = colourType == 4 || colourType == 6;
        return header;
    }
    if (const auto screen = gifScreen(start)) {
        // Every GIF is read as 8-bit RGBA.
        header.format = "gif";
        header.width = static_cast<int>(screen->width);
        header.height = static_cast<int>(screen->height);
        header.channels = 4;
        header.samples = "uint8";
        header.alpha = true;
        return header;
    }
    return library().readHeader(file, readerFor(file, start));
}

std::string imageFormatOf(const fs::path& file) {
    try {
        OpenedFile opened;
        openRegular(file, opened);
        if (std::string format = formatOfSignature(opened.start()); !format.empty()) return format;
    } catch (const RunError&) {
        // Not readable as it stands: the extension says what it was meant to be.
    }
    return library().formatOfExtension(file).name;
}

}  // namespace pipeline
