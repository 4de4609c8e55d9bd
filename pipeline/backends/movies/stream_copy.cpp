/*
 * Carries an input movie's audio and subtitle streams into the output container beside the
 * rendered frames, cut to the time those frames cover. The constructor sorts the streams into
 * copied, converted or left out, and adds the output streams to the muxer, so it has to run before
 * the container's header is written. After that, copyUntil is called with growing frame counts and
 * copyRest once the frames are done; both go through copyBefore, which reads the input in file
 * order. Between calls one packet may wait in packet_, marked by pending_, and ended_ stops
 * further reading. Times are compared in microseconds on the input's clock, between start_ and the
 * exclusive end_.
 */
#include "stream_copy.h"

#include <algorithm>

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// Past the end, a file's streams are interleaved within this much time:
// reading stops once a packet starts this long after the last frame.
constexpr std::int64_t InterleaveMicroseconds = 2'000'000;

// How long before the first frame converted audio is decoded from.
constexpr std::int64_t DecoderPrerollMicroseconds = 200'000;

// Joining a null pointer to a std::string is undefined, and FFmpeg returns null for a media type
// it has no name for.
const char* orUnknown(const char* name) { return name ? name : "unknown"; }

// Where a packet's time ends, in microseconds, for keeping it: an audio
// packet is kept when some of its samples fall within the frames (the
// container hides those before, as ffmpeg's priming samples are hidden),
// any other packet only when it starts within them.
std::int64_t reach(const AVPacket& packet, const AVStream& stream, std::int64_t at) {
    // The extra microsecond lets a packet starting exactly at start_ pass the "reach > start_"
    // tests. With start_ at 1,000,000, an audio packet at 990,000 lasting 21,333 reaches 1,011,333
    // and is kept; a subtitle at 990,000 reaches 990,001 and is dropped.
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO || packet.duration <= 0) return at + 1;
    return at + av_rescale_q(packet.duration, stream.time_base, AV_TIME_BASE_Q);
}

InputFormat openInput(const std::string& input) {
    AVFormatContext* opened = nullptr;
    // The "file:" prefix keeps a name containing a colon from being read as a protocol. On failure
    // avformat_open_input frees the context itself, so the raw pointer needs no cleanup here.
    check(avformat_open_input(&opened, ("file:" + input).c_str(), nullptr, nullptr), input,
          "cannot open");
    InputFormat demuxer(opened);
    check(avformat_find_stream_info(demuxer.get(), nullptr), input, "cannot read");
    return demuxer;
}

}  // namespace

