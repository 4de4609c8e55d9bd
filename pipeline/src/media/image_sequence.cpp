/*
 * Reads layers from a still image or a numbered sequence of files, and writes rendered frames as
 * one image file each. The source looks at the folder and at one header when it is opened, so that
 * info() can answer before any pixels are decoded; read() then loads the frame and copies it into
 * the caller's layer. The sink splits its work in two: prepare() encodes a frame into its slot,
 * and append() writes that slot's bytes to the file, or encodes straight into the file when the
 * frame is large.
 */
#include "pipeline/media/image_sequence.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "pipeline/errors.h"
#include "pipeline/files/image_read.h"
#include "pipeline/files/image_write.h"
#include "pipeline/settings/frame_pattern.h"

namespace pipeline::media {
namespace {

namespace fs = std::filesystem;

// The frames of a pattern that have a file, from one listing of its folder.
std::set<std::int64_t> framesOnDisk(const FramePattern& pattern) {
    const std::string folder = pattern.folder();
    const std::string first = pattern.expand(0);
    // Expanding a sample frame shows where the number falls: a slash after the folder part means
    // that it is in a folder name, and one listing could not find the frames.
    if (first.find('/', folder.size()) != std::string::npos) {
        throw UsageError(pattern.text() +
                         ": the frame number is in a folder name, so its frames cannot be "
                         "listed; give them with --frames");
    }
    // A set keeps the frames in ascending order, which the source relies on for the first, the
    // last and the gaps, and holds a number once even if two names give it.
    std::set<std::int64_t> frames;
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : fs::path(folder), error);
    if (error) throw RunError(pattern.text() + ": cannot list the folder: " + error.message());
    for (const auto& entry : entries) {
        // The folder is put back as the pattern spells it, because frameOf() is given names in the
        // pattern's own form, not the "./" form that the listing may return.
        if (const auto frame = pattern.frameOf(folder + entry.path().filename().string())) {
            frames.insert(*frame);
        }
    }
    return frames;
}

// The constructor fills info_ completely, and read() does not change it. Whether the input is a
// still is decided there too, and read() follows that flag.
class ImageSource : public FrameSource {
  public:
    ImageSource(const InputSpec& input, std::uint64_t maxPixels, Warn warn)
        : pattern_(input.name), maxPixels_(maxPixels), warn_(std::move(warn)) {
        info_.details.emplace_back("File", pattern_.text());
        if (input.kind == InputKind::Still) {
            info_.still = true;
            info_.description = pattern_.text() + ": a still image, the layer of every frame";
            describeStill();
            return;
        }
        const std::set<std::int64_t> found = framesOnDisk(pattern_);
        if (found.empty()) {
            // Not an error here: info_.frames stays empty, and chooseFrames() throws if the whole
            // sequence is wanted.
            info_.description = pattern_.text() + ": no files found";
            return;
        }
        info_.frames = FrameRange{*found.begin(), *found.rbegin()};
        // Walks the sorted frames beside a counter and stops at the first mismatch: files 3, 4 and
        // 6 give the range 3 to 6, and 5 as the first missing frame.
        std::int64_t expected = *found.begin();
        for (const std::int64_t frame : found) {
            if (frame != expected) {
                info_.firstMissing = expected;
                break;
            }
            ++expected;
        }
        info_.description = pattern_.text() + ": " + std::to_string(found.size()) +
                            " files, frames " + std::to_string(info_.frames->first) + " to " +
                            std::to_string(info_.frames->last);
        try {
            const ImageHeader first = readImageHeader(pattern_.expand(*found.begin()));
            info_.width = first.width;
            info_.height = first.height;
        } catch (const RunError&) {
            // The size is found when the frame is read, or its error given then.
        }
        info_.details.emplace_back("Files", std::to_string(found.size()));
        info_.details.emplace_back("Frames", std::to_string(info_.frames->first) + " to " +
                                                 std::to_string(info_.frames->last));
        if (info_.firstMissing) {
            info_.details.emplace_back("Missing", "frame " + std::to_string(*info_.firstMissing) +
                                                      " (" + pattern_.expand(*info_.firstMissing) +
                                                      ") and perhaps more");
        }
    }

    const SourceInfo& info() const override { return info_; }

    bool read(std::int64_t frame, refhost::Image& layer) override {
        if (info_.still) {
            // A still is decoded on the first read and kept, so later frames cost just a copy. The
            // frame number plays no part.
            if (!still_) {
                still_ = load(pattern_.text());
            }
            copyInto(*still_, layer);
            return true;
        }
        copyInto(load(pattern_.expand(frame)), layer);
        return true;
    }

  private:
    // From the header alone: nothing is decoded until a frame is read.
    void describeStill() {
        // As readImage reads it: a device or a pipe is never probed.
        ImageHeader header;
        try {
            header = readImageHeader(pattern_.text());
        } catch (const RunError& error) {
            // The error becomes a detail instead of leaving the constructor, so the source can
            // still be described; width and height are then not set here.
            info_.details.emplace_back("Image", std::string("unreadable: ") + error.what());
            return;
        }
        info_.width = header.width;
        info_.height = header.height;
        info_.details.emplace_back("Format", header.format);
        info_.details.emplace_back(
            "Size", std::to_string(header.width) + " x " + std::to_string(header.height));
        info_.details.emplace_back("Channels", std::to_string(header.channels) + ", " +
                                                   header.samples +
                                                   (header.alpha ? ", with alpha" : ""));
        info_.details.emplace_back("Frames", "any: the same layer for every frame");
    }

