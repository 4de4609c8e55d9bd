#include "movie_source.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <vector>

#include "av_handles.h"
#include "deinterlace.h"
#include "exact_scalers.h"
#include "frame_timing.h"
#include "pipeline/errors.h"
#include "yuv_to_argb.h"

namespace pipeline::media {
namespace {

// The demuxer's own time base, that of its start and duration.
constexpr AVRational TimeBase{1, AV_TIME_BASE};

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

// Degrees clockwise the stored frames are turned on display, as ffmpeg
// turns them: the display matrix's rotation to the nearest quarter turn.
int displayRotation(const AVStream& stream) {
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double counterclockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterclockwise)) return 0;
    const long quarter = std::lround(-counterclockwise / 90);
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// `from` turned `degrees` clockwise into `to`, ARGB pixels.
void turnClockwise(const refhost::Image& from, int degrees, refhost::Image& to) {
    const int width = from.width(), height = from.height();
    const bool quarter = degrees == 90 || degrees == 270;
    const int outWidth = quarter ? height : width, outHeight = quarter ? width : height;
    if (to.width() != outWidth || to.height() != outHeight)
        to = refhost::Image(outWidth, outHeight);
    for (int y = 0; y < outHeight; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(to.row(y));
        for (int x = 0; x < outWidth; ++x) {
            int sx = x, sy = y;
            if (degrees == 90) {
                sx = y;
                sy = height - 1 - x;
            } else if (degrees == 180) {
                sx = width - 1 - x;
                sy = height - 1 - y;
            } else if (degrees == 270) {
                sx = width - 1 - y;
                sy = x;
            }
            out[x] = reinterpret_cast<const std::uint32_t*>(from.row(sy))[sx];
        }
    }
}

PictureTags::Fields fieldsOf(AVFieldOrder order) {
    switch (order) {
        case AV_FIELD_TT:
        case AV_FIELD_TB:
            return PictureTags::Fields::TopFirst;
        case AV_FIELD_BB:
        case AV_FIELD_BT:
            return PictureTags::Fields::BottomFirst;
        default:
            return PictureTags::Fields::Progressive;
    }
}

std::string rotationWords(int clockwise) {
    return clockwise == 90    ? "90 degrees clockwise"
           : clockwise == 180 ? "180 degrees"
                              : "90 degrees counterclockwise";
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

// A picture decoded and waiting to be turned to ARGB, with the converter
// and scratch that its frame slot keeps for the next.
struct DecodedPicture : FrameSource::Pending {
    Frame picture;           // a reference to the decoder's (or the deinterlacer's) frame
    std::int64_t frame = 0;  // for messages
    ConversionKey key;
    int turn = 0;                     // degrees clockwise
    int threads = 0;                  // the converter's: 0 for every core
    std::unique_ptr<YuvToArgb> fast;  // for the formats it takes, in swscale's stead
    ConversionKey fastKey;
    Scaler scaler;
    ConversionKey scalerKey;
    int scalerThreads = 0;
    Frame rgb;              // the scaler's output, copied into the layer
    refhost::Image stored;  // the frame as stored, to be turned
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
        openDecoder(input);
        describe();
    }

    const SourceInfo& info() const override { return info_; }

    bool read(std::int64_t frame, refhost::Image& layer) override {
        if (!show(frame)) return false;
        stage(own_);
        convertPicture(own_, layer);
        return true;
    }

    bool decode(std::int64_t frame, refhost::Image&, std::unique_ptr<Pending>& pending) override {
        auto* picture = dynamic_cast<DecodedPicture*>(pending.get());
        if (!picture) {
            pending = std::make_unique<DecodedPicture>();
            picture = static_cast<DecodedPicture*>(pending.get());
        }
        picture->threads = static_cast<int>(convertThreads_);
        if (!show(frame)) return false;
        stage(*picture);
        return true;
    }

    void convert(Pending& pending, refhost::Image& layer) const override {
        convertPicture(static_cast<DecodedPicture&>(pending), layer);
    }

    void setConvertThreads(unsigned threads) override { convertThreads_ = std::max(threads, 1u); }

  private:
    // Makes current_ the picture shown at `frame`; false past the end.
    bool show(std::int64_t frame) {
        target_ = frame;
        if (!current_ || shown_ != frame) {
            const std::int64_t reached = haveNext_ ? nextIndex_ : currentIndex_;
            bool found = false;
            try {
                if (seekable_ && frame - reached > SeekDistanceFrames) seekBefore(frame);
                found = decodeUpTo(frame);
                if (found) checkWhole();
            } catch (const LandedAmiss&) {
                // A seek in a file without an index (MPEG-TS) can land where
                // the decoder cannot start cleanly: from the start it can.
                check(rewind(), where(), "cannot seek back to the start");
                found = decodeUpTo(frame);
            }
            if (!found) return false;
            shown_ = frame;
        }
        return true;
    }

    // Decoding that began at a seek failed: not the file's fault.
    struct LandedAmiss {};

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
        // Only the video stream is decoded; the others are skipped by the
        // demuxer, but for a pipe's: their packets' ends tell audio that
        // outlasts the video from a file cut short (see endsBefore).
        const bool seekable = demuxer_->pb && (demuxer_->pb->seekable & AVIO_SEEKABLE_NORMAL);
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
            if (static_cast<int>(i) == index) continue;
            if (seekable) demuxer_->streams[i]->discard = AVDISCARD_ALL;
            const AVMediaType type = demuxer_->streams[i]->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) ++info_.otherStreams;
        }
    }

    void openDecoder(const MovieInput& input) {
        const std::uint64_t maxPixels = input.maxPixels;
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

        const FrameTiming timing = frameTiming(*demuxer_, *stream_, input.rate);
        rate_ = timing.rate;
        variableRate_ = timing.variable;
        askedRate_ = timing.asked;
        info_.rate = toFrameRate(rate_);
        if (stream_->start_time != AV_NOPTS_VALUE) {
            startPts_ = stream_->start_time;
            startKnown_ = true;
        }
        seekable_ = demuxer_->pb && (demuxer_->pb->seekable & AVIO_SEEKABLE_NORMAL);

        // The frames shown, not those stored: an edit list (a stream-copy
        // cut) hides some, a varying rate spaces them unevenly. An index's
        // duration is exact; a count from the format's duration is not.
        const bool streamDuration = stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0;
        std::int64_t measured = stream_->nb_frames > 0 ? measureEnd() : 0;
        if (measured > 0) {
            durationTicks_ = measured;
        } else if (streamDuration) {
            durationTicks_ = stream_->duration;
        } else if (demuxer_->duration != AV_NOPTS_VALUE && demuxer_->duration > 0) {
            measured = endBeforeTheOthers();
            durationTicks_ =
                measured > 0 ? measured
                             : av_rescale_q(demuxer_->duration, AV_TIME_BASE_Q, stream_->time_base);
        }
        // A duration read from the packets ends the last picture exactly; a
        // container's is rounded, to the frame nearest it.
        const std::int64_t timed =
            durationTicks_ <= 0 ? 0
            : measured > 0      ? firstFrameShowing(durationTicks_, stream_->time_base, rate_)
                                : av_rescale_q(durationTicks_, stream_->time_base, av_inv_q(rate_));
        if (indexPastEnd_) {
            info_.frames = FrameRange{0, stream_->nb_frames - 1};
        } else if (timed > 0) {
            info_.frames = FrameRange{0, timed - 1};
            info_.estimated = measured <= 0;
        } else if (stream_->nb_frames > 0) {
            info_.frames = FrameRange{0, stream_->nb_frames - 1};
        }

        const PictureTags::Fields fields = fieldsOf(parameters->field_order);
        interlaced_ = fields != PictureTags::Fields::Progressive;
        deinterlace_ = input.deinterlace;
        fields_ = fields;
        rotation_ = displayRotation(*stream_);
        autorotate_ = input.autorotate;
        AVRational aspect = av_guess_sample_aspect_ratio(demuxer_.get(), stream_, nullptr);
        if (aspect.num <= 0 || aspect.den <= 0) aspect = {1, 1};
        av_reduce(&aspect.num, &aspect.den, aspect.num, aspect.den, 1 << 16);
        PictureTags& tags = info_.tags;
        tags.aspectNum = aspect.num;
        tags.aspectDen = aspect.den;
        tags.rotation = autorotate_ ? 0 : rotation_;
        if (autorotate_ && (rotation_ == 90 || rotation_ == 270)) {
            std::swap(info_.width, info_.height);
            std::swap(tags.aspectNum, tags.aspectDen);  // a pixel turned with its frame
        }
        tags.fields = deinterlace_ ? PictureTags::Fields::Progressive : fields;
    }

    void describe() {
        const AVCodecParameters* p = stream_->codecpar;
        const auto format = static_cast<AVPixelFormat>(p->format);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        const std::string size = std::to_string(p->width) + " x " + std::to_string(p->height);
        std::string rate = formatFrameRate(*info_.rate) + " fps";
        if (variableRate_) {
            std::ostringstream average;
            average.precision(3);
            average << std::fixed << av_q2d(rate_) << " fps";
            if (rate.find('/') != std::string::npos) {
                rate = average.str() + " (" + formatFrameRate(*info_.rate) + ")";
            }
            rate += askedRate_ ? ": the rate varies; frames are numbered at --fps"
                               : ": the rate varies; frames are numbered at this one";
        }
        std::string frames = "unknown until the stream ends";
        std::string duration;
        if (info_.frames) {
            const std::int64_t count = info_.frames->count();
            frames = info_.estimated
                         ? "about " + std::to_string(count) + " (from the duration)"
                         : std::to_string(count) + " (0 to " + std::to_string(count - 1) + ")";
            duration = durationTicks_ > 0
                           ? formatSeconds(static_cast<double>(durationTicks_) *
                                           av_q2d(stream_->time_base))
                           : formatSeconds(static_cast<double>(count) * rate_.den / rate_.num);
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
             << rate.substr(0, rate.find(':'))
             << (!variableRate_ ? ""
                 : askedRate_   ? " (--fps), for a rate that varies"
                                : ", the average of a rate that varies")
             << (duration.empty() ? "" : " (" + duration + ")") << ", "
             << orUnknown(avcodec_get_name(p->codec_id)) << " "
             << orUnknown(av_get_pix_fmt_name(format));
        if (colour != "RGB") text << ", " << colour;
        text << (alpha ? ", with alpha" : ", no alpha");
        const PictureTags& tags = info_.tags;
        std::string rotation = "none";
        if (rotation_ != 0) {
            rotation = rotationWords(rotation_) + ", " +
                       (autorotate_ ? "applied (" + std::to_string(info_.width) + " x " +
                                          std::to_string(info_.height) + " frames)"
                                    : std::string("kept as a tag (--no-autorotate)"));
            text << ", turned " << rotationWords(rotation_)
                 << (autorotate_ ? "" : " on display (tagged)");
        }
        const std::string aspect = std::to_string(tags.aspectNum) + ":" +
                                   std::to_string(tags.aspectDen) +
                                   (tags.aspectNum == tags.aspectDen ? " (square)" : "");
        if (tags.aspectNum != tags.aspectDen) text << ", pixels " << aspect;
        std::string scan = "progressive";
        if (interlaced_) {
            scan = std::string("interlaced, ") +
                   (fields_ == PictureTags::Fields::TopFirst ? "top" : "bottom") + " field first" +
                   (deinterlace_ ? " (deinterlaced)" : "");
            text << ", " << scan;
        }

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
        details.emplace_back("Rotation", rotation);
        details.emplace_back("Aspect", aspect);
        details.emplace_back("Scan", scan);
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

    // Where the last picture of an indexed file ends, in ticks from the
    // start, read from the packets of its last key frame on: the index's
    // duration counts the pictures an edit list hides, and B-frames' delay.
    // 0 when it cannot be read.
    std::int64_t measureEnd() {
        if (!seekable_) return 0;
        // An index that lists data past the file's end (a file cut short):
        // its count stands, and reading there says the file is truncated.
        if (const int entries = avformat_index_get_entries_count(stream_); entries > 0) {
            const AVIndexEntry* lastEntry = avformat_index_get_entry(stream_, entries - 1);
            const std::int64_t size = avio_size(demuxer_->pb);
            if (lastEntry && size > 0 && lastEntry->pos + lastEntry->size > size) {
                indexPastEnd_ = true;
                return 0;
            }
        }
        return readEnd(nullptr);
    }

    // Where the last picture ends, as measureEnd gives it; `fileEnd`, where
    // given, gets where the last packet of any stream ends (AV_TIME_BASE).
    std::int64_t readEnd(std::int64_t* fileEnd) {
        std::int64_t length = stream_->duration > 0 ? stream_->duration : 0;
        if (demuxer_->duration > 0) {
            length = std::max(length,
                              av_rescale_q(demuxer_->duration, AV_TIME_BASE_Q, stream_->time_base));
        }
        const std::int64_t start = startKnown_ ? startPts_ : 0;
        if (av_seek_frame(demuxer_.get(), streamIndex_, start + length, AVSEEK_FLAG_BACKWARD) < 0) {
            return 0;
        }
        // The last picture, and the one before it for its length where the
        // file gives none.
        std::int64_t last = AV_NOPTS_VALUE, before = AV_NOPTS_VALUE, lasts = 0;
        for (;;) {
            const int read = av_read_frame(demuxer_.get(), packet_.get());
            if (read < 0) break;
            const std::int64_t pts = packet_->pts;
            if (fileEnd && pts != AV_NOPTS_VALUE) {
                const AVStream& of = *demuxer_->streams[packet_->stream_index];
                *fileEnd = std::max(*fileEnd,
                                    av_rescale_q(pts + std::max<std::int64_t>(packet_->duration, 0),
                                                 of.time_base, TimeBase));
            }
            if (packet_->stream_index == streamIndex_ && pts != AV_NOPTS_VALUE &&
                !(packet_->flags & AV_PKT_FLAG_DISCARD)) {
                if (last == AV_NOPTS_VALUE || pts > last) {
                    before = last;
                    last = pts;
                    lasts = packet_->duration;
                } else if (before == AV_NOPTS_VALUE || pts > before) {
                    before = pts;
                }
            }
            av_packet_unref(packet_.get());
        }
        if (lasts <= 0 && before != AV_NOPTS_VALUE) lasts = last - before;
        if (av_seek_frame(demuxer_.get(), streamIndex_, start, AVSEEK_FLAG_BACKWARD) < 0) {
            throw RunError(name() + ": cannot seek back to the start");
        }
        if (last == AV_NOPTS_VALUE) return 0;
        lastPicture_ = last - start;
        return lastPicture_ + std::max<std::int64_t>(lasts, 0);
    }

    // The container's duration spans every stream, so audio that outlasts
    // the video lengthens it. Where the file is whole (its packets reach
    // that duration's end) and the video's own end well short of it, the
    // video's packets give its length. 0 otherwise: the duration stands, and
    // a video ending well short of it is called truncated.
    std::int64_t endBeforeTheOthers() {
        if (!seekable_ || demuxer_->nb_streams < 2) return 0;
        // The other streams' packets are read too, for this once.
        std::vector<AVDiscard> skipped;
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
            skipped.push_back(demuxer_->streams[i]->discard);
            demuxer_->streams[i]->discard = AVDISCARD_DEFAULT;
        }
        std::int64_t fileEnd = 0;
        const std::int64_t own = readEnd(&fileEnd);
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
            demuxer_->streams[i]->discard = skipped[i];
        if (own <= 0) return 0;
        const std::int64_t first =
            demuxer_->start_time != AV_NOPTS_VALUE ? demuxer_->start_time : 0;
        const std::int64_t end = first + demuxer_->duration;
        const std::int64_t frame = av_rescale_q(1, av_inv_q(rate_), TimeBase);
        const std::int64_t ownEnd =
            av_rescale_q((startKnown_ ? startPts_ : 0) + own, stream_->time_base, TimeBase);
        if (fileEnd + frame < end || ownEnd + frame >= end) {
            lastPicture_ = -1;
            return 0;
        }
        return own;
    }

    // The first frame number a decoded frame is shown at, from its timestamp;
    // the end of its showing goes to endIndex_.
    std::int64_t indexOf(const AVFrame& frame) {
        std::int64_t pts = frame.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame.pts;
        if (pts == AV_NOPTS_VALUE) {
            ptsOfNext_ = -1;
            endIndex_ = lastDecodedIndex_ + 2;
            return lastDecodedIndex_ + 1;
        }
        if (!startKnown_) {
            startPts_ = pts;
            startKnown_ = true;
        }
        std::int64_t lasts = frame.pkt_duration;
        if (lasts <= 0) {
            const AVRational own = av_guess_frame_rate(demuxer_.get(), stream_, nullptr);
            lasts = av_rescale_q(1, av_inv_q(own.num > 0 ? own : rate_), stream_->time_base);
        }
        endIndex_ = firstFrameShowing(pts - startPts_ + lasts, stream_->time_base, rate_);
        ptsOfNext_ = pts - startPts_;
        return firstFrameShowing(pts - startPts_, stream_->time_base, rate_);
    }

    // The frame number a packet's picture is first shown at.
    std::int64_t indexOf(const AVPacket& packet) const {
        const std::int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (pts == AV_NOPTS_VALUE) return -1;
        return firstFrameShowing(pts - startPts_, stream_->time_base, rate_);
    }

    // A decoded frame into next_, through the deinterlacer where there is
    // one: avcodec_receive_frame's codes.
    int receiveFrame() {
        if (!deinterlace_) return avcodec_receive_frame(decoder_.get(), next_.get());
        if (!decoded_) decoded_ = makeFrame();
        for (;;) {
            if (deinterlacer_ && deinterlacer_->pull(*next_)) return 0;
            if (filterFlushed_) return AVERROR_EOF;
            const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (received == AVERROR_EOF && deinterlacer_) {
                deinterlacer_->push(nullptr);
                filterFlushed_ = true;
                continue;
            }
            if (received != 0) return received;
            if (!deinterlacer_) {
                deinterlacer_ =
                    std::make_unique<Deinterlacer>(*decoded_, stream_->time_base, fields_, name());
            }
            deinterlacer_->push(decoded_.get());
        }
    }

    // Decodes the next frame into next_; false at the end of the stream.
    bool decodeNext() {
        if (!next_) next_ = makeFrame();
        for (;;) {
            const int received = receiveFrame();
            if (received == 0) {
                decodedAny_ = true;
                lastDecodedIndex_ = indexOf(*next_);
                nextIndex_ = lastDecodedIndex_;
                // Starting off a key frame, the frames before the first whole
                // one lack their references: they are dropped, as ffmpeg drops them.
                if (recovering_) {
                    const bool whole =
                        !(next_->flags & AV_FRAME_FLAG_CORRUPT) && !next_->decode_error_flags;
                    if (!whole && nextIndex_ < target_) continue;
                    if (whole) recovering_ = false;
                }
                endIndexOfNext_ = endIndex_;
                return true;
            }
            if (received == AVERROR_EOF) return false;
            if (received != AVERROR(EAGAIN) && !recovering_) {
                if (received < 0 && midStream_) throw LandedAmiss{};
                check(received, where(), "cannot decode");
            }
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
                if (packet_->pts != AV_NOPTS_VALUE) {
                    const AVStream& of = *demuxer_->streams[packet_->stream_index];
                    othersEnd_ = std::max(
                        othersEnd_,
                        av_rescale_q(packet_->pts + std::max<std::int64_t>(packet_->duration, 0),
                                     of.time_base, TimeBase));
                }
                av_packet_unref(packet_.get());
                continue;
            }
            if (awaitingKey_) {
                // After a seek the decoder starts at a key frame (a stream
                // without an index, as MPEG-TS, lands anywhere); one past
                // the frame wanted sends the seek further back.
                const bool key = packet_->flags & AV_PKT_FLAG_KEY;
                const std::int64_t at = indexOf(*packet_);
                if (mayOvershoot_ && (key ? at > target_ : at > target_ + 2 * SeekDistanceFrames)) {
                    av_packet_unref(packet_.get());
                    overshot_ = true;
                    return false;
                }
                if (!key) {
                    av_packet_unref(packet_.get());
                    continue;
                }
                awaitingKey_ = false;
            }
            if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
                av_packet_unref(packet_.get());
                throw RunError(where() + ": the file's data for it is damaged");
            }
            const std::int64_t at = indexOf(*packet_);
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            // Frames before the first whole one after a seek may refer to
            // pictures before the key frame: they are not shown.
            if (sent < 0 && recovering_ && at < target_) continue;
            if (sent < 0 && midStream_) throw LandedAmiss{};
            check(sent, where(), "the decoder rejects the data");
        }
    }

    // Makes current_ the picture on screen at `frame`: the last one that
    // starts at or before its time, so one frame ahead is decoded to know.
    bool decodeUpTo(std::int64_t frame) {
        for (;;) {
            if (!haveNext_) {
                if (!decodeNext()) {
                    // The last picture lasts to its end.
                    // The file's last picture, to the end its packets give.
                    const bool counted = info_.frames && !info_.estimated &&
                                         frame <= info_.frames->last && lastPicture_ >= 0 &&
                                         currentPts_ >= lastPicture_;
                    if (current_ && currentIndex_ <= frame && (frame < currentEnd_ || counted)) {
                        return true;
                    }
                    return endsBefore(frame);
                }
                haveNext_ = true;
            }
            if (nextIndex_ > frame && current_) return true;
            std::swap(current_, next_);
            currentIndex_ = nextIndex_;
            currentEnd_ = endIndexOfNext_;
            currentPts_ = ptsOfNext_;
            haveNext_ = false;
            // The stream starts after `frame`: its first picture stands for it.
            if (currentIndex_ > frame) return true;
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

    // A pipe cannot be measured before it is read (endBeforeTheOthers): the
    // container's duration spans every stream, so where the other streams'
    // packets reach its end the file is whole and its video simply shorter.
    bool othersReachTheEnd() const {
        if (seekable_ || othersEnd_ <= 0 || demuxer_->duration <= 0) return false;
        const std::int64_t first =
            demuxer_->start_time != AV_NOPTS_VALUE ? demuxer_->start_time : 0;
        const std::int64_t frame = av_rescale_q(1, av_inv_q(rate_), TimeBase);
        return othersEnd_ + frame >= first + demuxer_->duration;
    }

    bool endsBefore(std::int64_t frame) {
        // Nothing to render at all is no success (after a seek, the frame
        // asked for lies past the end instead).
        if (!decodedAny_ && !midStream_) {
            throw RunError(name() + ": the movie holds no whole frame");
        }
        const std::int64_t lastShown = current_ ? currentEnd_ - 1 : -1;
        // A length from the index is exact: a stream ending short of it is damaged.
        if (info_.frames && !info_.estimated && frame <= info_.frames->last) {
            throw RunError(where() + ": the movie ends after frame " +
                           std::to_string(std::max<std::int64_t>(lastShown, -1)) +
                           " though its index lists " + std::to_string(info_.frames->count()) +
                           " frames (a truncated file?)");
        }
        // A length from the duration may be a frame or two off, or a little
        // more for a variable rate; one well short of the stream's is damage.
        if (info_.frames && info_.estimated && frame <= info_.frames->last &&
            lastShown + 1 < info_.frames->count() * 98 / 100 - 1 && !othersReachTheEnd()) {
            throw RunError(where() + ": the movie ends after frame " +
                           std::to_string(std::max<std::int64_t>(lastShown, -1)) +
                           " though its duration gives about " +
                           std::to_string(info_.frames->count()) + " frames (a truncated file?)");
        }
        // Now the length is known.
        info_.frames = FrameRange{0, std::max<std::int64_t>(lastShown, 0)};
        info_.estimated = false;
        if (lastShown < 0) info_.frames.reset();
        return false;
    }

    // Seeks to a key frame at or before `frame`; one too late (a loose
    // index) is followed by a seek further back, down to the start.
    void seekBefore(std::int64_t frame) {
        std::int64_t margin = 0;
        for (;;) {
            const std::int64_t back = std::max<std::int64_t>(frame - margin, 0);
            if (back == 0) {
                if (rewind() >= 0) return;
                // Unmoved, decoding forward still finds the frame; moved
                // past it, nothing earlier can be had.
                if (!current_ && haveNext_ && nextIndex_ > frame) {
                    throw RunError(where() + ": cannot seek back to it");
                }
                return;
            }
            const std::int64_t ts = (startKnown_ ? startPts_ : 0) +
                                    av_rescale_q(back, av_inv_q(rate_), stream_->time_base);
            if (av_seek_frame(demuxer_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
                margin = frame;
                continue;
            }
            restartDecoding();
            midStream_ = true;
            awaitingKey_ = true;
            recovering_ = true;
            overshot_ = false;
            mayOvershoot_ = back > 0;
            const bool decoded = decodeNext();
            awaitingKey_ = false;
            if (decoded) {
                haveNext_ = true;
                if (nextIndex_ <= frame) return;
            }
            // Landed past the frame, or on no key frame before the end.
            margin = margin == 0 ? SeekDistanceFrames : margin * 2;
        }
    }

    void restartDecoding() {
        avcodec_flush_buffers(decoder_.get());
        deinterlacer_.reset();
        filterFlushed_ = false;
        current_.reset();
        currentIndex_ = -1;
        haveNext_ = false;
        demuxed_ = false;
        shown_ = -1;
    }

    // Back to the first packet, to decode as from opening. Files whose
    // timestamps may jump (MPEG-TS) are rewound by bytes: a seek by time
    // there finds a packet near the time, not the first.
    int rewind() {
        const bool byBytes = (demuxer_->iformat->flags & AVFMT_TS_DISCONT) &&
                             !(demuxer_->iformat->flags & AVFMT_NO_BYTE_SEEK);
        const int sought = byBytes
                               ? av_seek_frame(demuxer_.get(), -1, 0, AVSEEK_FLAG_BYTE)
                               : av_seek_frame(demuxer_.get(), streamIndex_,
                                               startKnown_ ? startPts_ : 0, AVSEEK_FLAG_BACKWARD);
        if (sought < 0) return sought;
        restartDecoding();
        midStream_ = false;
        recovering_ = false;
        awaitingKey_ = false;
        return sought;
    }

    // The frame shown must be whole; one decoded after a seek that is not
    // is read again from the start.
    void checkWhole() const {
        const AVFrame& frame = *current_;
        if ((frame.flags & AV_FRAME_FLAG_CORRUPT) || frame.decode_error_flags) {
            if (midStream_) throw LandedAmiss{};
            throw RunError(where() + ": the decoder found the frame damaged");
        }
    }

    // What the conversion needs of the frame shown: checked, warned about
    // and referenced here, on the reading thread, in order.
    void stage(DecodedPicture& picture) {
        const AVFrame& frame = *current_;
        if ((frame.flags & AV_FRAME_FLAG_CORRUPT) || frame.decode_error_flags) {
            throw RunError(where() + ": the decoder found the frame damaged");
        }
        if ((interlaced_ || frame.interlaced_frame) && !deinterlace_ && !warnedFields_) {
            warnedFields_ = true;
            warn_(name() +
                  ": interlaced: each frame's two fields are processed together as one "
                  "picture (--deinterlace makes each frame whole first)");
        }
        bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat format =
            withoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        if (!descriptor) throw RunError(where() + ": the decoder gave an unknown pixel format");
        const bool deep = descriptor->comp[0].depth > 8;
        if (deep && !warnedDepth_) {
            warnedDepth_ = true;
            warn_(name() + ": " + std::to_string(descriptor->comp[0].depth) +
                  "-bit samples converted to 8 bits per channel");
        }
        picture.frame = target_;
        picture.key = {frame.width, frame.height, format, swsColourSpace(frame.colorspace),
                       fullRange};
        picture.turn = autorotate_ ? rotation_ : 0;
        // A reference, not a copy: the decoder takes other buffers meanwhile.
        if (!picture.picture) picture.picture = makeFrame();
        av_frame_unref(picture.picture.get());
        check(av_frame_ref(picture.picture.get(), current_.get()), where(), "out of memory");
    }

    // Reads only what stays put while frames are decoded: safe on any
    // thread, for several pictures at once.
    void convertPicture(DecodedPicture& picture, refhost::Image& layer) const {
        const std::string where = name() + ": frame " + std::to_string(picture.frame);
        const AVFrame& frame = *picture.picture;
        const ConversionKey& key = picture.key;
        refhost::Image& target = picture.turn ? picture.stored : layer;
        if (target.width() != frame.width || target.height() != frame.height) {
            target = refhost::Image(frame.width, frame.height);
        }
        if (convertFast(picture, target)) {
            av_frame_unref(picture.picture.get());
            if (picture.turn) turnClockwise(picture.stored, picture.turn, layer);
            return;
        }
        if (!picture.scaler || !(key == picture.scalerKey) ||
            picture.scalerThreads != picture.threads) {
            // swscale's accurate path, with chroma interpolated at full
            // resolution: its fast one drifts over generations. (For
            // 4:2:0, 4:2:2 and 4:4:4 in 8 to 12 bits and NV12, convertFast
            // gives its bytes.) Deeper
            // samples are rounded to 8 bits straight (within a code of the
            // exact matrix, a mean of +0.004); through its 16-bit RGB, whose
            // white is 65283, they would come out a third of a code dark.
            // It is about ten times slower than the fast one: the render
            // jobs convert their frames side by side, each in slices on its
            // share of the cores (slices give the same pixels, for up to a
            // fifth more work, so none where the jobs fill the cores).
            picture.scaler = yuvToArgbScaler(key.width, key.height, key.format, key.space,
                                             key.fullRange, picture.threads);
            if (!picture.scaler) {
                throw RunError(where + ": cannot convert " +
                               orUnknown(av_get_pix_fmt_name(key.format)) + " pixels to RGB");
            }
            picture.scalerKey = key;
            picture.scalerThreads = picture.threads;
        }
        // Into a frame of the library's own, with the room past its end
        // that it writes into, and then into the layer.
        if (!picture.rgb) picture.rgb = makeFrame();
        const int done = scaleToArgb(picture.scaler.get(), frame, *picture.rgb, target.row(0),
                                     target.rowBytes());
        // The decoder's buffer goes back to it at once.
        av_frame_unref(picture.picture.get());
        check(done, where, "cannot convert");
        if (picture.turn) turnClockwise(picture.stored, picture.turn, layer);
    }

    // The swscale call below's bytes by our own kernels, for the formats
    // cameras give; false for the others and for samples above their depth,
    // the pixels then to be made again. Rows are split among the picture's
    // threads.
    static bool convertFast(DecodedPicture& picture, refhost::Image& target) {
        const AVFrame& frame = *picture.picture;
        const ConversionKey& key = picture.key;
        if (!picture.fast || !(picture.fastKey == key)) {
            picture.fast = YuvToArgb::make(key.width, key.height, key.format,
                                           sws_getCoefficients(key.space), key.fullRange);
            picture.fastKey = key;
        }
        if (!picture.fast) return false;
        YuvPlanes planes;
        for (int p = 0; p < picture.fast->planes(); ++p) {
            if (!frame.data[p] || frame.linesize[p] <= 0) return false;
            planes.data[p] = frame.data[p];
            planes.stride[p] = frame.linesize[p];
        }
        const YuvToArgb& converter = *picture.fast;
        std::uint8_t* rows = target.row(0);
        const std::ptrdiff_t rowBytes = target.rowBytes();
        const int height = frame.height;
        // Each slice interpolates the few chroma rows it shares with the
        // next again: slices of fewer rows than this are not worth it.
        constexpr int SliceRows = 32;
        const int threads =
            picture.threads > 0 ? picture.threads : tbb::this_task_arena::max_concurrency();
        const int slices = std::clamp(height / SliceRows, 1, std::max(threads, 1));
        if (slices == 1) return converter.convertRows(planes, rows, rowBytes, 0, height);
        // A slice that refuses its rows leaves the whole picture to swscale.
        std::atomic<bool> refused{false};
        tbb::parallel_for(
            0, slices,
            [&](int slice) {
                if (!converter.convertRows(planes, rows, rowBytes, height * slice / slices,
                                           height * (slice + 1) / slices)) {
                    refused = true;
                }
            },
            tbb::simple_partitioner());
        return !refused;
    }

    std::string file_;
    Warn warn_;
    InputFormat demuxer_;
    CodecContext decoder_;
    Packet packet_;
    Frame current_;                // the frame last shown
    Frame next_;                   // decoded ahead, not yet shown
    DecodedPicture own_;           // read()'s, converted on every core at once
    unsigned convertThreads_ = 1;  // for each of decode()'s pictures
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
    bool decodedAny_ = false;      // a frame was ever decoded
    std::int64_t packetsEnd_ = 0;  // the file's offset past the last packet read
    std::int64_t othersEnd_ = 0;   // where the other streams' packets read end (AV_TIME_BASE)
    bool warnedFields_ = false;
    bool variableRate_ = false;
    bool askedRate_ = false;   // a varying rate numbered at --fps
    bool interlaced_ = false;  // the stream says its frames hold two fields
    bool deinterlace_ = false;
    bool filterFlushed_ = false;
    bool autorotate_ = true;
    int rotation_ = 0;  // degrees clockwise, from the display matrix
    PictureTags::Fields fields_ = PictureTags::Fields::Progressive;
    std::unique_ptr<Deinterlacer> deinterlacer_;
    Frame decoded_;  // from the decoder, for the deinterlacer
    // After a seek: packets are skipped to a key frame, and frames before
    // the first whole one dropped.
    bool awaitingKey_ = false;
    bool recovering_ = false;
    bool overshot_ = false;
    bool mayOvershoot_ = false;
    bool midStream_ = false;          // decoding began at a seek, not at the first packet
    std::int64_t durationTicks_ = 0;  // the stream's length in its time base; 0: unknown
    std::int64_t endIndex_ = 0;       // of the frame indexOf read last: the first frame after it
    std::int64_t endIndexOfNext_ = 0;
    std::int64_t currentEnd_ = 0;
    std::int64_t ptsOfNext_ = -1, currentPts_ = -1;  // in ticks from the start
    std::int64_t lastPicture_ = -1;  // the last picture's, from its packets; -1: unknown
    bool indexPastEnd_ = false;      // the index lists data the file does not hold
    std::int64_t shown_ = -1;        // the frame current_ was read for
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
