// Owning handles for FFmpeg's contexts, and the one way their error codes
// become our errors.
//
// The libraries are C with manual lifetimes; every context we hold is one of
// these unique_ptrs, freed by the library's own function, so no early return
// or exception leaks one. A negative return code becomes a RunError naming
// the file and, where there is one, the frame, with FFmpeg's text for it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <string_view>

namespace pipeline::media {

struct InputFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// A demuxer opened with avformat_open_input.
using InputFormat = std::unique_ptr<AVFormatContext, InputFormatCloser>;

struct OutputFormatCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
// A muxer from avformat_alloc_output_context2, with the file it opened.
using OutputFormat = std::unique_ptr<AVFormatContext, OutputFormatCloser>;

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

// FFmpeg's text for an error code ("Invalid data found when processing input").
std::string errorText(int code);

// Returns code when it is not negative; otherwise throws RunError
// "<where>: <what>: <FFmpeg's text>", where `where` names the file and the
// frame ("clip.mov: frame 37").
int check(int code, std::string_view where, std::string_view what);

// Fresh frames and packets; throw RunError when memory runs out.
Frame makeFrame();
Packet makePacket();

// The libraries' log goes nowhere: our errors are one line each and standard
// output may be a video stream. The last error the libraries logged is kept
// so that a failure can quote it (empty when there was none); reading it
// clears it.
void quietLibraryLog();
std::string takeLibraryError();

}  // namespace pipeline::media
