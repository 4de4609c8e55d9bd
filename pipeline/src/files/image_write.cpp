#include "pipeline/files/image_write.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <system_error>

#include "image_library.h"
#include "pipeline/errors.h"
#include "pipeline/files/checked_file.h"
#include "pipeline/files/memory_file.h"
#include "pipeline/files/temporary_files.h"

namespace pipeline {
namespace {

namespace fs = std::filesystem;
using image_library::bandRows;
using image_library::configureLibrary;
using image_library::fail;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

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
    configureLibrary();
    const auto output = ImageOutput::create(file.string());
    if (!output) return "no image format writes \"" + file.extension().string() + "\" files";
    const std::string format = output->format_name();
    // Every byte goes through a CheckedFile, which needs a writer that takes
    // one; the others write on their own and may not notice a full disk.
    if (format == "null" || format == "term" || !output->supports("ioproxy")) {
        return "quiltra does not write " + format + " files (\"" + file.extension().string() +
               "\"): that writer cannot report a failed write";
    }
    return "";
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
                 const Compression& compression, std::vector<std::uint8_t>& bytes) {
    configureLibrary();
    if (const std::string problem = outputFormatProblem(file); !problem.empty()) {
        fail(file, problem);
    }
    std::unique_ptr<ImageOutput> output = ImageOutput::create(file.string());
    if (!output) fail(file, "no image format for this file name: " + OIIO::geterror());

    const std::string format = output->format_name();
    const bool alpha = output->supports("alpha") != 0;
    // EXR stores premultiplied colour in half floats; the others take 8 bits straight.
    const bool premultiply = format == "openexr";
    ImageSpec spec(image.width, image.height, alpha ? 4 : 3,
                   premultiply ? TypeDesc::HALF : TypeDesc::UINT8);
    if (!premultiply) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (format == "png") spec.attribute("png:compressionLevel", compression.pngLevel);
    if (const std::string c = compressionAttribute(compression, format); !c.empty()) {
        spec.attribute("compression", c);
    }
    if (format == "openexr" || format == "tiff") {
        const bool negative = placement.originX > 0 || placement.originY > 0;
        if (output->supports("origin") && (!negative || output->supports("negativeorigin"))) {
            spec.x = -placement.originX;
            spec.y = -placement.originY;
            spec.full_x = 0;
            spec.full_y = 0;
            spec.full_width = placement.layerWidth;
            spec.full_height = placement.layerHeight;
        }
    }

    MemoryFile sink(bytes, file.string());
    // The writer goes before the memory it writes to, on every path.
    const struct CloseWriterFirst {
        std::unique_ptr<ImageOutput>& output;
        ~CloseWriterFirst() { output.reset(); }
    } closeWriterFirst{output};
    const auto outOfMemory = [&] { fail(file, "not enough memory to write the image"); };
    auto writeFailed = [&] {
        if (!sink.failure().empty()) outOfMemory();
        fail(file, "cannot write: " + output->geterror());
    };

    try {
        // The writer is given the target's name, from which some formats
        // take choices (a JPEG 2000 code stream or file); every byte goes to
        // memory through the sink.
        if (!output->set_ioproxy(&sink) || !output->open(file.string(), spec)) writeFailed();
        const int channels = spec.nchannels;
        const std::size_t sampleBytes = premultiply ? sizeof(float) : 1;
        // A writer that only writes tiles (IFF) takes bands of whole tile rows.
        const int tileHeight = output->spec().tile_width > 0 ? output->spec().tile_height : 0;
        int step = bandRows(image.width, channels, sampleBytes);
        if (tileHeight > 0) step = std::max(1, step / tileHeight) * tileHeight;
        std::vector<float> floats;
        std::vector<std::uint8_t> samples8;
        const std::size_t bandSamples =
            static_cast<std::size_t>(image.width) * std::min(step, image.height) * channels;
        if (premultiply) {
            floats.resize(bandSamples);
        } else {
            samples8.resize(bandSamples);
        }
        for (int y0 = 0; y0 < image.height; y0 += step) {
            const int rows = std::min(step, image.height - y0);
            for (int r = 0; r < rows; ++r) {
                const std::uint8_t* row = image.data + (y0 + r) * image.rowBytes;
                for (int x = 0; x < image.width; ++x) {
                    const std::uint8_t* px = row + 4 * x;
                    const std::size_t at =
                        (static_cast<std::size_t>(r) * image.width + x) * channels;
                    if (premultiply) {
                        const float a = alpha ? px[0] / 255.0f : 1.0f;
                        for (int c = 0; c < 3; ++c) floats[at + c] = px[1 + c] / 255.0f * a;
                        if (alpha) floats[at + 3] = a;
                    } else {
                        for (int c = 0; c < 3; ++c) samples8[at + c] = px[1 + c];
                        if (alpha) samples8[at + 3] = px[0];
                    }
                }
            }
            const TypeDesc type = premultiply ? TypeDesc::FLOAT : TypeDesc::UINT8;
            const void* samples =
                premultiply ? static_cast<const void*>(floats.data()) : samples8.data();
            const bool ok =
                tileHeight > 0
                    ? output->write_tiles(spec.x, spec.x + image.width, spec.y + y0,
                                          spec.y + y0 + rows, 0, 1, type, samples)
                    : output->write_scanlines(spec.y + y0, spec.y + y0 + rows, 0, type, samples);
            // Out of memory stops the write at once: nothing more can be held.
            if (!ok || !sink.failure().empty()) writeFailed();
        }
        if (!output->close()) writeFailed();
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    output.reset();
    if (!sink.failure().empty()) outOfMemory();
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
    CheckedFile sink(fd, file.string());
    sink.write(bytes.data(), bytes.size());
    if (const std::string why = sink.finish(); !why.empty()) fail(file, "cannot write: " + why);
    const WriteObserver* observer = WriteObserver::current();
    temporary.renameTo(file, [observer] {
        if (observer != nullptr) observer->landed();
    });
}

void writeImage(const fs::path& file, const ArgbView& image, const LayerPlacement& placement,
                const Compression& compression) {
    std::vector<std::uint8_t> bytes;
    encodeImage(file, image, placement, compression, bytes);
    writeEncodedImage(file, bytes);
}

}  // namespace pipeline
