// Woven fields made progressive frames with libavfilter's bwdif, one frame
// out for each frame in, at the same times.
#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>

#include "pipeline/media/frame_io.h"

namespace pipeline::media {

class Deinterlacer {
  public:
    // Set up for frames of `first`'s size and pixels. Throws RunError naming `where`.
    Deinterlacer(const AVFrame& first, AVRational timeBase, PictureTags::Fields fields,
                 const std::string& where);
    // Hands a decoded frame over (nullptr once the stream has ended).
    void push(const AVFrame* frame);
    // The next progressive frame into `out`; false when it needs another
    // frame first, or all are out.
    bool pull(AVFrame& out);

  private:
    struct GraphFree {
        void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
    };
    std::unique_ptr<AVFilterGraph, GraphFree> graph_;
    AVFilterContext* source_ = nullptr;  // owned by the graph
    AVFilterContext* sink_ = nullptr;
    std::string where_;
};

}  // namespace pipeline::media
