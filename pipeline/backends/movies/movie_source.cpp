#include "movie_source.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <numeric>
#include <sstream>

#include "av_handles.h"
#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// Further than this many frames ahead, a read seeks instead of decoding
// every frame in between.
constexpr std::int64_t SeekDistanceFrames = 24;

// The swscale matrix for a stream's colour space; BT.601 where it says nothing.
int swsColourSpace(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_DEFAULT;
    }
}

// The "J" formats are their plain ones in full range; swscale wants them so.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool& fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

const char* orUnknown(const char* name) { return name ? name : "unknown"; }

FrameRate toFrameRate(AVRational rate) {
    int num = 0, den = 0;
    av_reduce(&num, &den, rate.num, rate.den, std::numeric_limits<std::int32_t>::max());
    return {num, den};
}

std::string formatSeconds(double seconds) {
    std::ostringstream text;
    text.precision(seconds < 10 ? 2 : 1);
    text << std::fixed << seconds << " s";
    return text.str();
}

// What the RGB conversion is set up for.
struct ConversionKey {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int space = 0;
    bool fullRange = false;
    friend bool operator==(const ConversionKey&, const ConversionKey&) = default;
};

class MovieSource : public FrameSource {
  public:
    MovieSource(const MovieInput& input, Warn warn)
        : file_(input.file), warn_(std::move(warn)), packet_(makePacket()) {
        quietLibraryLog();
        const AVInputFormat* format = nullptr;
        if (!input.format.empty()) {
            format = av_find_input_format(input.format.c_str());
            if (!format) {
                throw UsageError("--input-format: FFmpeg has no demuxer \"" + input.format + "\"");
            }
        }
        if (file_ != "-") {
            std::error_code error;
            if (!std::filesystem::exists(file_, error)) throw RunError(file_ + ": no such file");
            if (std::filesystem::is_directory(file_, error)) {
                throw RunError(file_ + ": is a folder, not a movie");
            }
        }
        const std::string url = file_ == "-" ? "pipe:0" : "file:" + file_;
        AVFormatContext* opened = nullptr;
        check(avformat_open_input(&opened, url.c_str(), format, nullptr), name(), "cannot open");
        demuxer_.reset(opened);
        check(avformat_find_stream_info(demuxer_.get(), nullptr), name(), "cannot read");

        findVideoStream();
        openDecoder(input.maxPixels);
        describe();
    }

    const SourceInfo& info() const override { return info_; }

    bool read(std::int64_t frame, refhost::Image& layer) override {
        target_ = frame;
        if (!current_ || currentIndex_ != frame) {
            if (seekable_ && frame - currentIndex_ > SeekDistanceFrames) seekBefore(frame);
            if (!decodeUpTo(frame)) return false;
        }
        convert(layer);
        return true;
    }

  private:
    std::string name() const { return file_ == "-" ? std::string("standard input") : file_; }
    std::string where() const { return name() + ": frame " + std::to_string(target_); }

