/*
 * Decodes one audio stream, trims it to a time window and encodes it again into an output muxer,
 * and answers beforehand which codec a container wants and whether it takes a stream unchanged.
 * Samples pass from the decoder through keep(), which trims them, then the resampler and a FIFO
 * that cuts them into encoder frames, and the resulting packets go to the muxer. Positions are
 * counted in samples: next_ at the input's rate, encoded_ at the encoder's. The muxer's header
 * must be written after construction, which adds the stream, and before the first write().
 * finish() comes once, after the last packet.
 */
#include "audio_transcode.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// One row per muxer, matched by the exact muxer name. Encoders are tried in order, and an empty
// name marks an unused slot.
struct ContainerAudio {
    std::string_view muxer;
    std::string_view label;
    std::string_view codecLabel;
    std::array<std::string_view, 2> encoders;  // the first this FFmpeg has
};

// ffmpeg's choices: its native AAC encoder, libopus before its own
// experimental one.
constexpr std::array ContainerAudios = {
    ContainerAudio{"mp4", "MP4", "AAC", {"aac", ""}},
    ContainerAudio{"mov", "MOV", "AAC", {"aac", ""}},
    ContainerAudio{"webm", "WebM", "Opus", {"libopus", "opus"}},
};

// Samples an encoder that takes any number at once is given at a time.
constexpr int VariableFrameSamples = 1024;

// Every Opus decoder gives 48 kHz back, whatever the encoder was fed.
constexpr int OpusRate = 48000;

// The pointer is into the constant table, so it stays valid and nobody frees it.
const ContainerAudio* audioOf(const AVOutputFormat& container) {
    for (const auto& c : ContainerAudios) {
        if (c.muxer == container.name) return &c;
    }
    return nullptr;
}

// The encoder's rate nearest `rate` (a tie goes to the higher).
int chooseRate(const AVCodec& encoder, int rate) {
    if (encoder.id == AV_CODEC_ID_OPUS) return OpusRate;
    if (!encoder.supported_samplerates) return rate;
    int best = 0;
    for (const int* r = encoder.supported_samplerates; *r != 0; ++r) {
        // The test for best == 0 makes the first entry win outright; otherwise 0 would compete as
        // a rate, and for 8000 an entry of 96000 would lose to it. With 46050, entries 48000 and
        // 44100 are both 1950 away, and 48000 is taken in either order.
        const int distance = std::abs(*r - rate), bestDistance = std::abs(best - rate);
        if (best == 0 || distance < bestDistance || (distance == bestDistance && *r > best)) {
            best = *r;
        }
    }
    return best;
}

// The layout itself where the encoder takes it, else one of as many
// channels, else the largest of fewer, else its first.
void chooseLayout(const AVCodec& encoder, const AVChannelLayout& layout, AVChannelLayout& chosen) {
    const AVChannelLayout* best = nullptr;
    if (encoder.ch_layouts) {
        const auto each = [&](auto&& pick) {
            // The encoder's list ends with an entry of no channels.
            for (const AVChannelLayout* l = encoder.ch_layouts; l->nb_channels > 0; ++l) pick(l);
        };
        each([&](const AVChannelLayout* l) {
            if (!best && av_channel_layout_compare(l, &layout) == 0) best = l;
        });
        each([&](const AVChannelLayout* l) {
            if (!best && l->nb_channels == layout.nb_channels) best = l;
        });
        // This pass needs no test for an earlier match: a layout with fewer channels than the
        // input can never beat one with as many. For 5.1 into an encoder of mono and stereo, the
        // first two passes find nothing and this one ends at stereo.
        each([&](const AVChannelLayout* l) {
            if (l->nb_channels < layout.nb_channels &&
                (!best || l->nb_channels > best->nb_channels))
                best = l;
        });
        // Reached when every layout has more channels than the input, such as mono into an encoder
        // that starts at stereo.
        if (!best) best = encoder.ch_layouts;
    }
    av_channel_layout_copy(&chosen, best ? best : &layout);
}

