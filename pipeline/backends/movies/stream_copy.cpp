#include "stream_copy.h"

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// Past the end, a file's streams are interleaved within this much time:
// reading stops once a packet starts this long after the last frame.
constexpr std::int64_t InterleaveMicroseconds = 2'000'000;

const char* orUnknown(const char* name) { return name ? name : "unknown"; }

}  // namespace

StreamCopy::StreamCopy(const StreamCopyRequest& request, AVRational rate, AVFormatContext& muxer,
                       const std::string& outputName, const Warn& warn)
    : input_(request.input),
      output_(outputName),
      muxer_(muxer),
      packet_(makePacket()),
      rate_(rate) {
    AVFormatContext* opened = nullptr;
    check(avformat_open_input(&opened, ("file:" + input_).c_str(), nullptr, nullptr), input_,
          "cannot open");
    demuxer_.reset(opened);
    check(avformat_find_stream_info(demuxer_.get(), nullptr), input_, "cannot read");

    const AVStream* video = nullptr;
    outputIndex_.assign(demuxer_->nb_streams, -1);
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
        AVStream* stream = demuxer_->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (!video && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) video = stream;
            stream->discard = AVDISCARD_ALL;
            continue;
        }
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO &&
            parameters->codec_type != AVMEDIA_TYPE_SUBTITLE) {
            stream->discard = AVDISCARD_ALL;
            continue;
        }
        if (avformat_query_codec(muxer_.oformat, parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            warn(outputName + ": the input's " +
                 orUnknown(av_get_media_type_string(parameters->codec_type)) + " stream (" +
                 orUnknown(avcodec_get_name(parameters->codec_id)) +
                 ") is not copied: the container cannot hold it");
            stream->discard = AVDISCARD_ALL;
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
    if (!video) throw RunError(input_ + ": no video stream");
    const std::int64_t videoStart =
        video->start_time == AV_NOPTS_VALUE
            ? 0
            : av_rescale_q(video->start_time, video->time_base, AV_TIME_BASE_Q);
    start_ = videoStart + av_rescale_q(request.firstFrame, av_inv_q(rate_), AV_TIME_BASE_Q);
    end_ = videoStart + av_rescale_q(request.lastFrame + 1, av_inv_q(rate_), AV_TIME_BASE_Q);
    if (copied_ > 0 && request.firstFrame > 0) {
        // A seek that fails only costs reading from the start.
        av_seek_frame(demuxer_.get(), -1, start_, AVSEEK_FLAG_BACKWARD);
    }
}

void StreamCopy::copyUntil(std::int64_t outputFrames) {
    copyBefore(
        std::min(end_, start_ + av_rescale_q(outputFrames, av_inv_q(rate_), AV_TIME_BASE_Q)));
}

void StreamCopy::copyRest() { copyBefore(end_); }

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
        if (at < start_ || at >= end_) {
            av_packet_unref(packet_.get());
            pending_ = false;
            continue;
        }
        if (at >= endMicroseconds) return;  // kept for a later call

        const AVRational outBase = muxer_.streams[output]->time_base;
        const std::int64_t shift = av_rescale_q(start_, AV_TIME_BASE_Q, outBase);
        av_packet_rescale_ts(packet_.get(), inBase, outBase);
        if (packet_->pts != AV_NOPTS_VALUE) packet_->pts -= shift;
        if (packet_->dts != AV_NOPTS_VALUE) packet_->dts -= shift;
        packet_->stream_index = output;
        packet_->pos = -1;
        pending_ = false;
        check(av_interleaved_write_frame(&muxer_, packet_.get()), output_,
              "cannot copy a packet of " + input_);
    }
}

}  // namespace pipeline::media