    void findVideoStream() {
        int index = -1;
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
            const AVStream* stream = demuxer_->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                index = static_cast<int>(i);
                break;
            }
        }
        if (index < 0) {
            std::string found;
            for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
                found += found.empty() ? "" : ", ";
                found +=
                    orUnknown(av_get_media_type_string(demuxer_->streams[i]->codecpar->codec_type));
            }
            throw UsageError(name() + ": no video stream" +
                             (found.empty() ? std::string() : " (it holds " + found + ")"));
        }
        stream_ = demuxer_->streams[index];
        streamIndex_ = index;
        // Only the video stream is decoded; the others are skipped by the demuxer.
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
            if (static_cast<int>(i) == index) continue;
            demuxer_->streams[i]->discard = AVDISCARD_ALL;
            const AVMediaType type = demuxer_->streams[i]->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) ++info_.otherStreams;
        }
    }

    void openDecoder(std::uint64_t maxPixels) {
        const AVCodecParameters* parameters = stream_->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        // FFmpeg's own VP8 and VP9 decoders drop the alpha channel that WebM
        // carries beside the picture; libvpx's keep it.
        const AVDictionaryEntry* alphaMode =
            av_dict_get(stream_->metadata, "alpha_mode", nullptr, 0);
        if (alphaMode && std::string_view(alphaMode->value) == "1") {
            const char* withAlpha = parameters->codec_id == AV_CODEC_ID_VP9   ? "libvpx-vp9"
                                    : parameters->codec_id == AV_CODEC_ID_VP8 ? "libvpx"
                                                                              : nullptr;
            if (withAlpha) {
                if (const AVCodec* libvpx = avcodec_find_decoder_by_name(withAlpha)) {
                    codec = libvpx;
                    alphaBeside_ = true;
                }
            }
        }
        if (!codec) {
            throw RunError(name() + ": no decoder for its " +
                           orUnknown(avcodec_get_name(parameters->codec_id)) + " video");
        }
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) throw RunError(name() + ": out of memory for a decoder");
        check(avcodec_parameters_to_context(decoder_.get(), parameters), name(),
              "cannot set up the decoder");
        decoder_->pkt_timebase = stream_->time_base;
        decoder_->thread_count = 0;  // as many as the decoder finds useful
        // Damage is an error, never a frame quietly concealed, repeated or dropped.
        decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
        decoder_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
        check(avcodec_open2(decoder_.get(), codec, nullptr), name(), "cannot open the decoder");

        const int width = parameters->width, height = parameters->height;
        if (width <= 0 || height <= 0) throw RunError(name() + ": the video has no size");
        info_.width = width;
        info_.height = height;
        const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
        if (pixels > maxPixels) {
            throw RunError(name() + ": " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is more than the limit of " + std::to_string(maxPixels) +
                           " (--max-pixels)");
        }

        AVRational rate = av_guess_frame_rate(demuxer_.get(), stream_, nullptr);
        if (rate.num <= 0 || rate.den <= 0) rate = {24, 1};
        rate_ = rate;
        info_.rate = toFrameRate(rate);
        if (stream_->start_time != AV_NOPTS_VALUE) {
            startPts_ = stream_->start_time;
            startKnown_ = true;
        }
        seekable_ = demuxer_->pb && (demuxer_->pb->seekable & AVIO_SEEKABLE_NORMAL);

        if (stream_->nb_frames > 0) {
            info_.frames = FrameRange{0, stream_->nb_frames - 1};
        } else {
            std::int64_t count = 0;
            if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
                count = av_rescale_q(stream_->duration, stream_->time_base, av_inv_q(rate_));
            } else if (demuxer_->duration != AV_NOPTS_VALUE && demuxer_->duration > 0) {
                count = av_rescale_q(demuxer_->duration, AV_TIME_BASE_Q, av_inv_q(rate_));
            }
            if (count > 0) {
                info_.frames = FrameRange{0, count - 1};
                info_.estimated = true;
            }
        }
    }

    void describe() {
        const AVCodecParameters* p = stream_->codecpar;
        const auto format = static_cast<AVPixelFormat>(p->format);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        const std::string size = std::to_string(p->width) + " x " + std::to_string(p->height);
        const std::string rate = formatFrameRate(*info_.rate) + " fps";
        std::string frames = "unknown until the stream ends";
        std::string duration;
        if (info_.frames) {
            const std::int64_t count = info_.frames->count();
            frames = info_.estimated
                         ? "about " + std::to_string(count) + " (from the duration)"
                         : std::to_string(count) + " (0 to " + std::to_string(count - 1) + ")";
            duration = formatSeconds(static_cast<double>(count) * rate_.den / rate_.num);
        }
        std::string codec = orUnknown(avcodec_get_name(p->codec_id));
        if (const char* profile = avcodec_profile_name(p->codec_id, p->profile)) {
            codec += " (" + std::string(profile) + ")";
        }
        std::string pixels = orUnknown(av_get_pix_fmt_name(format));
        if (descriptor) pixels += ", " + std::to_string(descriptor->comp[0].depth) + "-bit";
        std::string colour = "RGB";
        if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) &&
            descriptor->nb_components > 1) {
            bool fullRange = p->color_range == AVCOL_RANGE_JPEG;
            withoutFullRangeAlias(format, fullRange);
            colour = p->color_space == AVCOL_SPC_UNSPECIFIED
                         ? std::string("matrix unstated (bt601 assumed)")
                         : std::string(orUnknown(av_color_space_name(p->color_space)));
            colour += fullRange ? " full range" : " limited range";
            if (p->color_range == AVCOL_RANGE_UNSPECIFIED && !fullRange) colour += " (assumed)";
        }
        if (p->color_primaries != AVCOL_PRI_UNSPECIFIED) {
            colour += ", primaries " +
                      std::string(orUnknown(av_color_primaries_name(p->color_primaries)));
        }
        const bool alpha =
            alphaBeside_ || (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA));

        std::ostringstream text;
        text << name() << ": " << size << ", "
             << (info_.frames ? (info_.estimated ? "about " : "") +
                                    std::to_string(info_.frames->count()) + " frames at "
                              : std::string("frames at "))
             << rate << (duration.empty() ? "" : " (" + duration + ")") << ", "
             << orUnknown(avcodec_get_name(p->codec_id)) << " "
             << orUnknown(av_get_pix_fmt_name(format));
        if (colour != "RGB") text << ", " << colour;
        text << (alpha ? ", with alpha" : ", no alpha");

        auto& details = info_.details;
        details = {{"File", name()},
                   {"Container", orUnknown(demuxer_->iformat->long_name)},
                   {"Video", codec},
                   {"Size", size},
                   {"Pixels", pixels},
                   {"Colour", colour},
                   {"Alpha", alpha ? "yes" : "no"},
                   {"Frame rate", rate},
                   {"Frames", frames}};
        if (!duration.empty()) details.emplace_back("Duration", duration);
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
            const AVCodecParameters* other = demuxer_->streams[i]->codecpar;
            if (static_cast<int>(i) == streamIndex_) continue;
            std::string type = orUnknown(av_get_media_type_string(other->codec_type));
            std::string what = orUnknown(avcodec_get_name(other->codec_id));
            if (other->codec_type == AVMEDIA_TYPE_AUDIO) {
                char layout[64] = "";
                av_channel_layout_describe(&other->ch_layout, layout, sizeof layout);
                what += ", " + std::to_string(other->sample_rate) + " Hz, " + layout;
            }
            text << "; " << type << " " << orUnknown(avcodec_get_name(other->codec_id));
            if (!type.empty()) type[0] = static_cast<char>(std::toupper(type[0]));
            details.emplace_back(type, what);
        }
        info_.description = text.str();
    }

    // The frame number of a decoded frame, from its timestamp.
    std::int64_t indexOf(const AVFrame& frame) {
        std::int64_t pts = frame.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame.pts;
        if (pts == AV_NOPTS_VALUE) return lastDecodedIndex_ + 1;
        if (!startKnown_) {
            startPts_ = pts;
            startKnown_ = true;
        }
        return av_rescale_q(pts - startPts_, stream_->time_base, av_inv_q(rate_));
    }

    // Decodes the next frame into next_; false at the end of the stream.
    bool decodeNext() {
        if (!next_) next_ = makeFrame();
        for (;;) {
            const int received = avcodec_receive_frame(decoder_.get(), next_.get());
            if (received == 0) {
                decodedAny_ = true;
                lastDecodedIndex_ = indexOf(*next_);
                nextIndex_ = lastDecodedIndex_;
                return true;
            }
            if (received == AVERROR_EOF) return false;
            if (received != AVERROR(EAGAIN)) check(received, where(), "cannot decode");
            if (demuxed_) {
                check(avcodec_send_packet(decoder_.get(), nullptr), where(), "cannot decode");
                continue;
            }
            const int read = av_read_frame(demuxer_.get(), packet_.get());
            if (read == AVERROR_EOF) {
                demuxed_ = true;
                warnIfCutShort();
                check(avcodec_send_packet(decoder_.get(), nullptr), where(), "cannot decode");
                continue;
            }
            check(read, where(), "cannot read");
            if (packet_->pos >= 0) packetsEnd_ = packet_->pos + packet_->size;
            if (packet_->stream_index != streamIndex_) {
                av_packet_unref(packet_.get());
                continue;
            }
            ++videoPackets_;
            if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
                av_packet_unref(packet_.get());
                throw RunError(where() + ": the file's data for it is damaged");
            }
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            check(sent, where(), "the decoder rejects the data");
        }
    }

    // Makes current_ the frame shown at `frame`: decodes forward to it, or
    // holds the one before it when the stream has no frame of its own there.
    bool decodeUpTo(std::int64_t frame) {
        for (;;) {
            if (!haveNext_) {
                if (!decodeNext()) return endsBefore(frame);
                haveNext_ = true;
            }
            if (nextIndex_ > frame) {
                if (current_) return true;  // held: no frame starts at `frame`
                // The stream starts after `frame`: its first frame stands for it.
            }
            std::swap(current_, next_);
            currentIndex_ = nextIndex_;
            haveNext_ = false;
            if (currentIndex_ >= frame) return true;
        }
    }

    // A YUV4MPEG stream's demuxer drops a last frame cut short without a
    // word: bytes read past the last whole frame are one.
    void warnIfCutShort() {
        if (warnedCut_ || !decodedAny_ ||
            std::string_view(demuxer_->iformat->name) != "yuv4mpegpipe" || packetsEnd_ < 0 ||
            demuxer_->pb == nullptr || avio_tell(demuxer_->pb) <= packetsEnd_) {
            return;
        }
        warnedCut_ = true;
        warn_(name() + ": the movie's last frame is cut short; it is left out (a truncated file?)");
    }

    bool endsBefore(std::int64_t frame) {
        // Nothing to render at all is no success.
        if (!decodedAny_) throw RunError(name() + ": the movie holds no whole frame");
        // A length from the index is exact: a stream ending short of it is damaged.
        if (info_.frames && !info_.estimated && frame <= info_.frames->last) {
            throw RunError(where() + ": the movie ends after frame " +
                           std::to_string(std::max<std::int64_t>(currentIndex_, -1)) +
                           " though its index lists " + std::to_string(info_.frames->count()) +
                           " frames (a truncated file?)");
        }
        // A length from the duration may be a frame or two off, or a little
        // more for a variable rate; one well short of the stream's is damage.
        if (info_.frames && info_.estimated && frame <= info_.frames->last &&
            currentIndex_ + 1 < info_.frames->count() * 98 / 100 - 1) {
            throw RunError(where() + ": the movie ends after frame " +
                           std::to_string(std::max<std::int64_t>(currentIndex_, -1)) +
                           " though its duration gives about " +
                           std::to_string(info_.frames->count()) + " frames (a truncated file?)");
        }
        // Now the length is known.
        info_.frames = FrameRange{0, std::max<std::int64_t>(currentIndex_, 0)};
        info_.estimated = false;
        if (currentIndex_ < 0) info_.frames.reset();
        return false;
    }

    // Seeks to a key frame at or before `frame`; one too late (a loose
    // index) is followed by a seek further back, down to the start.
    void seekBefore(std::int64_t frame) {
        std::int64_t margin = 0;
        for (;;) {
            const std::int64_t back = std::max<std::int64_t>(frame - margin, 0);
            const std::int64_t ts = (startKnown_ ? startPts_ : 0) +
                                    av_rescale_q(back, av_inv_q(rate_), stream_->time_base);
            if (av_seek_frame(demuxer_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
                if (back > 0) {
                    margin = frame;
                    continue;
                }
                // Unmoved, decoding forward still finds the frame; moved
                // past it, nothing earlier can be had.
                if (!current_ && haveNext_ && nextIndex_ > frame) {
                    throw RunError(where() + ": cannot seek back to it");
                }
                return;
            }
            avcodec_flush_buffers(decoder_.get());
            current_.reset();
            currentIndex_ = -1;
            haveNext_ = false;
            demuxed_ = false;
            // Nothing after the key frame found (a file cut short after its
            // index): one further back may still reach the frames before.
            if (!decodeNext()) {
                if (back == 0) return;
                margin = margin == 0 ? SeekDistanceFrames : margin * 2;
                continue;
            }
            haveNext_ = true;
            if (nextIndex_ <= frame || back == 0) return;
            margin = margin == 0 ? SeekDistanceFrames : margin * 2;
        }
    }

    void convert(refhost::Image& layer) {
        const AVFrame& frame = *current_;
        if ((frame.flags & AV_FRAME_FLAG_CORRUPT) || frame.decode_error_flags) {
            throw RunError(where() + ": the decoder found the frame damaged");
        }
        if (layer.width() != frame.width || layer.height() != frame.height) {
            layer = refhost::Image(frame.width, frame.height);
        }
        bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat format =
            withoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        if (!descriptor) throw RunError(where() + ": the decoder gave an unknown pixel format");
        if (descriptor->comp[0].depth > 8 && !warnedDepth_) {
            warnedDepth_ = true;
            warn_(name() + ": " + std::to_string(descriptor->comp[0].depth) +
                  "-bit samples converted to 8 bits per channel");
        }
        const int space = swsColourSpace(frame.colorspace);
        const ConversionKey key{frame.width, frame.height, format, space, fullRange};
        if (!scaler_ || !(key == scalerKey_)) {
            // Bilinear chroma at full horizontal resolution: as exact as the
            // bicubic path on flat colour and edges within a level or two,
            // and about eight times faster than its accurate rounding.
            scaler_.reset(sws_getContext(
                frame.width, frame.height, format, frame.width, frame.height, AV_PIX_FMT_ARGB,
                SWS_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
            if (!scaler_) {
                throw RunError(where() + ": cannot convert " + orUnknown(descriptor->name) +
                               " pixels to RGB");
            }
            sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            scalerKey_ = key;
        }
        std::uint8_t* const rows[4] = {layer.row(0), nullptr, nullptr, nullptr};
        const int strides[4] = {layer.rowBytes(), 0, 0, 0};
        const int done =
            sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, rows, strides);
        if (done != frame.height) check(done < 0 ? done : AVERROR_BUG, where(), "cannot convert");
    }

    std::string file_;
    Warn warn_;
    InputFormat demuxer_;
    CodecContext decoder_;
    Packet packet_;
    Frame current_;  // the frame last shown
    Frame next_;     // decoded ahead, not yet shown
    Scaler scaler_;
    ConversionKey scalerKey_;
    SourceInfo info_;
    AVStream* stream_ = nullptr;
    int streamIndex_ = -1;
    AVRational rate_{24, 1};
    std::int64_t startPts_ = 0;
    bool startKnown_ = false;
    bool seekable_ = false;
    bool demuxed_ = false;  // the demuxer has no more packets; the decoder is draining
    bool haveNext_ = false;
    bool warnedDepth_ = false;
    bool warnedCut_ = false;
    bool decodedAny_ = false;        // a frame was ever decoded
    std::int64_t packetsEnd_ = 0;    // the file's offset past the last packet read
    std::int64_t videoPackets_ = 0;  // read from the video stream since the start
    bool alphaBeside_ = false;       // VP8/VP9 alpha in a stream of its own, decoded by libvpx
    std::int64_t currentIndex_ = -1;
    std::int64_t nextIndex_ = -1;
    std::int64_t lastDecodedIndex_ = -1;
    std::int64_t target_ = 0;  // the frame being read, for messages
};

}  // namespace

std::unique_ptr<FrameSource> openMovieSource(const MovieInput& input, Warn warn) {
    return std::make_unique<MovieSource>(input, std::move(warn));
}

}  // namespace pipeline::media