// The decoder's own format where the encoder takes it, else the same in
// its other arrangement (planar or packed), else the encoder's first.
AVSampleFormat chooseFormat(const AVCodec& encoder, AVSampleFormat format) {
    if (!encoder.sample_fmts) return format;
    for (const AVSampleFormat* f = encoder.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == format) return *f;
    }
    for (const AVSampleFormat* f = encoder.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        // Both sides are reduced to their packed form, so s16 matches s16p and the sample type is
        // kept; only the arrangement changes.
        if (av_get_packed_sample_fmt(*f) == av_get_packed_sample_fmt(format)) return *f;
    }
    return encoder.sample_fmts[0];
}

// A layout with its channels in a known order: an unordered one of as
// many channels is taken to be the usual one.
void orderedLayout(const AVChannelLayout& layout, AVChannelLayout& ordered) {
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&ordered, layout.nb_channels);
    } else {
        av_channel_layout_copy(&ordered, &layout);
    }
}

// Closing a dynamic buffer hands its bytes to the caller, so they must be freed here even though
// nobody reads them.
struct AvioFree {
    void operator()(AVIOContext* context) const {
        std::uint8_t* buffer = nullptr;
        avio_close_dyn_buf(context, &buffer);
        av_free(buffer);
    }
};

// Frees the context without closing its pb, which AvioFree owns.
struct FormatFree {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

}  // namespace

// There are two ways to come back without an encoder: an empty result means the container has no
// default audio codec, while a null encoder beside a label means the codec is known but this
// FFmpeg cannot encode it. Callers have to tell them apart.
std::optional<AudioTarget> audioTargetFor(const AVOutputFormat& container) {
    if (const ContainerAudio* known = audioOf(container)) {
        AudioTarget target{std::string(known->codecLabel), nullptr};
        for (const std::string_view name : known->encoders) {
            if (name.empty()) continue;
            target.encoder = avcodec_find_encoder_by_name(std::string(name).c_str());
            if (target.encoder) break;
        }
        return target;
    }
    // Otherwise the container's own default, as ffmpeg takes it.
    if (container.audio_codec == AV_CODEC_ID_NONE) return std::nullopt;
    return AudioTarget{avcodec_get_name(container.audio_codec),
                       avcodec_find_encoder(container.audio_codec)};
}

std::string containerLabel(const AVOutputFormat& container) {
    if (const ContainerAudio* known = audioOf(container)) return std::string(known->label);
    return container.name;
}

// Works on copies, so the real muxer gains no stream and writes nothing. A failure to set up the
// trial also counts as a refusal.
bool containerHolds(const AVFormatContext& muxer, const AVCodecParameters& parameters) {
    // 1: the format takes the codec, 0: it does not, negative: it cannot tell.
    const AVOutputFormat* container = muxer.oformat;
    // Only a definite 0 ends the question here; an unknown answer goes on to the trial header.
    if (avformat_query_codec(container, parameters.codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        return false;
    }
    // Some refusals come only when the muxer starts (FLAC into MP4 is
    // experimental, Opus goes into MP4 but not QuickTime, MXF takes 48 kHz
    // only): one writes its header in memory, with the movie's streams and
    // this one.
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, container, nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, FormatFree> trial(made);
    AVIOContext* io = nullptr;
    if (avio_open_dyn_buf(&io) < 0) return false;
    std::unique_ptr<AVIOContext, AvioFree> memory(io);
    trial->pb = io;
    trial->flags |= AVFMT_FLAG_BITEXACT;
    const auto add = [&](const AVCodecParameters& from, AVRational timeBase) {
        AVStream* stream = avformat_new_stream(trial.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, &from) < 0) return false;
        // A tag belongs to the container it was read from; 0 lets this muxer choose its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = timeBase;
        return true;
    };
    for (unsigned i = 0; i < muxer.nb_streams; ++i) {
        if (!add(*muxer.streams[i]->codecpar, muxer.streams[i]->time_base)) return false;
    }
    // The lower bound of 1 keeps the time base's denominator from being 0 when the parameters
    // carry no rate.
    if (!add(parameters, AVRational{1, std::max(1, parameters.sample_rate)})) return false;
    const bool holds = avformat_write_header(trial.get(), nullptr) >= 0;
    // The buffer is declared after the context and so is closed before it; the context must not
    // keep the pointer.
    trial->pb = nullptr;
    // The refusal was logged: it is no error of the movie's.
    takeLibraryError();
    return holds;
}

