// The drawing of a render's output, recorded as the module asks for it and
// drawn band by band over the whole output on the shared threads.
//
// The module clears its output, then draws one tile after another, each
// transform's rows split into bands; drawn as asked, every core would meet
// the others at every tile. Recorded instead, the clear and the tiles are
// drawn together: each band of output rows is cleared and drawn by every
// tile that reaches it, in the order the module asked, while it is in
// cache. Every pixel receives the same operations in the same order as when
// drawn as asked, so the pixels are the same bits.
//
// What the recording must wait for (the callbacks decide, see
// image_callbacks.cpp and progress_callbacks.cpp): the module reads its
// output itself once its last tile is drawn, which it tells by asking for
// an abort check; any call that reads or writes the output, writes or
// disposes of an image a recorded tile reads, or could not keep its
// premultiplied source beside the others, has the recording drawn first.
// The sources a recording reads therefore stay alive and unchanged until
// it is drawn. The module counts its tiles by area (output area / tile
// area), fewer than it draws where tiles are cut by the edges, and asks for
// an abort check after every tile past that count: those tiles are drawn
// one drawing each (18 of the 81 tiles of a 4K frame of 25 % tiles), on
// every core still, but each with its own start and finish (a costly band
// of such a drawing is cut into pieces of its rows for the threads to
// share). Their whole pixels are added onto the cleared ones, not copied:
// once it has asked whether to stop, the output is the module's to write,
// unseen by the host.
//
// A host keeps a few drawings between renders (Host::Impl::idleDrawings):
// each render takes one with the memory of the last frame's tiles and
// premultiplied planes, so that a sequence's frames allocate, fault in and
// free nothing of their own; a plane's rows still serve only while the
// image's bytes are those they were made from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "axis_plans.h"
#include "host/host_interface.h"
#include "refhost/services.h"
#include "transform_prepared.h"
#include "transform_scratch.h"

namespace refhost::detail {

class FrameDrawing {
  public:
    explicit FrameDrawing(const ImageWorld& output) : output_(output) {}
    // Starts over for another render's output, keeping the memory of its
    // tiles, planes and weights: nothing recorded, recording.
    void restart(const ImageWorld& output) {
        discard();
        plans_.clear();
        output_ = output;
        drawing_ = false;
        recording_ = true;
    }

    // Whether w is the output (the same pixels).
    bool isOutput(const ImageWorld& w) const;
    // Whether w shares pixels with the output or with a recorded source.
    bool touches(const ImageWorld& w) const;
    // Whether w shares pixels with the output, and whether reading w would
    // read output pixels still to be drawn.
    bool sharesOutput(const ImageWorld& w) const;
    bool readsOutput(const ImageWorld& w) const { return pending() && sharesOutput(w); }
    bool pending() const { return clear_ || used_ > 0; }
    bool drawing() const { return drawing_; }

    // Records the clear of the whole output: only first, before any tile.
    bool recordClear();

    // Whether a transform from source can be recorded beside those waiting:
    // their sources keep their planes until drawn.
    bool hasRoomFor(const ImageWorld& source) const;
    // A frame of more than MaxRecorded tiles has tiles too small to gain
    // from being drawn together, and would hold memory for each: once that
    // many are recorded, they are drawn and the rest are drawn as asked.
    static constexpr std::size_t MaxRecorded = 2048;
    bool recording() const { return recording_; }
    bool full() const { return used_ >= MaxRecorded; }
    void stopRecording() { recording_ = false; }
    // Records a transform onto the output that PreparedTransform::check
    // accepts (its other arguments as transformImage takes them), with the
    // row hook the module has installed at its call. It is prepared when
    // drawn, with the others, in parallel.
    void record(const ImageWorld& source, std::span<const Matrix3> matrices,
                const CompositeMode& mode, const ImageRect* destinationRect,
                const TransformOptions& options, EffectHook hook);

    // Draws everything recorded, then forgets it. ref is passed to the
    // recorded row hooks, which are asked on this thread before each band
    // a tile reaches, as they would have been while its transform ran; the
    // first non-zero code stops the drawing (the bands before it drawn)
    // and is returned. progress(done, total) follows the bands drawn.
    ErrorCode draw(EffectRef ref, const std::function<void(std::int32_t, std::int32_t)>& progress);

    // Forgets everything recorded, undrawn.
    void discard() {
        clear_ = false;
        used_ = 0;
        sourceCount_ = 0;
    }

  private:
    struct Item {
        // The call.
        ImageWorld source{};
        std::vector<Matrix3> matrices;
        CompositeMode mode{};
        ImageRect rect{};
        bool hasRect = false;
        Quality quality = Quality::High;
        bool sourceToDestination = true;
        bool fast = true;
        EffectHook hook = nullptr;
        // Its drawing.
        PreparedTransform transform;
        std::size_t sourceIndex = 0;  // into sources_
    };
    struct Source {
        ImageWorld image;
        PremulPlane* plane;
    };
    class BandsDrawer;
    void prepare(Item& item) const;

    ImageWorld output_;
    bool clear_ = false;
    bool drawing_ = false;
    bool recording_ = true;
    std::vector<std::unique_ptr<Item>> items_;  // kept with their memory; the first used_ wait
    std::size_t used_ = 0;
    std::array<Source, KeptPlanes> sources_{};  // the first sourceCount_ are read
    std::size_t sourceCount_ = 0;
    // The recorded tiles that reach each band, in order: those of band b
    // are bandItems_[bandStart_[b] .. bandStart_[b + 1]).
    std::vector<std::uint32_t> bandStart_, bandItems_, bandFill_;
    std::span<const std::uint32_t> itemsOf(std::int32_t band) const;
    // The weights of the render's separable renderers, kept from one of its
    // drawings to the next: the tiles drawn one by one at its end are in
    // the columns and rows of those drawn before.
    AxisPlans plans_;
    // The premultiplied planes of the sources the recording reads, its own
    // so that transforms drawn as asked meanwhile cannot take them.
    TransformScratch::State scratch_;
};

}  // namespace refhost::detail