    // Warns about a conversion for the first file that needs one and stays quiet afterwards, so
    // that a long sequence does not repeat the warning for each frame.
    ArgbPixels load(const std::string& file) {
        ReadImage read = readImage(file, maxPixels_);
        if (!read.conversion.empty() && !warned_) {
            warned_ = true;
            warn_(file + ": " + read.conversion + " converted to 8 bits per channel");
        }
        // The pixels are a member of a local, which return would copy without the explicit move.
        return std::move(read.pixels);
    }

    FramePattern pattern_;
    std::uint64_t maxPixels_;
    Warn warn_;
    SourceInfo info_;
    std::optional<ArgbPixels> still_;
    bool warned_ = false;
};

// No member changes after construction. What a frame carries from prepare() to append() lives in
// its Prepared slot, so frames prepared at the same time need a slot each.
class ImageSink : public FrameSink {
  public:
    explicit ImageSink(const OutputSpec& output)
        : pattern_(output.name), compression_(output.compression), background_(output.background) {}

    // Encoding costs more than rendering (a 4K PNG), so it runs on the
    // render jobs; the files are still written in order, one at a time. A
    // frame too large to hold twice is encoded by the writer instead,
    // straight into its file, so that writing it costs a few bands of rows.
    void prepare(std::int64_t frame, const ArgbView& image, const LayerPlacement& placement,
                 std::unique_ptr<Prepared>& prepared) override {
        if (!prepared) prepared = std::make_unique<Encoded>();
        // The cast holds because the slot was made by this sink; a slot from another kind of sink
        // must not be passed in.
        auto& encoded = static_cast<Encoded&>(*prepared);
        // Widened before multiplying, so the byte count cannot overflow int. A 4096 x 4096 frame
        // comes to exactly the limit and is still encoded in memory; one more column makes it
        // streamed.
        encoded.streamed = static_cast<std::uint64_t>(image.width) * image.height * 4 >
                           LargestFrameEncodedInMemory;
        if (encoded.streamed) {
            // Swapping with an empty vector gives back the memory left from the slot's earlier
            // frame, which clear() would keep.
            std::vector<std::uint8_t>().swap(encoded.bytes);
            return;
        }
        encodeImage(pattern_.expand(frame), image, placement, compression_, encoded.bytes,
                    background_);
    }
    void append(std::int64_t frame, const ArgbView& image, const LayerPlacement& placement,
                Prepared* prepared) override {
        // prepare() must have run for this frame with this slot: a null slot is not handled, and
        // an old one would write the earlier frame's bytes under the new name.
        const auto& encoded = static_cast<const Encoded&>(*prepared);
        if (encoded.streamed) {
            writeImage(pattern_.expand(frame), image, placement, compression_, background_);
        } else {
            writeEncodedImage(pattern_.expand(frame), encoded.bytes);
        }
    }
    void finish() override {}
    std::string name(std::int64_t frame) const override { return pattern_.expand(frame); }
    // Tests just that the name exists, not what the file holds; a failed lookup counts as not
    // complete.
    bool complete(std::int64_t frame) const override {
        std::error_code error;
        return fs::exists(pattern_.expand(frame), error);
    }

  private:
    // A frame's file in memory; its buffer goes on to the slot's next frame.
    struct Encoded : Prepared {
        std::vector<std::uint8_t> bytes;
        bool streamed = false;  // left for the writer to encode into the file
    };
    // 64 MiB of 8-bit pixels: a 4096 x 4096 frame.
    static constexpr std::uint64_t LargestFrameEncodedInMemory = 64ull << 20;

    FramePattern pattern_;
    Compression compression_;
    Colour background_;  // under an image whose format keeps no alpha
};

}  // namespace

void copyInto(const ArgbPixels& pixels, refhost::Image& layer) {
    // The layer is replaced only when its size differs, so a caller that passes the same one for
    // frames of equal size keeps its buffer.
    if (layer.width() != pixels.width || layer.height() != pixels.height) {
        layer = refhost::Image(pixels.width, pixels.height);
    }
    const std::size_t rowSize = static_cast<std::size_t>(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y) {
        // The source rows lie back to back, so row y starts at y * rowSize, while the layer is
        // asked for each row's address and may space its rows differently.
        std::memcpy(layer.row(y), pixels.argb.data() + rowSize * static_cast<std::size_t>(y),
                    rowSize);
    }
}

std::unique_ptr<FrameSource> openImageSource(const InputSpec& input, std::uint64_t maxPixels,
                                             Warn warn) {
    return std::make_unique<ImageSource>(input, maxPixels, std::move(warn));
}

std::unique_ptr<FrameSink> openImageSink(const OutputSpec& output) {
    return std::make_unique<ImageSink>(output);
}

}  // namespace pipeline::media