// The order matters: the encoder's settings come from the opened decoder, and the stream's
// parameters from the opened encoder. The muxer is kept by reference and must outlive this object.
AudioTranscode::AudioTranscode(const AVStream& input, const AVCodec& encoder,
                               AVFormatContext& muxer, std::int64_t start, std::int64_t end,
                               const std::string& outputName)
    : output_(outputName),
      muxer_(muxer),
      decoded_(makeFrame()),
      packet_(makePacket()),
      start_(start),
      end_(end) {
    const AVCodecParameters& parameters = *input.codecpar;
    const std::string inputCodec = avcodec_get_name(parameters.codec_id);
    const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
    if (!decoder) {
        throw RunError(output_ + ": the input's audio (" + inputCodec +
                       ") cannot be converted: this FFmpeg has no decoder for it");
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) throw RunError(output_ + ": out of memory for an audio decoder");
    check(avcodec_parameters_to_context(decoder_.get(), &parameters), output_,
          "cannot decode the input's audio");
    // keep() reads frame timestamps in this unit.
    decoder_->pkt_timebase = input.time_base;
    check(avcodec_open2(decoder_.get(), decoder, nullptr), output_,
          "cannot open the " + inputCodec + " decoder");
    // Asked after opening, since a decoder may settle its rate and channels only then.
    if (decoder_->sample_rate <= 0 || decoder_->ch_layout.nb_channels <= 0) {
        throw RunError(output_ + ": the input's audio (" + inputCodec +
                       ") has no sample rate or channels to convert");
    }

    encoder_.reset(avcodec_alloc_context3(&encoder));
    if (!encoder_) throw RunError(output_ + ": out of memory for an audio encoder");
    AVCodecContext& c = *encoder_;
    AVChannelLayout layout{};
    orderedLayout(decoder_->ch_layout, layout);
    chooseLayout(encoder, layout, c.ch_layout);
    // The encoder has its own copy by now, and a custom layout can hold allocated memory.
    av_channel_layout_uninit(&layout);
    c.sample_rate = chooseRate(encoder, decoder_->sample_rate);
    c.sample_fmt = chooseFormat(encoder, decoder_->sample_fmt);
    // One tick per sample, so encoded_ serves directly as a frame's pts.
    c.time_base = AVRational{1, c.sample_rate};
    // Such containers store the codec's setup data in their header, not in the packets. The
    // encoder must know this before it is opened.
    if (muxer.oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Without this, avcodec_open2 refuses an experimental encoder.
    if (encoder.capabilities & AV_CODEC_CAP_EXPERIMENTAL) {
        c.strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    }
    check(avcodec_open2(encoder_.get(), &encoder, nullptr), output_,
          std::string("cannot open the ") + encoder.name + " encoder for the audio");
    // Read after opening, because the encoder sets its frame size there. Encoders that take any
    // count, or name none, get a fixed size.
    frameSize_ = (encoder.capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c.frame_size <= 0
                     ? VariableFrameSamples
                     : c.frame_size;
    // The initial size is no limit: the FIFO grows when more is written.
    fifo_.reset(av_audio_fifo_alloc(c.sample_fmt, c.ch_layout.nb_channels, frameSize_));
    if (!fifo_) throw RunError(output_ + ": out of memory for the audio");

    stream_ = avformat_new_stream(&muxer, nullptr);
    if (!stream_) throw RunError(output_ + ": out of memory for a stream");
    // This is a request that the muxer may change when it writes its header, which is why encode()
    // rescales each packet.
    stream_->time_base = c.time_base;
    stream_->disposition = input.disposition;
    av_dict_copy(&stream_->metadata, input.metadata, 0);
    check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), output_,
          "cannot set up the audio");
}

// The layout is a plain C value, unlike the members that free themselves.
AudioTranscode::~AudioTranscode() { av_channel_layout_uninit(&layout_); }

int AudioTranscode::newRate() const {
    return encoder_->sample_rate != decoder_->sample_rate ? encoder_->sample_rate : 0;
}

void AudioTranscode::write(const AVPacket& packet) { decode(&packet); }