// Works in two passes around withinFrames: the first decides what the container can take, the
// second makes output streams for what also has packets in range. An output stream cannot simply
// be taken back from the muxer, so none is made before both answers are known.
StreamCopy::StreamCopy(const StreamCopyRequest& request, AVRational rate, AVFormatContext& muxer,
                       const std::string& outputName, const Warn& warn)
    : input_(request.input),
      output_(outputName),
      muxer_(muxer),
      demuxer_(openInput(request.input)),
      packet_(makePacket()),
      rate_(rate) {
    const AVStream* video = nullptr;
    const unsigned count = demuxer_->nb_streams;
    std::vector<Kept> kept(count, Kept::No);
    outputIndex_.assign(count, -1);
    converted_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        AVStream* stream = demuxer_->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        // Discarded until the second pass picks the stream, so the demuxer does not hand over
        // packets nobody wants.
        stream->discard = AVDISCARD_ALL;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Cover art is stored as a video stream too; its timing says nothing about where the
            // frames begin.
            if (!video && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) video = stream;
            continue;
        }
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO &&
            parameters->codec_type != AVMEDIA_TYPE_SUBTITLE) {
            continue;
        }
        const std::string codec = orUnknown(avcodec_get_name(parameters->codec_id));
        if (containerHolds(muxer_, *parameters)) {
            kept[i] = Kept::Copied;
            continue;
        }
        // Subtitles have no conversion target, so one the container cannot hold ends in the
        // warning below.
        const auto target = parameters->codec_type == AVMEDIA_TYPE_AUDIO
                                ? audioTargetFor(*muxer_.oformat)
                                : std::nullopt;
        // The container's own codec, where the stream already has it, cannot help.
        if (!target ||
            (target->encoder && (target->encoder->id == parameters->codec_id ||
                                 avformat_query_codec(muxer_.oformat, target->encoder->id,
                                                      FF_COMPLIANCE_NORMAL) == 0))) {
            warn(outputName + ": the input's " +
                 orUnknown(av_get_media_type_string(parameters->codec_type)) + " stream (" + codec +
                 ") is not copied: the container cannot hold it");
            continue;
        }
        // A missing encoder stops the run instead of costing the output its sound with just a
        // warning.
        if (!target->encoder) {
            throw RunError(outputName + ": the input's audio (" + codec + ") cannot go into " +
                           containerLabel(*muxer_.oformat) + " and this FFmpeg has no " +
                           target->label + " encoder to convert it");
        }
        kept[i] = Kept::Converted;
    }
    if (!video) throw RunError(input_ + ": no video stream");
    const std::int64_t videoStart =
        video->start_time == AV_NOPTS_VALUE
            ? 0
            : av_rescale_q(video->start_time, video->time_base, AV_TIME_BASE_Q);
    // At 25 frames a second, with the video starting at 0, frames 50 to 99 give start_ 2,000,000
    // and end_ 4,000,000: the last frame's whole duration counts.
    start_ = videoStart + av_rescale_q(request.firstFrame, av_inv_q(rate_), AV_TIME_BASE_Q);
    end_ = videoStart + av_rescale_q(request.lastFrame + 1, av_inv_q(rate_), AV_TIME_BASE_Q);
    seek_ = request.firstFrame > 0;
    // Must be set before withinFrames, whose seek depends on it.
    converting_ = std::find(kept.begin(), kept.end(), Kept::Converted) != kept.end();

    const std::vector<bool> within = withinFrames(kept);
    for (unsigned i = 0; i < count; ++i) {
        if (kept[i] == Kept::No) continue;
        AVStream* stream = demuxer_->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        const std::string codec = orUnknown(avcodec_get_name(parameters->codec_id));
        if (!within[i]) {
            // Matroska would keep an empty track where MP4 leaves none: none in either.
            warn(outputName + ": the input's " +
                 orUnknown(av_get_media_type_string(parameters->codec_type)) + " stream (" + codec +
                 ") is left out: none of it lies within the rendered frames");
            continue;
        }
        stream->discard = AVDISCARD_DEFAULT;
        if (kept[i] == Kept::Converted) {
            const auto target = audioTargetFor(*muxer_.oformat);
            // The target and its encoder are present here, since the first pass marks a stream
            // Converted only after checking both.
            converted_[i] = std::make_unique<AudioTranscode>(*stream, *target->encoder, muxer_,
                                                             start_, end_, outputName);
            outputIndex_[i] = converted_[i]->outputIndex();
            std::string note = outputName + ": audio: " + codec + " cannot go into " +
                               containerLabel(*muxer_.oformat) + "; encoded as " + target->label;
            if (const int rate = converted_[i]->newRate()) {
                note += " at " + std::to_string(rate) + " Hz";
            }
            warn(note);
            // Converted streams count as well: copyBefore reads nothing while copied_ is zero.
            ++copied_;
            continue;
        }
        AVStream* copy = avformat_new_stream(&muxer_, nullptr);
        if (!copy) throw RunError(outputName + ": out of memory for a stream");
        check(avcodec_parameters_copy(copy->codecpar, parameters), outputName,
              "cannot copy a stream");
        copy->codecpar->codec_tag = 0;  // the container's own tag for the codec
        copy->time_base = stream->time_base;
        copy->disposition = stream->disposition;
        av_dict_copy(&copy->metadata, stream->metadata, 0);
        outputIndex_[i] = copy->index;
        ++copied_;
    }
    if (copied_ > 0) seekToStart(*demuxer_);
}

StreamCopy::~StreamCopy() = default;

void StreamCopy::seekToStart(AVFormatContext& demuxer) const {
    if (!seek_) return;
    // Converted audio is decoded from a little before the first frame, as
    // a decoder's first packet after a seek is not whole. A seek that
    // fails only costs reading from the start.
    const std::int64_t at = converting_ ? start_ - DecoderPrerollMicroseconds : start_;
    // Stream -1 makes the time count in microseconds. Seeking backward lands at or before it where
    // possible, so earlier packets can still turn up and the readers filter them.
    av_seek_frame(&demuxer, -1, at, AVSEEK_FLAG_BACKWARD);
}

