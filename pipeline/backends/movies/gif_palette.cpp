/*
 * Makes one palette from a whole clip in two passes. While frames arrive, each is packed, written
 * to the spool and fed to a counting graph whose palettegen gathers colours. mapAll then ends that
 * graph to get the palette, builds a second graph around paletteuse, and sends the spooled frames
 * through it one by one. The order is fixed: every add first, then a single mapAll, because the
 * counting graph is gone once the palette is out.
 */
#include "gif_palette.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cstring>

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// Describes BGRA input with square pixels, for the frames and for the palette picture alike.
std::string bufferArguments(int width, int height, AVRational timeBase) {
    return "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":pix_fmt=" + std::to_string(AV_PIX_FMT_BGRA) +
           ":time_base=" + std::to_string(timeBase.num) + "/" + std::to_string(timeBase.den) +
           ":pixel_aspect=1/1";
}

// The returned filter belongs to the graph and must not be freed or used after it.
AVFilterContext* addFilter(AVFilterGraph& graph, const char* filter, const char* name,
                           const std::string& arguments, const std::string& where) {
    AVFilterContext* made = nullptr;
    check(avfilter_graph_create_filter(&made, avfilter_get_by_name(filter), name,
                                       arguments.empty() ? nullptr : arguments.c_str(), nullptr,
                                       &graph),
          where, "cannot set up the palette");
    return made;
}

void link(AVFilterContext* from, unsigned out, AVFilterContext* to, unsigned in,
          const std::string& where) {
    check(avfilter_link(from, out, to, in), where, "cannot set up the palette");
}

}  // namespace

// The spool is given where_, not `where`, which has already been moved from; this relies on where_
// being declared before spool_. The cast comes first so that the size is multiplied as size_t, not
// int.
GifPalette::GifPalette(int width, int height, AVRational timeBase,
                       const std::filesystem::path& folder, std::string where)
    : width_(width),
      height_(height),
      timeBase_(timeBase),
      where_(std::move(where)),
      spool_(folder, static_cast<std::size_t>(width) * height * 4, where_),
      counting_(avfilter_graph_alloc()) {
    if (!counting_) throw RunError(where_ + ": out of memory for the palette");
    counting_->nb_threads = 1;
    countIn_ =
        addFilter(*counting_, "buffer", "in", bufferArguments(width, height, timeBase), where_);
    // Every frame's every pixel counts; one entry is kept for transparency.
    AVFilterContext* generate = addFilter(*counting_, "palettegen", "palettegen",
                                          "stats_mode=full:reserve_transparent=1", where_);
    countOut_ = addFilter(*counting_, "buffersink", "out", "", where_);
    link(countIn_, 0, generate, 0, where_);
    link(generate, 0, countOut_, 0, where_);
    check(avfilter_graph_config(counting_.get(), nullptr), where_, "cannot set up the palette");
    // One packed frame, reused by each add and later by mapAll to read the spool back.
    packed_.resize(static_cast<std::size_t>(width) * height * 4);
}

void GifPalette::add(const AVFrame& frame) {
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    for (int y = 0; y < height_; ++y) {
        // FFmpeg may pad its rows, so they are copied one at a time to give the spool frames of
        // one fixed length.
        std::memcpy(packed_.data() + y * row, frame.data[0] + y * frame.linesize[0], row);
    }
    // Spooled before its time is noted: if the write throws, pts_ has not grown and still matches
    // the spool's count.
    spool_.append(packed_);
    pts_.push_back(frame.pts);
    // Counted now: a frame left queued until the palette is asked for would
    // keep every frame in memory.
    check(av_buffersrc_add_frame_flags(countIn_, const_cast<AVFrame*>(&frame),
                                       AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH),
          where_, "cannot count the frame's colours");
}

