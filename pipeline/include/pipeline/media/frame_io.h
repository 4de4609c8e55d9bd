// Where frames come from and where they go: image files, a sequence of them,
// or a movie. The render loop sees only these two interfaces.
#pragma once

#include <refhost/image.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/files/argb_image.h"
#include "pipeline/settings/value_text.h"

namespace pipeline::media {

// How a movie's stored frames are to be shown: what a movie output keeps
// of its input, so that it plays as the input did.
struct PictureTags {
    // Degrees clockwise (0, 90, 180, 270) the stored frames are turned on
    // display; 0 once the source has turned them itself.
    int rotation = 0;
    // Width to height of one stored pixel (2:1 is twice as wide as tall).
    int aspectNum = 1, aspectDen = 1;
    // What a frame holds: a progressive picture, or two fields woven.
    enum class Fields { Progressive, TopFirst, BottomFirst } fields = Fields::Progressive;
};

// What a source found when it was opened.
struct SourceInfo {
    // One line for the user: "clip.mov: 1920 x 1080, 240 frames at 24 fps, h264 yuv420p".
    std::string description;
    // The layer's size when the header says it; 0 when unknown.
    int width = 0, height = 0;
    // A movie's own frame rate; none for images.
    std::optional<FrameRate> rate;
    // The frames it holds when that is known: a movie 0 to its last frame,
    // a sequence its first to its last file on disk. None for a still image
    // (any frame) and for a stream whose length is unknown (a pipe).
    std::optional<FrameRange> frames;
    // True when `frames` is only an estimate (a movie without a frame count
    // in its index, timed by its duration): its true end shows when reading.
    bool estimated = false;
    // A sequence: the first frame between its first and last on disk that
    // has no file.
    std::optional<std::int64_t> firstMissing;
    // A movie's audio and subtitle streams.
    int otherStreams = 0;
    // A movie's display tags, as its frames are read (turned, deinterlaced).
    PictureTags tags;
    // What `quiltra probe` shows: labelled lines ("Frame rate", "24 fps").
    std::vector<std::pair<std::string, std::string>> details;
    bool still = false;  // one image for every frame
};

// What a movie output copies from a movie input beside the frames.
struct StreamCopyRequest {
    std::string input;  // a movie file (a pipe cannot be read twice)
    std::int64_t firstFrame = 0;
    std::int64_t lastFrame = 0;  // the rendered frames are these and all between
};

// Warnings go through this, once each: e.g. samples deeper than 8 bits.
using Warn = std::function<void(const std::string&)>;

class FrameSource {
  public:
    // What decode leaves for convert: the source's own. The render loop
    // keeps one per frame slot and hands it back with the slot's next
    // frame, so that its buffers are reused.
    struct Pending {
        virtual ~Pending() = default;
    };

    virtual ~FrameSource() = default;
    virtual const SourceInfo& info() const = 0;
    // Reads a frame into `layer`, reusing its pixels when the size is the
    // same. Frames are asked in increasing order. Returns false when the
    // source ends before the frame; throws RunError naming the file (and the
    // frame, for a movie) when it cannot be read.
    virtual bool read(std::int64_t frame, refhost::Image& layer) = 0;
    // read in two parts, for the render loop: decode on the one reading
    // thread, in order; convert, on a render job's thread, for several
    // frames at once, makes `layer` from what decode left in `pending` (a
    // movie's picture, turned to ARGB there). A source without such a part
    // reads the whole frame in decode and leaves `pending` empty.
    virtual bool decode(std::int64_t frame, refhost::Image& layer,
                        std::unique_ptr<Pending>& pending) {
        pending.reset();
        return read(frame, layer);
    }
    // Throws RunError naming the file and the frame.
    virtual void convert(Pending&, refhost::Image&) const {}
    // The threads each convert may use: the render loop's share of the
    // cores for each of its jobs (1, the default, when they are as many).
    virtual void setConvertThreads(unsigned) {}
};

class FrameSink {
  public:
    // What prepare leaves for append: the sink's own. The render loop keeps
    // one per frame slot and hands it back to prepare with the slot's next
    // frame, so that its buffers are reused.
    struct Prepared {
        virtual ~Prepared() = default;
    };

    // A sink destroyed before finish() leaves nothing behind that it began.
    virtual ~FrameSink() = default;
    // The part of writing a frame that needs no other frame, on a render
    // job's thread, for several frames at once: a movie's frame is
    // composited and converted to its codec's pixels, an image file is
    // encoded in memory. Throws RunError naming the file.
    virtual void prepare(std::int64_t frame, const ArgbView& image, const LayerPlacement& placement,
                         std::unique_ptr<Prepared>& prepared) = 0;
    // The rest, on one thread, frames in increasing order, so that a failure
    // keeps every frame before it: a movie encodes the frame, an image
    // file's bytes are written whole and renamed into place. Throws
    // RunError naming the file.
    virtual void append(std::int64_t frame, const ArgbView& image, const LayerPlacement& placement,
                        Prepared* prepared) = 0;
    // Both, for a caller with one frame at a time.
    void write(std::int64_t frame, const ArgbView& image, const LayerPlacement& placement) {
        std::unique_ptr<Prepared> prepared;
        prepare(frame, image, placement, prepared);
        append(frame, image, placement, prepared.get());
    }
    // Ends the output once every frame is written (a movie is completed and
    // renamed into place). Throws RunError naming the file.
    virtual void finish() = 0;
    // The file a frame went to, for the progress lines.
    virtual std::string name(std::int64_t frame) const = 0;
    // True when the frame's output is already complete, so a render may
    // leave it: an image file that exists (files appear whole, by renaming).
    // A movie is only ever complete as a whole.
    virtual bool complete(std::int64_t frame) const = 0;
    // True when an output stopped before finish() leaves none of its
    // frames: a movie file, which is kept only whole.
    virtual bool keptOnlyWhole() const { return false; }
};

}  // namespace pipeline::media
