/*
 * Runs decoded pictures through one libavfilter graph, buffer to bwdif to buffersink, built in the
 * constructor from the first frame's size, pixel format and aspect. The caller pushes a frame,
 * then pulls until it gets false, because the filter can hold a picture back until it has seen the
 * next one. Pushing null ends the stream and lets the held picture out, so pulling has to go on
 * after it.
 */
#include "deinterlace.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "av_handles.h"
#include "pipeline/errors.h"

namespace pipeline::media {

Deinterlacer::Deinterlacer(const AVFrame& first, AVRational timeBase, PictureTags::Fields fields,
                           const std::string& where)
    : graph_(avfilter_graph_alloc()), where_(where) {
    if (!graph_) throw RunError(where + ": out of memory for the deinterlacer");
    graph_->nb_threads = 1;  // frames are decoded ahead on the decoder's threads
    // FFmpeg writes an unknown aspect as 0/1; square pixels stand in for it.
    const AVRational aspect =
        first.sample_aspect_ratio.num > 0 ? first.sample_aspect_ratio : AVRational{1, 1};
    const std::string source =
        "video_size=" + std::to_string(first.width) + "x" + std::to_string(first.height) +
        ":pix_fmt=" + std::to_string(first.format) + ":time_base=" + std::to_string(timeBase.num) +
        "/" + std::to_string(timeBase.den) + ":pixel_aspect=" + std::to_string(aspect.num) + "/" +
        std::to_string(aspect.den);
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                       source.c_str(), nullptr, graph_.get()),
          where, "cannot set up the deinterlacer");
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, graph_.get()),
          where, "cannot set up the deinterlacer");
    // Every frame, in the order the stream states; a frame's own flag where it says none.
    const char* parity = fields == PictureTags::Fields::BottomFirst ? "bff"
                         : fields == PictureTags::Fields::TopFirst  ? "tff"
                                                                    : "auto";
    // send_frame gives one picture per frame where send_field would give two, and deint=all also
    // treats frames that are not flagged as interlaced.
    const std::string chain = std::string("bwdif=mode=send_frame:deint=all:parity=") + parity;
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        throw RunError(where + ": out of memory for the deinterlacer");
    }
    // The lists are named from the graph's side: the source's output feeds the chain's open input
    // "in". The names are duplicated because avfilter_inout_free frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const int parsed =
        avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &inputs, &outputs, nullptr);
    // Parsing leaves in both lists whatever stayed unlinked, so they are freed on success and
    // failure alike, before the result is checked.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    check(parsed, where, "cannot set up the deinterlacer");
    check(avfilter_graph_config(graph_.get(), nullptr), where, "cannot deinterlace these pixels");
}

void Deinterlacer::push(const AVFrame* frame) {
    // KEEP_REF makes the graph take its own reference and leave the caller's frame as it was,
    // which is what makes the const_cast sound.
    check(av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(frame),
                                       AV_BUFFERSRC_FLAG_KEEP_REF),
          where_, "cannot deinterlace");
}

bool Deinterlacer::pull(AVFrame& out) {
    av_frame_unref(&out);
    const int got = av_buffersink_get_frame(sink_, &out);
    // Both codes give false, so the caller has to remember whether it has already pushed the null
    // that ends the stream.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return false;
    check(got, where_, "cannot deinterlace");
    return true;
}

}  // namespace pipeline::media
