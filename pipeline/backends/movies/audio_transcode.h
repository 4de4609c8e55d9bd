// Audio that an output container cannot hold, decoded and encoded again in
// the codec that container usually takes (AAC in MP4 and QuickTime, Opus in
// WebM), as ffmpeg converts it, and trimmed to the rendered frames to the
// sample.
//
// The sample rate and channel layout are kept where the encoder takes them;
// otherwise the nearest it takes is used (Opus is always 48 kHz). The
// encoder's priming samples are left to its pts and initial_padding, from
// which the muxer writes the edit list (MP4) or codec delay (WebM) that
// hides them, so the audio starts with the first frame.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "av_handles.h"

namespace pipeline::media {

// What a container's audio is converted to.
struct AudioTarget {
    std::string label;                 // the codec as people write it: "AAC"
    const AVCodec* encoder = nullptr;  // nullptr: this FFmpeg has none of its encoders
};

// The codec `container` takes audio in that it cannot hold otherwise; none
// for a container we know no usual audio codec of.
std::optional<AudioTarget> audioTargetFor(const AVOutputFormat& container);

// The container's name as people write it ("MP4", "WebM").
std::string containerLabel(const AVOutputFormat& container);

// Whether `muxer`, beside the streams it has, takes one more of these
// parameters as they are. Its format is asked, and a copy started in
// memory, as some muxers refuse a codec only then.
bool containerHolds(const AVFormatContext& muxer, const AVCodecParameters& parameters);

struct ResamplerFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using Resampler = std::unique_ptr<SwrContext, ResamplerFree>;

struct AudioFifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

class AudioTranscode {
  public:
    // Opens a decoder for `input` and `encoder` for its samples, and adds
    // the encoded stream to `muxer`. The samples kept are those from
    // `start` to `end`, in microseconds of the input; the first of them
    // is at the output's time 0. Throws RunError naming the output.
    AudioTranscode(const AVStream& input, const AVCodec& encoder, AVFormatContext& muxer,
                   std::int64_t start, std::int64_t end, const std::string& outputName);

    ~AudioTranscode();
    AudioTranscode(const AudioTranscode&) = delete;
    AudioTranscode& operator=(const AudioTranscode&) = delete;

    // The stream the samples are written to.
    int outputIndex() const { return stream_->index; }
    // The rate encoded, where it is not the input's (0 where it is).
    int newRate() const;

    // Decodes one of the input stream's packets and writes what encodes.
    void write(const AVPacket& packet);
    // Writes what the decoder, the resampler and the encoder still hold.
    void finish();

  private:
    void decode(const AVPacket* packet);
    void configure(const AVFrame& frame);
    void keep(const AVFrame& decoded);
    void resample(const std::uint8_t** samples, int count);
    void encodeFull(bool last);
    void encode(AVFrame* frame);

    std::string output_;
    AVFormatContext& muxer_;
    AVStream* stream_ = nullptr;
    CodecContext decoder_;
    CodecContext encoder_;
    Resampler resampler_;
    AudioFifo fifo_;
    Frame decoded_;
    Frame converted_;  // the resampler's output, kept for the next call
    Packet packet_;
    int frameSize_ = 0;  // the encoder's samples per frame
    // Microseconds of the input: the first kept and the end.
    std::int64_t start_ = 0, end_ = 0;
    // What the resampler takes, as the decoder's frames come.
    int rate_ = 0;
    int format_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout layout_{};
    // Where the next decoded frame starts, in samples at rate_ (none until
    // the first).
    std::optional<std::int64_t> next_;
    std::int64_t encoded_ = 0;  // samples given to the encoder, at its rate
    bool started_ = false;      // the first kept sample has been given
};

}  // namespace pipeline::media