// Each stage is emptied into the next before that one is flushed; another order would lose the
// tail. There is no resampler if no usable frame was decoded. Once flushed, the codecs take no
// more input.
void AudioTranscode::finish() {
    decode(nullptr);
    if (resampler_) resample(nullptr, 0);
    encodeFull(true);
    encode(nullptr);
}

void AudioTranscode::decode(const AVPacket* packet) {
    // A null packet starts the decoder's flush. The loop below empties the decoder on each call,
    // so it is ready for input again here.
    const int sent = avcodec_send_packet(decoder_.get(), packet);
    // A damaged packet is skipped, as ffmpeg skips it.
    if (sent == AVERROR_INVALIDDATA) return;
    check(sent, output_, "cannot decode the input's audio");
    for (;;) {
        const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received == AVERROR_INVALIDDATA) continue;
        check(received, output_, "cannot decode the input's audio");
        keep(*decoded_);
        // The frame is reused, and by now its samples have been handed to the resampler.
        av_frame_unref(decoded_.get());
    }
}

// Makes the resampler fit this frame, since a stream can change rate, format or layout midway.
// Afterwards rate_, format_ and layout_ describe the frame, and next_ is in its rate.
void AudioTranscode::configure(const AVFrame& frame) {
    AVChannelLayout layout{};
    orderedLayout(frame.ch_layout, layout);
    const bool same = resampler_ && frame.sample_rate == rate_ && frame.format == format_ &&
                      av_channel_layout_compare(&layout, &layout_) == 0;
    if (same) {
        av_channel_layout_uninit(&layout);
        return;
    }
    if (resampler_) {
        // What the last resampler holds goes first; the position is kept in time.
        resample(nullptr, 0);
        // Has to happen while rate_ still holds the old rate. Position 96000 at 48000 Hz becomes
        // 88200 at 44100 Hz, two seconds in both.
        if (next_) next_ = av_rescale(*next_, frame.sample_rate, rate_);
    }
    av_channel_layout_uninit(&layout_);
    // Ownership passes to the member with this assignment, so the local is not released on this
    // path.
    layout_ = layout;
    rate_ = frame.sample_rate;
    format_ = frame.format;
    SwrContext* made = nullptr;
    AVCodecContext& c = *encoder_;
    check(swr_alloc_set_opts2(&made, &c.ch_layout, c.sample_fmt, c.sample_rate, &layout_,
                              static_cast<AVSampleFormat>(format_), rate_, 0, nullptr),
          output_, "cannot convert the audio");
    resampler_.reset(made);
    check(swr_init(resampler_.get()), output_, "cannot convert the audio");
}

// Passes on the part of the frame that lies within start_ to end_, the end excluded.
void AudioTranscode::keep(const AVFrame& frame) {
    if (frame.sample_rate <= 0 || frame.nb_samples <= 0) return;
    configure(frame);
    // The first frame is placed by its time; the rest follow it sample by
    // sample, which a container's rounded timestamps cannot disturb.
    if (!next_) {
        // A first frame without a timestamp is taken to begin at start_.
        next_ = frame.best_effort_timestamp == AV_NOPTS_VALUE
                    ? av_rescale(start_, rate_, AV_TIME_BASE)
                    : av_rescale_q(frame.best_effort_timestamp, decoder_->pkt_timebase,
                                   AVRational{1, rate_});
    }
    const std::int64_t at = *next_;
    // Advanced before any trimming, so that dropped frames still move the position.
    next_ = at + frame.nb_samples;
    const std::int64_t first = av_rescale(start_, rate_, AV_TIME_BASE);
    const std::int64_t end = av_rescale(end_, rate_, AV_TIME_BASE);
    // At 48000 Hz with start_ at one second, first is 48000. A frame of 1024 samples at 47616 ends
    // at 48640, so 384 samples are skipped and 640 kept.
    const std::int64_t from = std::max(at, first), to = std::min(*next_, end);
    if (to <= from) return;
    if (!started_) {
        // Audio that starts after the first frame keeps its distance from it.
        encoded_ = av_rescale(from - first, encoder_->sample_rate, rate_);
        started_ = true;
    }
    const int skip = static_cast<int>(from - at);
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    // Bytes from one sample to the next within a plane: packed 16-bit stereo interleaves its
    // channels and steps by 4, planar float by 4 in each channel's own plane.
    const int step = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    std::vector<const std::uint8_t*> planes(planar ? channels : 1);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        // extended_data also reaches the planes beyond the eight that fit in data.
        planes[i] = frame.extended_data[i] + static_cast<std::ptrdiff_t>(skip) * step;
    }
    resample(planes.data(), static_cast<int>(to - from));
}

