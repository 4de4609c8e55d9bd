// A GIF's 256 colours made from every frame of it, with libavfilter's
// palettegen and paletteuse, as ffmpeg's two-pass recipe does.
//
// The palette needs the last frame before the first can be mapped: each
// frame goes to palettegen's histogram as it comes (its memory grows with
// the colours seen, never with the frames) and to a FrameSpool on disk;
// once all are in, they are read back one at a time and mapped, dithered
// (sierra2_4a, ffmpeg's default). Transparency is GIF's one bit: a pixel
// less than half opaque becomes the palette's transparent entry, the others
// keep their colour, opaque (palettegen's reserve_transparent and
// paletteuse's alpha threshold at their defaults).
#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "av_handles.h"
#include "frame_spool.h"

namespace pipeline::media {

class GifPalette {
  public:
    // For BGRA frames of this size, numbered in `timeBase`; the frames are
    // kept in `folder`. Throws RunError naming `where`.
    GifPalette(int width, int height, AVRational timeBase, const std::filesystem::path& folder,
               std::string where);
    // Takes the next frame (BGRA, its pts set).
    void add(const AVFrame& frame);
    // Once every frame is in: each of them mapped to the palette (PAL8), in
    // order, handed to `take`, which may keep a reference. Stops early when
    // `stop` says so before a frame.
    void mapAll(const std::function<void(AVFrame&)>& take, const std::function<bool()>& stop);

  private:
    struct GraphFree {
        void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
    };
    using Graph = std::unique_ptr<AVFilterGraph, GraphFree>;

    Frame makePalette();

    int width_, height_;
    AVRational timeBase_;
    std::string where_;
    FrameSpool spool_;
    Graph counting_;
    AVFilterContext* countIn_ = nullptr;  // owned by the graph
    AVFilterContext* countOut_ = nullptr;
    std::vector<std::uint8_t> packed_;  // a frame's rows without padding
    std::vector<std::int64_t> pts_;     // of each frame kept
};

}  // namespace pipeline::media