// Read from a demuxer of its own, so that the reading of the frames starts afresh.
std::vector<bool> StreamCopy::withinFrames(const std::vector<Kept>& kept) const {
    std::vector<bool> within(kept.size(), false);
    std::size_t wanted = 0;
    for (const Kept k : kept) wanted += k != Kept::No;
    if (wanted == 0) return within;
    const InputFormat demuxer = openInput(input_);
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        // A stream beyond kept's size was not there when the constructor counted, so it has no
        // decision to look up.
        if (i >= kept.size() || kept[i] == Kept::No) demuxer->streams[i]->discard = AVDISCARD_ALL;
    }
    seekToStart(*demuxer);
    const Packet packet = makePacket();
    while (wanted > 0 && av_read_frame(demuxer.get(), packet.get()) >= 0) {
        const int index = packet->stream_index;
        const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (index >= static_cast<int>(kept.size()) || kept[index] == Kept::No || within[index] ||
            time == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVRational base = demuxer->streams[index]->time_base;
        const std::int64_t at = av_rescale_q(time, base, AV_TIME_BASE_Q);
        // Worked out before the unref, which clears the duration that reach needs.
        const std::int64_t until = reach(*packet, *demuxer->streams[index], at);
        av_packet_unref(packet.get());
        if (at >= end_ + InterleaveMicroseconds) break;
        if (at < end_ && until > start_) {
            within[index] = true;
            // Counts down once per stream, so reading stops as soon as each wanted stream has
            // shown one packet in range.
            --wanted;
        }
    }
    takeLibraryError();  // a read error shows again when the frames are read
    return within;
}

// outputFrames counts from the first rendered frame, not from the input's start: with start_ at
// 2,000,000 and 25 frames a second, 25 frames copy up to 3,000,000.
void StreamCopy::copyUntil(std::int64_t outputFrames) {
    copyBefore(
        std::min(end_, start_ + av_rescale_q(outputFrames, av_inv_q(rate_), AV_TIME_BASE_Q)));
}

void StreamCopy::copyRest() {
    copyBefore(end_);
    // Finished only after the last packet has been handed over; entries are null for streams that
    // are not converted.
    for (const auto& converter : converted_) {
        if (converter) converter->finish();
    }
}

void StreamCopy::copyBefore(std::int64_t endMicroseconds) {
    while (copied_ > 0 && !ended_) {
        if (!pending_) {
            const int read = av_read_frame(demuxer_.get(), packet_.get());
            if (read == AVERROR_EOF) {
                ended_ = true;
                return;
            }
            check(read, input_, "cannot read the streams to copy");
            pending_ = true;
        }
        const int index = packet_->stream_index;
        // Streams can appear while reading, past the size fixed in the constructor; they count as
        // not copied.
        const int output = index < static_cast<int>(outputIndex_.size()) ? outputIndex_[index] : -1;
        const std::int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        if (output < 0 || time == AV_NOPTS_VALUE) {
            av_packet_unref(packet_.get());
            pending_ = false;
            continue;
        }
        const AVRational inBase = demuxer_->streams[index]->time_base;
        const std::int64_t at = av_rescale_q(time, inBase, AV_TIME_BASE_Q);
        if (at >= end_ + InterleaveMicroseconds) {
            ended_ = true;
            av_packet_unref(packet_.get());
            pending_ = false;
            return;
        }
        AudioTranscode* converter = converted_[index].get();
        // Converted audio is decoded from before the first frame; its
        // samples are trimmed as they come out.
        if ((!converter && reach(*packet_, *demuxer_->streams[index], at) <= start_) ||
            at >= end_) {
            av_packet_unref(packet_.get());
            pending_ = false;
            continue;
        }
        // pending_ stays true, so the next call starts with this packet instead of reading past
        // it.
        if (at >= endMicroseconds) return;  // kept for a later call
        if (converter) {
            converter->write(*packet_);
            av_packet_unref(packet_.get());
            pending_ = false;
            continue;
        }

        // Asked of the muxer now, because writing the header may replace the time base the
        // constructor set.
        const AVRational outBase = muxer_.streams[output]->time_base;
        // Moves start_ to zero in the output. With start_ at 2,000,000 and a base of 1/48000 the
        // shift is 96,000: a packet at 96,480 becomes 480, and audio begun at 95,520 becomes -480.
        const std::int64_t shift = av_rescale_q(start_, AV_TIME_BASE_Q, outBase);
        av_packet_rescale_ts(packet_.get(), inBase, outBase);
        // AV_NOPTS_VALUE is a marker, not a time; shifting it would turn it into a bogus
        // timestamp.
        if (packet_->pts != AV_NOPTS_VALUE) packet_->pts -= shift;
        if (packet_->dts != AV_NOPTS_VALUE) packet_->dts -= shift;
        packet_->stream_index = output;
        // The byte position belonged to the input file and means nothing in the output.
        packet_->pos = -1;
        // Cleared before the write, which takes over the packet's data and leaves it blank even
        // when it fails.
        pending_ = false;
        check(av_interleaved_write_frame(&muxer_, packet_.get()), output_,
              "cannot copy a packet of " + input_);
    }
}

}  // namespace pipeline::media