// Converts count samples into the FIFO and encodes the frames that become full. Null samples flush
// what the resampler has buffered.
void AudioTranscode::resample(const std::uint8_t** samples, int count) {
    const AVCodecContext& c = *encoder_;
    for (;;) {
        // An upper bound that includes samples buffered from earlier calls; swr_convert reports
        // how many really came out.
        const int room = swr_get_out_samples(resampler_.get(), count);
        check(room, output_, "cannot convert the audio");
        if (room == 0) break;
        // Here nb_samples is the frame's capacity, not its content, so a frame is replaced only
        // when it is too small.
        if (!converted_ || converted_->nb_samples < room) {
            converted_ = makeFrame();
            converted_->format = c.sample_fmt;
            converted_->sample_rate = c.sample_rate;
            converted_->nb_samples = room;
            check(av_channel_layout_copy(&converted_->ch_layout, &c.ch_layout), output_,
                  "cannot convert the audio");
            check(av_frame_get_buffer(converted_.get(), 0), output_, "out of memory for the audio");
        }
        const int made =
            check(swr_convert(resampler_.get(), converted_->extended_data, room, samples, count),
                  output_, "cannot convert the audio");
        if (made > 0) {
            check(av_audio_fifo_write(fifo_.get(),
                                      reinterpret_cast<void**>(converted_->extended_data), made),
                  output_, "out of memory for the audio");
        }
        encodeFull(false);
        // Samples given are taken at once; a flush goes on until it is empty.
        if (samples || made == 0) break;
    }
}

// Leaves less than one frame in the FIFO, or nothing when last is true.
void AudioTranscode::encodeFull(bool last) {
    const AVCodecContext& c = *encoder_;
    const bool smallLast =
        c.codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    while (av_audio_fifo_size(fifo_.get()) >= frameSize_ ||
           (last && av_audio_fifo_size(fifo_.get()) > 0)) {
        const int count = std::min(av_audio_fifo_size(fifo_.get()), frameSize_);
        // A new frame each time, because the encoder may keep a reference to the buffers it was
        // given.
        Frame frame = makeFrame();
        frame->format = c.sample_fmt;
        frame->sample_rate = c.sample_rate;
        // With 300 samples left and a frame size of 1024, an encoder without small last frames
        // gets 1024, of which 724 are silence; others get 300.
        frame->nb_samples = count < frameSize_ && !smallLast ? frameSize_ : count;
        check(av_channel_layout_copy(&frame->ch_layout, &c.ch_layout), output_,
              "cannot encode the audio");
        check(av_frame_get_buffer(frame.get(), 0), output_, "out of memory for the audio");
        if (frame->nb_samples > count) {
            // An encoder that takes whole frames only: the last is filled with silence.
            av_samples_set_silence(frame->extended_data, count, frame->nb_samples - count,
                                   c.ch_layout.nb_channels, c.sample_fmt);
        }
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data),
                               count) != count) {
            throw RunError(output_ + ": cannot encode the audio: its samples were lost");
        }
        frame->pts = encoded_;
        // Padding counts too, so the next pts follows the samples the encoder received.
        encoded_ += frame->nb_samples;
        encode(frame.get());
    }
}

// A null frame starts the encoder's flush. Otherwise this takes what is ready and returns when the
// encoder wants more input, so the next send finds room.
void AudioTranscode::encode(AVFrame* frame) {
    check(avcodec_send_frame(encoder_.get(), frame), output_, "cannot encode the audio");
    for (;;) {
        const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        check(received, output_, "cannot encode the audio");
        // The priming samples lie before time 0: the muxer hides them.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // The muxer takes over the packet's data and leaves packet_ blank for the next round. It
        // may hold packets back to interleave them with the other streams.
        check(av_interleaved_write_frame(&muxer_, packet_.get()), output_,
              "cannot write the audio");
    }
}

}  // namespace pipeline::media