Frame GifPalette::makePalette() {
    // Null ends the input; palettegen gives out its palette only after that.
    check(av_buffersrc_add_frame_flags(countIn_, nullptr, 0), where_, "cannot make the palette");
    Frame palette = makeFrame();
    check(av_buffersink_get_frame(countOut_, palette.get()), where_, "cannot make the palette");
    // The palette frame holds its own reference and outlives the graph. countIn_ and countOut_ do
    // not, so neither add nor mapAll may be called after this.
    counting_.reset();  // the histogram's memory goes before the frames are mapped
    return palette;
}

void GifPalette::mapAll(const std::function<void(AVFrame&)>& take,
                        const std::function<bool()>& stop) {
    Frame palette = makePalette();

    // Local to this call, so every way out, by return or by exception, frees the graph and what is
    // queued in it.
    Graph mapping(avfilter_graph_alloc());
    if (!mapping) throw RunError(where_ + ": out of memory for the palette");
    mapping->nb_threads = 1;
    AVFilterContext* framesIn =
        addFilter(*mapping, "buffer", "in", bufferArguments(width_, height_, timeBase_), where_);
    AVFilterContext* paletteIn =
        addFilter(*mapping, "buffer", "palette",
                  bufferArguments(palette->width, palette->height, timeBase_), where_);
    AVFilterContext* use = addFilter(*mapping, "paletteuse", "paletteuse", "", where_);
    AVFilterContext* out = addFilter(*mapping, "buffersink", "out", "", where_);
    // paletteuse takes the pictures on its first input and the palette on its second.
    link(framesIn, 0, use, 0, where_);
    link(paletteIn, 0, use, 1, where_);
    link(use, 0, out, 0, where_);
    check(avfilter_graph_config(mapping.get(), nullptr), where_, "cannot set up the palette");

    // The one palette holds for every frame after it.
    palette->pts = pts_.empty() ? 0 : pts_.front();
    // Without KEEP_REF the graph takes over the reference and leaves `palette` empty, so its width
    // and height had to be read before this.
    check(av_buffersrc_add_frame_flags(paletteIn, palette.get(), 0), where_,
          "cannot use the palette");
    // Ending the palette input tells the graph that no later palette will come, so frames need not
    // wait for one.
    check(av_buffersrc_add_frame_flags(paletteIn, nullptr, 0), where_, "cannot use the palette");

    Frame frame = makeFrame();
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = width_;
    frame->height = height_;
    check(av_frame_get_buffer(frame.get(), 0), where_, "out of memory for a frame");
    Frame mapped = makeFrame();
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    // Hands over everything that is ready. `at` names the place for errors. The picture is
    // released after `take` returns, so a taker that needs it longer must hold its own reference.
    auto drain = [&](const std::string& at) {
        for (;;) {
            const int got = av_buffersink_get_frame(out, mapped.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            check(got, at, "cannot map the frame to the palette");
            take(*mapped);
            av_frame_unref(mapped.get());
        }
    };
    for (std::int64_t index = 0; index < spool_.frames(); ++index) {
        // Stopping skips the final flush, so pictures still inside the graph are dropped.
        if (stop()) return;
        const std::string at = where_ + ": frame " + std::to_string(index);
        spool_.read(index, packed_);
        // The graph may still hold the last frame's buffer, since it was sent with KEEP_REF. This
        // gives `frame` a buffer of its own when it is shared; writing into the shared one would
        // change a picture still waiting.
        check(av_frame_make_writable(frame.get()), at, "out of memory for a frame");
        for (int y = 0; y < height_; ++y) {
            std::memcpy(frame->data[0] + y * frame->linesize[0], packed_.data() + y * row, row);
        }
        // pts_ and the spool are filled in step by add, so one index serves both.
        frame->pts = pts_[static_cast<std::size_t>(index)];
        check(av_buffersrc_add_frame_flags(framesIn, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF), at,
              "cannot map the frame to the palette");
        drain(at);
    }
    // The end of input releases pictures the graph held back. The last drain collects them, and
    // its errors name the output, not a frame.
    check(av_buffersrc_add_frame_flags(framesIn, nullptr, 0), where_,
          "cannot map the frames to the palette");
    drain(where_);
}

}  // namespace pipeline::media
