/*
 * Encodes a sequence of ARGB frames into one movie with FFmpeg, to a file or to standard output.
 * The first write opens everything, because the size is known only then; each write flattens or
 * pads the frame if needed, converts it to the encoder's pixel format, encodes it and muxes the
 * packets. Frames are written in order, followed by one call of finish, which flushes the encoder,
 * writes the trailer and renames the temporary file to its target. Without a completed finish the
 * destructor discards that temporary.
 */
#include "movie_sink.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "av_handles.h"
#include "errors.h"
#include "stream_copy.h"

namespace cli::media {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> temporaryCounter{0};

// Hidden and unique per process and movie, beside the target so the rename
// never crosses file systems.
fs::path temporaryBeside(const fs::path& file) {
    // Appended piece by piece: GCC 12 at -O3 misreads a literal prefixed to
    // a temporary string as an overlapping copy.
    std::string name = ".";
    // For out/clip.mp4 in process 4242 the first movie gets out/.clip.mp4.4242.m0.part. That
    // ending hides the real extension, so the muxer takes its container from choice_ instead.
    name += file.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += ".m";
    name += std::to_string(temporaryCounter++);
    name += ".part";
    return file.parent_path() / name;
}

// Blends one straight-alpha channel over the background in integers; adding 127 before the
// division rounds to nearest. Colour 200 at alpha 128 over 0 gives (25600 + 127) / 255 = 100.
// Alpha 255 returns the colour and alpha 0 the background, both exactly.
std::uint8_t over(std::uint8_t colour, std::uint8_t alpha, std::uint8_t background) {
    return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

class MovieSink : public FrameSink {
  public:
    MovieSink(const MovieOutput& output, Warn warn)
        : output_(output),
          choice_(chooseEncoder(output.encoder)),
          warn_(std::move(warn)),
          toStdout_(output.encoder.output == "-"),
          packet_(makePacket()) {
        quietLibraryLog();
    }

    // streams_ was built on the muxer, so it goes first. Unless the movie was finished, the muxer
    // is released before its temporary file is discarded. temporary_ is empty for standard output
    // and when no frame ever came.
    ~MovieSink() override {
        streams_.reset();
        if (finished_) return;
        // Nothing half-written stays: a file's temporary goes; a pipe just ends.
        muxer_.reset();
        if (!temporary_.empty()) temporaryFiles().discard(temporary_);
    }

    // The render loop names the frame of an error here.
    void write(std::int64_t, const ArgbView& image, const LayerPlacement&) override {
        if (!encoder_) open(image.width, image.height);
        if (image.width != width_ || image.height != height_) {
            throw RunError(name() + ": the frame is " + std::to_string(image.width) + " x " +
                           std::to_string(image.height) + " pixels but the movie's frames are " +
                           std::to_string(width_) + " x " + std::to_string(height_) +
                           " (a movie keeps one size; render a changing size to images)");
        }
        const std::uint8_t* rows = image.data;
        int stride = static_cast<int>(image.rowBytes);
        // Without scratch the scaler reads the caller's rows directly, with the caller's stride;
        // that needs alpha to be kept and no padding. Scratch rows are packed, encodedWidth_ * 4
        // bytes each.
        if (!scratch_.empty()) {
            prepareScratch(image);
            rows = scratch_.data();
            stride = encodedWidth_ * 4;
        }
        // The encoder may still hold a reference to the last picture's buffer. In that case the
        // frame gets a buffer of its own here, so converting the next image cannot alter a picture
        // still being encoded.
        check(av_frame_make_writable(picture_.get()), name(), "cannot encode");
        const std::uint8_t* const sources[4] = {rows, nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        const int done = sws_scale(scaler_.get(), sources, strides, 0, encodedHeight_,
                                   picture_->data, picture_->linesize);
        if (done != encodedHeight_) check(done < 0 ? done : AVERROR_BUG, name(), "cannot convert");
        picture_->pts = nextPts_++;
        encode(picture_.get());
        // nextPts_ is already past this frame, so the bound is the count of frames written: 1
        // after the first.
        if (streams_) streams_->copyUntil(nextPts_);
    }

    // The order matters: the null picture drains packets the encoder held back, the copied streams
    // are completed, then the trailer closes the container. The file is closed before the rename,
    // so the target name never stands for a movie still being written. finished_ is set last; an
    // exception on the way leaves it false and the destructor cleans up.
    void finish() override {
        if (!encoder_) return;
        encode(nullptr);
        if (streams_) streams_->copyRest();
        check(av_write_trailer(muxer_.get()), name(), "cannot finish the movie");
        if (!toStdout_) {
            check(avio_closep(&muxer_->pb), name(), "cannot write");
            temporaryFiles().rename(temporary_, output_.encoder.output);
        } else {
            avio_flush(muxer_->pb);
        }
        finished_ = true;
    }

    bool complete(std::int64_t) const override { return false; }

    std::string name(std::int64_t = 0) const override {
        return toStdout_ ? std::string("standard output") : output_.encoder.output;
    }

  private:
    // Runs on the first frame. The muxer comes before the encoder, which reads the container's
    // flags and adds its stream to it. Copied streams are set up before the header is written, as
    // the header describes the streams that exist by then.
    void open(int width, int height) {
        width_ = width;
        height_ = height;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(choice_.pixelFormat);
        // Chroma-subsampled formats need whole chroma blocks, so both sizes round up to a multiple
        // of the block. With 4:2:0 both steps are 2 and 1919 x 1079 becomes 1920 x 1080; with
        // 4:4:4 they are 1 and nothing changes.
        const int columns = 1 << descriptor->log2_chroma_w, lines = 1 << descriptor->log2_chroma_h;
        encodedWidth_ = (width + columns - 1) / columns * columns;
        encodedHeight_ = (height + lines - 1) / lines * lines;
        if (encodedWidth_ != width || encodedHeight_ != height) {
            warn_(name() + ": " + std::to_string(width) + " x " + std::to_string(height) +
                  " frames padded to " + std::to_string(encodedWidth_) + " x " +
                  std::to_string(encodedHeight_) + " with the background, as " + descriptor->name +
                  " needs");
        }
        if (!choice_.alpha || encodedWidth_ != width || encodedHeight_ != height) {
            scratch_.assign(static_cast<std::size_t>(encodedWidth_) * encodedHeight_ * 4, 0);
        }

        openMuxer();
        openEncoder();
        openScaler();
        if (output_.copy) {
            streams_ = std::make_unique<StreamCopy>(*output_.copy, *muxer_, name(), warn_);
        }
        AVDictionary* options = nullptr;
        const std::string_view container = choice_.container->name;
        if (toStdout_ && (container == "mp4" || container == "mov")) {
            // A pipe cannot be rewound to write the index at the start.
            av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
        }
        const int started = avformat_write_header(muxer_.get(), &options);
        // Freed before the result is checked, so that an exception does not leak it.
        av_dict_free(&options);
        check(started, name(), "cannot start the movie");
    }

    void openMuxer() {
        AVFormatContext* made = nullptr;
        const std::string& file = output_.encoder.output;
        check(avformat_alloc_output_context2(&made, choice_.container, nullptr,
                                             toStdout_ ? nullptr : file.c_str()),
              name(), "cannot set up the movie");
        muxer_.reset(made);
        if (toStdout_) {
            // A reader that went away is a write error, not a silent death.
            ::signal(SIGPIPE, SIG_IGN);
            check(avio_open(&muxer_->pb, "pipe:1", AVIO_FLAG_WRITE), name(), "cannot write");
            return;
        }
        const fs::path target(file);
        std::error_code error;
        if (target.has_parent_path()) {
            fs::create_directories(target.parent_path(), error);
            if (error) throw RunError(file + ": cannot create the folder: " + error.message());
        }
        const fs::path temporary = temporaryBeside(target);
        int opened = 0;
        // The callback opens the file itself and reports success as a bool, while opened keeps the
        // library's error code for the check below. The file: prefix stops a colon in the path
        // from being read as a protocol name.
        temporaryFiles().create(temporary, target, [&](const fs::path& path) {
            opened = avio_open(&muxer_->pb, ("file:" + path.string()).c_str(), AVIO_FLAG_WRITE);
            return opened >= 0;
        });
        temporary_ = temporary;
        check(opened, name(), "cannot write");
    }

    void openEncoder() {
        const AVCodec* codec = choice_.codec;
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw RunError(name() + ": out of memory for an encoder");
        AVCodecContext& c = *encoder_;
        c.width = encodedWidth_;
        c.height = encodedHeight_;
        c.pix_fmt = choice_.pixelFormat;
        c.time_base =
            AVRational{static_cast<int>(output_.fps.den), static_cast<int>(output_.fps.num)};
        c.framerate = av_inv_q(c.time_base);
        c.sample_aspect_ratio = AVRational{1, 1};
        // At most one second between keyframes, rounded down: 30000/1001 gives 29. A rate below
        // one frame per second would give 0, hence the floor of 1.
        c.gop_size = std::max(1, static_cast<int>(output_.fps.num / output_.fps.den));
        c.thread_count = 0;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(c.pix_fmt);
        // These tags must agree with what openScaler produces: RGB formats stay full range, the
        // others become BT.709 in limited range. Changing one side alone shifts the colours in
        // players.
        const bool rgb = descriptor->flags & AV_PIX_FMT_FLAG_RGB;
        c.color_primaries = AVCOL_PRI_BT709;
        c.color_trc = rgb ? AVCOL_TRC_IEC61966_2_1 : AVCOL_TRC_BT709;
        c.colorspace = rgb ? AVCOL_SPC_RGB : AVCOL_SPC_BT709;
        c.color_range = rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        AVDictionary* options = nullptr;
        const std::string_view encoder = codec->name;
        if (choice_.crf) {
            av_dict_set(&options, "crf", std::to_string(*choice_.crf).c_str(), 0);
        }
        if (encoder == "prores_ks") {
            c.profile = FF_PROFILE_PRORES_4444;
            if (!choice_.alpha) c.profile = FF_PROFILE_PRORES_HQ;
        } else if (encoder == "libvpx-vp9") {
            c.bit_rate = 0;  // constant quality
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
        } else if (encoder == "ffv1") {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slices", "16", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
        const int opened = avcodec_open2(encoder_.get(), codec, &options);
        av_dict_free(&options);
        check(opened, name(), std::string("cannot open the ") + codec->name + " encoder");

        stream_ = avformat_new_stream(muxer_.get(), nullptr);
        if (!stream_) throw RunError(name() + ": out of memory for a stream");
        stream_->time_base = c.time_base;
        stream_->avg_frame_rate = c.framerate;
        // Copied after avcodec_open2, because opening fills in the extradata that the container's
        // header may need.
        check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), name(),
              "cannot set up the movie");
        if (choice_.alpha && encoder == "libvpx-vp9") {
            // Matroska readers look for this to decode the alpha channel.
            av_dict_set(&stream_->metadata, "alpha_mode", "1", 0);
        }

        // One picture is reused for the whole movie. Format and size must be set before
        // av_frame_get_buffer, which derives the planes from them.
        picture_ = makeFrame();
        picture_->format = c.pix_fmt;
        picture_->width = c.width;
        picture_->height = c.height;
        picture_->color_primaries = c.color_primaries;
        picture_->color_trc = c.color_trc;
        picture_->colorspace = c.colorspace;
        picture_->color_range = c.color_range;
        check(av_frame_get_buffer(picture_.get(), 0), name(), "out of memory for a frame");
    }

    void openScaler() {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(choice_.pixelFormat);
        scaler_.reset(sws_getContext(encodedWidth_, encodedHeight_, AV_PIX_FMT_ARGB, encodedWidth_,
                                     encodedHeight_, choice_.pixelFormat,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                     nullptr, nullptr));
        if (!scaler_) {
            throw RunError(name() + ": cannot convert RGB to " + descriptor->name + " pixels");
        }
        if (!(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
            // The source is full range (1) and the result limited range (0) with BT.709
            // coefficients; without this call the scaler would use its default matrix. The last
            // three values are neutral brightness, contrast and saturation, 1 << 16 being 1.0.
            sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        }
    }

    // The frame over the background where alpha is not kept, and padded to
    // the encoded size: background, transparent where alpha is kept.
    void prepareScratch(const ArgbView& image) {
        const Colour bg = output_.background;
        const std::uint8_t padAlpha = choice_.alpha ? 0 : 255;
        for (int y = 0; y < encodedHeight_; ++y) {
            std::uint8_t* out = scratch_.data() + static_cast<std::size_t>(y) * encodedWidth_ * 4;
            // Clamped so that the row pointer stays inside the image for padding rows, which do
            // not read from it.
            const int source = std::min(y, height_ - 1);
            const std::uint8_t* in = image.data + source * image.rowBytes;
            const bool padRow = y >= height_;
            for (int x = 0; x < encodedWidth_; ++x, out += 4) {
                // A 5 x 3 frame encoded as 6 x 4 gets the background in column 5 and in row 3.
                if (padRow || x >= width_) {
                    out[0] = padAlpha;
                    out[1] = bg.r;
                    out[2] = bg.g;
                    out[3] = bg.b;
                    continue;
                }
                const std::uint8_t* px = in + 4 * x;
                if (choice_.alpha) {
                    std::memcpy(out, px, 4);
                } else {
                    out[0] = 255;
                    out[1] = over(px[1], px[0], bg.r);
                    out[2] = over(px[2], px[0], bg.g);
                    out[3] = over(px[3], px[0], bg.b);
                }
            }
        }
    }

    // Feeds one picture, or null to flush, then takes packets until the encoder wants more input
    // (EAGAIN) or is drained (EOF). One picture may yield no packet or several. Emptying the
    // encoder each time keeps the next send from being refused with EAGAIN.
    void encode(AVFrame* picture) {
        check(avcodec_send_frame(encoder_.get(), picture), name(), "cannot encode");
        for (;;) {
            const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            check(received, name(), "cannot encode");
            // avformat_write_header may change the stream's time base: if 1/24 became 1/12288,
            // tick 1 turns into 512.
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            check(av_interleaved_write_frame(muxer_.get(), packet_.get()), name(), "cannot write");
        }
    }

    MovieOutput output_;
    EncoderChoice choice_;
    Warn warn_;
    bool toStdout_;
    OutputFormat muxer_;
    CodecContext encoder_;
    Packet packet_;
    Frame picture_;
    Scaler scaler_;
    std::unique_ptr<StreamCopy> streams_;
    AVStream* stream_ = nullptr;
    fs::path temporary_;
    std::vector<std::uint8_t> scratch_;  // composited and padded ARGB, reused
    int width_ = 0, height_ = 0;
    int encodedWidth_ = 0, encodedHeight_ = 0;
    std::int64_t nextPts_ = 0;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<FrameSink> openMovieSink(const MovieOutput& output, Warn warn) {
    return std::make_unique<MovieSink>(output, std::move(warn));
}

}  // namespace cli::media
