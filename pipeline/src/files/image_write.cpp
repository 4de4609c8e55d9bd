#include "pipeline/files/image_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <system_error>

#include "pipeline/backends/image_backend.h"
#include "pipeline/errors.h"
#include "pipeline/files/checked_file.h"
#include "pipeline/files/png_writer.h"
#include "pipeline/files/temporary_files.h"

namespace pipeline {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const fs::path& file, const std::string& why) {
    throw RunError(file.string() + ": " + why);
}

// PNG is written here, as it is read, so that a PNG render never loads the
// image back-end; the back-end writes the other formats.
bool isPngName(const fs::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png";
}

const backends::ImageBackend& library() { return backends::backend<backends::ImageBackend>(); }

std::atomic<unsigned> temporaryCounter{0};

// A listed temporary file: removed unless the write got as far as the rename.
class TemporaryFile {
  public:
    TemporaryFile(TemporaryFiles& files, fs::path path) : files_(files), path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!renamed_) files_.discard(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool create(const fs::path& target, const std::function<bool(const fs::path&)>& make) {
        return files_.create(path_, target, make);
    }
    void renameTo(const fs::path& target, const std::function<void()>& renamed) {
        files_.rename(path_, target, renamed);
        renamed_ = true;
    }

  private:
    TemporaryFiles& files_;
    fs::path path_;
    bool renamed_ = false;
};

}  // namespace

std::string outputFormatProblem(const fs::path& file) {
    return isPngName(file) ? "" : library().outputFormatProblem(file);
}

std::string temporaryNameFor(const fs::path& file, long pid, unsigned counter) {
    // Hidden and unique per process and write, beside the target so the
    // rename never crosses file systems.
    std::string suffix = ".";
    suffix += std::to_string(pid);
    suffix += '.';
    suffix += std::to_string(counter);
    suffix += ".part";
    std::string name = file.filename().string();
    // Within the file system's limit on a name, which the target may
    // already be close to: the target's name is cut, at a character.
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + suffix;
}

void encodeImage(const fs::path& file, const ArgbView& image, const LayerPlacement& placement,
                 const Compression& compression, std::vector<std::uint8_t>& bytes,
                 const media::Colour& background) {
    if (isPngName(file)) {
        encodePng(file, image, compression.pngLevel, bytes);
    } else {
        library().encode(file, image, placement, compression, background, bytes);
    }
}

void writeEncodedImage(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::error_code error;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), error);
        if (error) fail(file, "cannot create the folder: " + error.message());
    }
    // A name the folder cannot hold fails before anything is written.
    const long nameMax =
        ::pathconf(file.has_parent_path() ? file.parent_path().c_str() : ".", _PC_NAME_MAX);
    if (nameMax > 0 && file.filename().string().size() > static_cast<std::size_t>(nameMax)) {
        fail(file, "cannot write: the name is longer than " + std::to_string(nameMax) +
                       " bytes, the most its folder takes");
    }
    TemporaryFile temporary(
        temporaryFiles(),
        file.parent_path() / temporaryNameFor(file, ::getpid(), temporaryCounter++));
    int fd = -1;
    int openError = 0;
    temporary.create(file, [&](const fs::path& path) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        openError = errno;
        return fd >= 0;
    });
    if (fd < 0) fail(file, std::string("cannot write: ") + std::strerror(openError));
    CheckedFile sink(fd);
    sink.write(bytes.data(), bytes.size());
    if (const std::string why = sink.finish(); !why.empty()) fail(file, "cannot write: " + why);
    const WriteObserver* observer = WriteObserver::current();
    temporary.renameTo(file, [observer] {
        if (observer != nullptr) observer->landed();
    });
}

void writeImage(const fs::path& file, const ArgbView& image, const LayerPlacement& placement,
                const Compression& compression, const media::Colour& background) {
    std::vector<std::uint8_t> bytes;
    encodeImage(file, image, placement, compression, bytes, background);
    writeEncodedImage(file, bytes);
}

}  // namespace pipeline
