#include "movie_sink.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <utility>
#include <vector>

#include "argb_to_yuv.h"
#include "av_handles.h"
#include "exact_scalers.h"
#include "gif_palette.h"
#include "pipeline/errors.h"
#include "pipeline/files/temporary_files.h"
#include "stream_copy.h"

namespace pipeline::media {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> temporaryCounter{0};

// Hidden and unique per process and movie, beside the target so the rename
// never crosses file systems.
fs::path temporaryBeside(const fs::path& file) {
    // Appended piece by piece: GCC 12 at -O3 misreads a literal prefixed to
    // a temporary string as an overlapping copy.
    std::string name = ".";
    name += file.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += ".m";
    name += std::to_string(temporaryCounter++);
    name += ".part";
    return file.parent_path() / name;
}

// Some file systems report a full disk only when the data is flushed: the
// movie is on the disk before it takes its name, as an image file is.
void flushToDisk(const fs::path& file, const std::string& name) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    }
    if (error != 0) throw RunError(name + ": cannot write: " + std::strerror(error));
}

bool opaque(const ArgbView& image) {
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.data + y * image.rowBytes;
        for (int x = 0; x < image.width; ++x) {
            if (row[4 * x] != 255) return false;
        }
    }
    return true;
}

std::uint8_t over(std::uint8_t colour, std::uint8_t alpha, std::uint8_t background) {
    return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// How the codec's pixels are tagged, fixed by the pixel format alone.
struct ColourTags {
    AVColorPrimaries primaries = AVCOL_PRI_BT709;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
    AVColorSpace space = AVCOL_SPC_BT709;
    AVColorRange range = AVCOL_RANGE_MPEG;
};

ColourTags tagsFor(const EncoderChoice& choice) {
    const bool rgb = av_pix_fmt_desc_get(choice.pixelFormat)->flags &
                     (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL);
    if (rgb) return {AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG};
    if (choice.jpegYuv) {
        return {AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG};
    }
    return {};
}

// A frame in the codec's pixels, made on a render job's thread; the slot
// keeps it, with its converter and scratch, for its next frame.
struct MoviePicture : FrameSink::Prepared {
    Frame picture;
    Scaler scaler;
    std::unique_ptr<ArgbToYuv> fast;  // for the formats it takes, in swscale's stead
    // Raw ARGB frames are their packet's bytes: copied once into it here,
    // where the raw encoder would copy them a second time.
    bool rawPackets = false;
    Packet packet;
    // Composited and padded ARGB, made at the first frame that needs it:
    // an opaque frame of an even size goes to the conversion as it is.
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> tail;  // the frame's last rows, for swscale, with room past them
    bool composites = false;         // frames may need the scratch
    int width = 0, height = 0;       // of the frame as rendered
};

class MovieSink : public FrameSink {
  public:
    MovieSink(const MovieOutput& output, Warn warn)
        : output_(output),
          choice_(chooseEncoder(output.encoder)),
          warn_(std::move(warn)),
          toStdout_(output.encoder.output == "-"),
          tags_(tagsFor(choice_)),
          packet_(makePacket()) {
        quietLibraryLog();
    }

    ~MovieSink() override {
        streams_.reset();
        if (finished_) return;
        // Nothing half-written stays: a file's temporary goes; a pipe just ends.
        muxer_.reset();
        if (!temporary_.empty()) output_.temporaries->discard(temporary_);
    }

    // The render loop names the frame of an error here and in append.
    void prepare(std::int64_t, const ArgbView& image, const LayerPlacement&,
                 std::unique_ptr<Prepared>& prepared) override {
        auto* movie = dynamic_cast<MoviePicture*>(prepared.get());
        if (!movie) {
            prepared = std::make_unique<MoviePicture>();
            movie = static_cast<MoviePicture*>(prepared.get());
        }
        const auto [encodedWidth, encodedHeight] = encodedSize(image.width, image.height);
        if (movie->width != image.width || movie->height != image.height) {
            shapePicture(*movie, image.width, image.height, encodedWidth, encodedHeight);
        }
        const std::uint8_t* rows = image.data;
        int stride = static_cast<int>(image.rowBytes);
        const bool padded = encodedWidth != image.width || encodedHeight != image.height;
        // An opaque frame lies over any background as it is: the codec's
        // conversion, which ignores alpha, takes it straight.
        if (movie->composites && (padded || !opaque(image))) {
            movie->scratch.resize(static_cast<std::size_t>(encodedWidth) * encodedHeight * 4);
            fillScratch(image, movie->scratch, encodedWidth, encodedHeight);
            rows = movie->scratch.data();
            stride = encodedWidth * 4;
        }
        if (movie->rawPackets) {
            if (!movie->packet) movie->packet = makePacket();
            const std::size_t rowBytes = static_cast<std::size_t>(encodedWidth) * 4;
            av_packet_unref(movie->packet.get());
            check(av_new_packet(movie->packet.get(), static_cast<int>(rowBytes * encodedHeight)),
                  name(), "out of memory for a frame");
            for (int y = 0; y < encodedHeight; ++y) {
                std::memcpy(movie->packet->data + y * rowBytes, rows + std::ptrdiff_t{y} * stride,
                            rowBytes);
            }
            return;
        }
        // The encoder may still hold the buffer of this slot's last frame.
        check(av_frame_make_writable(movie->picture.get()), name(), "cannot encode");
        if (movie->fast) {
            movie->fast->convert(rows, stride, movie->picture->data, movie->picture->linesize);
            return;
        }
        const int done =
            scaleFromArgb(movie->scaler.get(), rows, stride, *movie->picture, movie->tail);
        if (done != encodedHeight) check(done < 0 ? done : AVERROR_BUG, name(), "cannot convert");
    }

    void append(std::int64_t, const ArgbView&, const LayerPlacement&, Prepared* prepared) override {
        MoviePicture& movie = static_cast<MoviePicture&>(*prepared);
        if (!encoder_) open(movie.width, movie.height);
        if (movie.width != width_ || movie.height != height_) {
            throw RunError(name() + ": the frame is " + std::to_string(movie.width) + " x " +
                           std::to_string(movie.height) + " pixels but the movie's frames are " +
                           std::to_string(width_) + " x " + std::to_string(height_) +
                           " (a movie keeps one size; render a changing size to images)");
        }
        movie.picture->pts = nextPts_++;
        if (movie.rawPackets) {
            // As the raw encoder makes them: every frame a key frame.
            AVPacket* packet = movie.packet.get();
            packet->pts = packet->dts = movie.picture->pts;
            packet->flags |= AV_PKT_FLAG_KEY;
            av_packet_rescale_ts(packet, encoder_->time_base, stream_->time_base);
            packet->stream_index = stream_->index;
            check(av_interleaved_write_frame(muxer_.get(), packet), name(), "cannot write");
        } else if (palette_) {
            palette_->add(*movie.picture);
        } else {
            encode(movie.picture.get());
        }
        if (streams_) streams_->copyUntil(nextPts_);
    }

    void finish() override {
        if (!encoder_) return;
        if (palette_) {
            // The palette pass is long: an interrupt stops it between frames.
            palette_->mapAll([&](AVFrame& mapped) { encode(&mapped); }, [&] { return stopped(); });
            palette_.reset();
        }
        // Ctrl-C during the last frames' encoding: the renderer reports no
        // movie written, so none takes its name (the destructor removes it).
        // A file's trailer is still written: the GIF muxer frees the packet
        // it holds back only there.
        if (stopped()) {
            if (!toStdout_) av_write_trailer(muxer_.get());
            return;
        }
        encode(nullptr);
        if (streams_) streams_->copyRest();
        check(av_write_trailer(muxer_.get()), name(), "cannot finish the movie");
        if (!toStdout_) {
            check(avio_closep(&muxer_->pb), name(), "cannot write");
            flushToDisk(temporary_, name());
            if (stopped()) return;
            output_.temporaries->rename(temporary_, output_.encoder.output, {});
        } else {
            avio_flush(muxer_->pb);
        }
        finished_ = true;
    }

    bool complete(std::int64_t) const override { return false; }
    bool keptOnlyWhole() const override { return !toStdout_; }

    std::string name(std::int64_t = 0) const override {
        return toStdout_ ? std::string("standard output") : output_.encoder.output;
    }

  private:
    bool stopped() const { return output_.stopRequested && output_.stopRequested(); }

    void open(int width, int height) {
        width_ = width;
        height_ = height;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(choice_.pixelFormat);
        std::tie(encodedWidth_, encodedHeight_) = encodedSize(width, height);
        if (encodedWidth_ != width || encodedHeight_ != height) {
            warn_(name() + ": " + std::to_string(width) + " x " + std::to_string(height) +
                  " frames padded to " + std::to_string(encodedWidth_) + " x " +
                  std::to_string(encodedHeight_) + " with the background, as " + descriptor->name +
                  " needs");
        }

        openMuxer();
        openEncoder();
        if (output_.copy) {
            streams_ = std::make_unique<StreamCopy>(*output_.copy, av_inv_q(encoder_->time_base),
                                                    *muxer_, name(), warn_);
        }
        if (choice_.palette) {
            // Beside the movie: the frames take the room the user gave it.
            // A pipe's go to the temporary folder, named where it is missing.
            fs::path folder = fs::path(output_.encoder.output).parent_path();
            if (toStdout_) {
                std::error_code error;
                folder = fs::temp_directory_path(error);
                if (error) {
                    const char* given = std::getenv("TMPDIR");
                    throw RunError(name() + ": cannot keep the frames in " +
                                   (given ? std::string(given) : std::string("/tmp")) +
                                   " (TMPDIR): " + error.message());
                }
            }
            palette_ = std::make_unique<GifPalette>(encodedWidth_, encodedHeight_,
                                                    encoder_->time_base, folder, name());
        }
        AVDictionary* options = nullptr;
        const std::string_view container = choice_.container->name;
        if (toStdout_ && (container == "mp4" || container == "mov")) {
            // A pipe cannot be rewound to write the index at the start.
            av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
        }
        // The loops people post play forever (each muxer counts plays its own way).
        if (container == "gif" || container == "webp") av_dict_set(&options, "loop", "0", 0);
        if (container == "apng") av_dict_set(&options, "plays", "0", 0);
        const int started = avformat_write_header(muxer_.get(), &options);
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
            // A reader that went away is a write error, not a silent death
            // (a handler of the program's own already makes it one).
            struct sigaction current = {};
            if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
                ::signal(SIGPIPE, SIG_IGN);
            }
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
        output_.temporaries->create(temporary, target, [&](const fs::path& path) {
            opened = avio_open(&muxer_->pb, ("file:" + path.string()).c_str(), AVIO_FLAG_WRITE);
            return opened >= 0;
        });
        temporary_ = temporary;
        check(opened, name(), "cannot write");
    }

    // A new encoder context set up for the output and opened: FFmpeg's code.
    // `slices`: FFV1's slice count, 0 for FFmpeg's choice.
    int setUpEncoder(int slices) {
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
        // The effect works in stored pixels: they keep their shape.
        c.sample_aspect_ratio = AVRational{output_.tags.aspectNum, output_.tags.aspectDen};
        c.field_order = fieldOrder();
        if (c.field_order != AV_FIELD_PROGRESSIVE) {
            c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        }
        c.gop_size = std::max(1, static_cast<int>(output_.fps.num / output_.fps.den));
        c.thread_count = 0;
        c.color_primaries = tags_.primaries;
        c.color_trc = tags_.transfer;
        c.colorspace = tags_.space;
        c.color_range = tags_.range;
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        AVDictionary* options = nullptr;
        const std::string_view encoder = codec->name;
        if (choice_.crf) {
            av_dict_set(&options, "crf", std::to_string(*choice_.crf).c_str(), 0);
        }
        if (!choice_.profile.empty()) av_dict_set(&options, "profile", choice_.profile.c_str(), 0);
        // x265 prints its own account of every encode; ours is the only one.
        if (encoder == "libx265") av_dict_set(&options, "x265-params", "log-level=error", 0);
        if (encoder == "prores_ks") {
            c.profile = FF_PROFILE_PRORES_4444;
            if (!choice_.alpha) c.profile = FF_PROFILE_PRORES_HQ;
        } else if (encoder == "libvpx-vp9") {
            c.bit_rate = 0;  // constant quality
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
        } else if (encoder == "libwebp_anim" || encoder == "libwebp") {
            // Exact pixels and alpha, as the other default outputs with alpha keep.
            av_dict_set(&options, "lossless", "1", 0);
        } else if (encoder == "ffv1") {
            av_dict_set(&options, "level", "3", 0);
            if (slices > 0) av_dict_set(&options, "slices", std::to_string(slices).c_str(), 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
        const int opened = avcodec_open2(encoder_.get(), codec, &options);
        av_dict_free(&options);
        return opened;
    }

    void openEncoder() {
        const AVCodec* codec = choice_.codec;
        // FFV1 encodes its slices in parallel, so 16 are asked for; a frame
        // too large for 16 of its slices takes the count FFmpeg chooses.
        int opened = -1;
        if (std::string_view(codec->name) == "ffv1") opened = setUpEncoder(16);
        if (opened < 0) opened = setUpEncoder(0);
        check(opened, name(), std::string("cannot open the ") + codec->name + " encoder");
        const AVCodecContext& c = *encoder_;

        stream_ = avformat_new_stream(muxer_.get(), nullptr);
        if (!stream_) throw RunError(name() + ": out of memory for a stream");
        stream_->time_base = c.time_base;
        stream_->avg_frame_rate = c.framerate;
        stream_->sample_aspect_ratio = c.sample_aspect_ratio;
        if (output_.tags.rotation != 0) {
            // Turned on display as the input was (the frames kept as stored).
            auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(
                stream_, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            if (!matrix) throw RunError(name() + ": out of memory for a stream");
            // The library reads back the negative of the angle it is set to.
            av_display_rotation_set(matrix, output_.tags.rotation);
        }
        check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), name(),
              "cannot set up the movie");
        if (choice_.alpha && std::string_view(codec->name) == "libvpx-vp9") {
            // Matroska readers look for this to decode the alpha channel.
            av_dict_set(&stream_->metadata, "alpha_mode", "1", 0);
        }
    }

    // What the frames hold: woven fields stay tagged as such.
    AVFieldOrder fieldOrder() const {
        switch (output_.tags.fields) {
            case PictureTags::Fields::TopFirst:
                return AV_FIELD_TT;
            case PictureTags::Fields::BottomFirst:
                return AV_FIELD_BB;
            default:
                return AV_FIELD_PROGRESSIVE;
        }
    }

    // The codec's size for a frame: even where chroma is subsampled.
    std::pair<int, int> encodedSize(int width, int height) const {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(choice_.pixelFormat);
        const int columns = 1 << descriptor->log2_chroma_w, lines = 1 << descriptor->log2_chroma_h;
        return {(width + columns - 1) / columns * columns, (height + lines - 1) / lines * lines};
    }

    void shapePicture(MoviePicture& movie, int width, int height, int encodedWidth,
                      int encodedHeight) const {
        // Frames to be mapped to a palette are made BGRA, as palettegen takes them.
        const AVPixelFormat format = choice_.palette ? AV_PIX_FMT_BGRA : choice_.pixelFormat;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        movie.picture = makeFrame();
        AVFrame& picture = *movie.picture;
        picture.format = format;
        picture.width = encodedWidth;
        picture.height = encodedHeight;
        picture.color_primaries = tags_.primaries;
        picture.color_trc = tags_.transfer;
        picture.colorspace = tags_.space;
        picture.color_range = tags_.range;
        picture.interlaced_frame = fieldOrder() != AV_FIELD_PROGRESSIVE;
        picture.top_field_first = fieldOrder() == AV_FIELD_TT;
        check(av_frame_get_buffer(&picture, 0), name(), "out of memory for a frame");
        // Accurate rounding costs little here, against its ninefold price
        // the other way, and the frames are converted on the render jobs.
        // Our own kernels give the same bytes where they take the format, in
        // limited-range BT.709.
        movie.fast = choice_.palette || choice_.jpegYuv
                         ? nullptr
                         : ArgbToYuv::make(encodedWidth, encodedHeight, format,
                                           sws_getCoefficients(SWS_CS_ITU709));
        movie.scaler.reset();
        if (!movie.fast) {
            movie.scaler =
                choice_.jpegYuv
                    ? argbToYuvScaler(encodedWidth, encodedHeight, format, SWS_CS_ITU601, true)
                    : argbToYuvScaler(encodedWidth, encodedHeight, format, SWS_CS_ITU709);
            if (!movie.scaler) {
                throw RunError(name() + ": cannot convert RGB to " + descriptor->name + " pixels");
            }
        }
        // A frame too large for one packet is left to the encoder to refuse.
        movie.rawPackets = !choice_.palette && format == AV_PIX_FMT_ARGB &&
                           choice_.codec->id == AV_CODEC_ID_RAWVIDEO &&
                           std::int64_t{encodedWidth} * 4 * encodedHeight <=
                               INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;
        movie.composites = !choice_.alpha || encodedWidth != width || encodedHeight != height;
        movie.scratch.clear();
        movie.width = width;
        movie.height = height;
    }

    // The frame over the background where alpha is not kept, and padded to
    // the encoded size: background, transparent where alpha is kept.
    void fillScratch(const ArgbView& image, std::vector<std::uint8_t>& scratch, int encodedWidth,
                     int encodedHeight) const {
        const Colour bg = output_.background;
        const std::uint8_t padAlpha = choice_.alpha ? 0 : 255;
        for (int y = 0; y < encodedHeight; ++y) {
            std::uint8_t* out = scratch.data() + static_cast<std::size_t>(y) * encodedWidth * 4;
            const int source = std::min(y, image.height - 1);
            const std::uint8_t* in = image.data + source * image.rowBytes;
            const bool padRow = y >= image.height;
            for (int x = 0; x < encodedWidth; ++x, out += 4) {
                if (padRow || x >= image.width) {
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

    void encode(AVFrame* picture) {
        check(avcodec_send_frame(encoder_.get(), picture), name(), "cannot encode");
        for (;;) {
            const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            check(received, name(), "cannot encode");
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            check(av_interleaved_write_frame(muxer_.get(), packet_.get()), name(), "cannot write");
        }
    }

    MovieOutput output_;
    EncoderChoice choice_;
    Warn warn_;
    bool toStdout_;
    ColourTags tags_;
    OutputFormat muxer_;
    CodecContext encoder_;
    Packet packet_;
    std::unique_ptr<StreamCopy> streams_;
    std::unique_ptr<GifPalette> palette_;  // the frames until their palette is made
    AVStream* stream_ = nullptr;
    fs::path temporary_;
    int width_ = 0, height_ = 0;
    int encodedWidth_ = 0, encodedHeight_ = 0;
    std::int64_t nextPts_ = 0;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<FrameSink> openMovieSink(const MovieOutput& output, Warn warn) {
    return std::make_unique<MovieSink>(output, std::move(warn));
}

}  // namespace pipeline::media
