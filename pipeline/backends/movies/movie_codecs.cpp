#include "movie_codecs.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string_view>
#include <vector>

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

struct ContainerDefault {
    std::string_view muxer;
    std::string_view encoder;
    AVPixelFormat pixelFormat;
    std::optional<double> crf;
};

// By the muxer's short name; others fall back to the muxer's own default codec.
constexpr std::array ContainerDefaults = {
    ContainerDefault{"mp4", "libx264", AV_PIX_FMT_YUV420P, 18.0},
    ContainerDefault{"mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE, std::nullopt},
    ContainerDefault{"matroska", "ffv1", AV_PIX_FMT_BGRA, std::nullopt},
    ContainerDefault{"webm", "libvpx-vp9", AV_PIX_FMT_YUVA420P, 24.0},
    ContainerDefault{"nut", "rawvideo", AV_PIX_FMT_ARGB, std::nullopt},
    // The loops people post. GIF's 256 colours are chosen from all the
    // frames (the sink maps them); WebP is written lossless, APNG is PNG.
    ContainerDefault{"gif", "gif", AV_PIX_FMT_PAL8, std::nullopt},
    ContainerDefault{"webp", "libwebp_anim", AV_PIX_FMT_BGRA, std::nullopt},
    ContainerDefault{"apng", "apng", AV_PIX_FMT_RGBA, std::nullopt},
};

// Muxers that hold one codec and cannot say so (avformat_query_codec has no
// answer for them): a codec of another kind would fail only at the header.
constexpr std::array OneCodecContainers = {"gif", "webp", "apng"};

// Encoders worth naming when a container refuses a codec.
constexpr std::array KnownEncoders = {"libx264", "libx265", "prores_ks", "ffv1",      "libvpx-vp9",
                                      "libvpx",  "dnxhd",   "png",       "qtrle",     "rawvideo",
                                      "mpeg4",   "utvideo", "huffyuv",   "libaom-av1"};

struct CrfRange {
    std::string_view encoder;
    double min, max;
};
// The encoders' options declare no useful bounds for these.
constexpr std::array CrfRanges = {
    CrfRange{"libx264", 0, 51},    CrfRange{"libx264rgb", 0, 51}, CrfRange{"libx265", 0, 51},
    CrfRange{"libvpx-vp9", 0, 63}, CrfRange{"libvpx", 4, 63},     CrfRange{"libaom-av1", 0, 63},
};

const ContainerDefault* defaultsFor(const AVOutputFormat* container) {
    for (const auto& d : ContainerDefaults) {
        if (d.muxer == container->name) return &d;
    }
    return nullptr;
}

// As ffmpeg finds -c:v NAME: an encoder of that name, or the default
// encoder of the codec of that name ("h264" is libx264).
const AVCodec* findEncoder(const std::string& name) {
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str())) return codec;
    if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str())) {
        return avcodec_find_encoder(descriptor->id);
    }
    return nullptr;
}

bool isFullRangeAlias(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

bool hasAlpha(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

bool takes(const AVCodec* codec, AVPixelFormat format) {
    if (!codec->pix_fmts) return true;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format) return true;
    }
    return false;
}

// The encoder's best format for 8-bit ARGB frames: H.264 and HEVC players
// expect 4:2:0 (from the encoders that write it: libx264rgb writes RGB);
// others keep alpha where they can.
AVPixelFormat pixelFormatFor(const AVCodec* codec) {
    if ((codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC) &&
        takes(codec, AV_PIX_FMT_YUV420P)) {
        return AV_PIX_FMT_YUV420P;
    }
    if (!codec->pix_fmts) return AV_PIX_FMT_ARGB;  // rawvideo takes anything
    std::vector<AVPixelFormat> usable;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (!isFullRangeAlias(*f)) usable.push_back(*f);
    }
    usable.push_back(AV_PIX_FMT_NONE);
    const AVPixelFormat best =
        avcodec_find_best_pix_fmt_of_list(usable.data(), AV_PIX_FMT_ARGB, 1, nullptr);
    return best == AV_PIX_FMT_NONE ? codec->pix_fmts[0] : best;
}

// DNxHR, which editors exchange, in every profile; DNxHD proper takes only
// a few broadcast sizes and rates.
struct DnxhrProfile {
    std::string_view name;
    AVPixelFormat pixelFormat;
};
constexpr std::array DnxhrProfiles = {
    DnxhrProfile{"dnxhr_lb", AV_PIX_FMT_YUV422P}, DnxhrProfile{"dnxhr_sq", AV_PIX_FMT_YUV422P},
    DnxhrProfile{"dnxhr_hq", AV_PIX_FMT_YUV422P}, DnxhrProfile{"dnxhr_hqx", AV_PIX_FMT_YUV422P10},
    DnxhrProfile{"dnxhr_444", AV_PIX_FMT_YUV444P10}};
constexpr std::string_view DefaultDnxhrProfile = "dnxhr_hq";

void chooseProfile(const EncoderRequest& request, EncoderChoice& choice) {
    if (std::string_view(choice.codec->name) != "dnxhd") {
        if (!request.profile.empty()) {
            throw UsageError("--profile: " + std::string(choice.codec->name) +
                             " takes no profile here (it is for dnxhd: dnxhr_lb, dnxhr_sq, "
                             "dnxhr_hq, dnxhr_hqx or dnxhr_444)");
        }
        return;
    }
    const std::string_view wanted = request.profile.empty() ? DefaultDnxhrProfile : request.profile;
    for (const DnxhrProfile& profile : DnxhrProfiles) {
        if (profile.name == wanted) {
            choice.profile = profile.name;
            choice.pixelFormat = profile.pixelFormat;
            return;
        }
    }
    throw UsageError("--profile: \"" + request.profile +
                     "\" is not a DNxHR profile: dnxhr_lb, dnxhr_sq, dnxhr_hq (the default), "
                     "dnxhr_hqx or dnxhr_444");
}

std::string containerName(const EncoderRequest& request, const AVOutputFormat* container) {
    if (!request.format.empty() || request.output == "-") return container->name;
    std::string extension = request.output.substr(request.output.find_last_of('.') + 1);
    return "." + extension;
}

bool holdsOneCodec(const AVOutputFormat* container) {
    return std::find_if(OneCodecContainers.begin(), OneCodecContainers.end(),
                        [&](std::string_view name) { return name == container->name; }) !=
           OneCodecContainers.end();
}

std::string encodersThatFit(const AVOutputFormat* container) {
    if (holdsOneCodec(container)) {
        std::string list;
        for (void* at = nullptr; const AVCodec* codec = av_codec_iterate(&at);) {
            if (codec->id != container->video_codec || !av_codec_is_encoder(codec)) continue;
            list += list.empty() ? "" : ", ";
            list += codec->name;
        }
        return list;
    }
    std::string list;
    for (const char* name : KnownEncoders) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec || avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) != 1) {
            continue;
        }
        list += list.empty() ? "" : ", ";
        list += name;
    }
    return list.empty() ? std::string("none known") : list;
}

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

EncoderChoice chooseEncoder(const EncoderRequest& request) {
    EncoderChoice choice;
    if (!request.format.empty()) {
        choice.container = av_guess_format(request.format.c_str(), nullptr, nullptr);
        if (!choice.container) {
            throw UsageError("--format: FFmpeg has no muxer \"" + request.format + "\"");
        }
    } else if (request.output == "-") {
        choice.container = av_guess_format("nut", nullptr, nullptr);
    } else {
        choice.container = av_guess_format(nullptr, request.output.c_str(), nullptr);
        if (!choice.container) {
            throw UsageError("output \"" + request.output +
                             "\": no movie format for this extension; --format names one");
        }
    }
    // A muxer that opens files of its own (HLS, DASH, segments) or none
    // would write past the temporary file that is renamed into place.
    if (choice.container->flags & AVFMT_NOFILE) {
        throw UsageError(std::string(request.format.empty() ? "output" : "--format") + ": " +
                         containerName(request, choice.container) + " (" + choice.container->name +
                         ") writes files of its own or none; quiltra writes a movie as one file");
    }
    // Its header has no field for the BT.709 colours written: every reader
    // would take them for BT.601.
    if (std::string_view(choice.container->name) == "yuv4mpegpipe") {
        throw UsageError(std::string(request.format.empty() ? "output" : "--format") + ": " +
                         containerName(request, choice.container) +
                         " (YUV4MPEG) cannot say the colours quiltra writes; nut or .mkv keep "
                         "them exactly");
    }
    // Its header counts the frames, which is written when the last is in.
    if (request.output == "-" && std::string_view(choice.container->name) == "apng") {
        throw UsageError(
            "--format: apng counts its frames in its header, which a pipe cannot go back to; "
            "name a file, or use gif or webp");
    }
    const ContainerDefault* defaults = defaultsFor(choice.container);

    if (!request.codec.empty()) {
        choice.codec = findEncoder(request.codec);
        if (!choice.codec) {
            throw UsageError("--codec: FFmpeg has no video encoder \"" + request.codec + "\"");
        }
        if (choice.codec->type != AVMEDIA_TYPE_VIDEO) {
            throw UsageError("--codec: \"" + request.codec + "\" is not a video encoder");
        }
        const bool fits = holdsOneCodec(choice.container)
                              ? choice.codec->id == choice.container->video_codec
                              : avformat_query_codec(choice.container, choice.codec->id,
                                                     FF_COMPLIANCE_NORMAL) != 0;
        if (!fits) {
            throw UsageError("--codec: " + containerName(request, choice.container) +
                             " cannot hold " + choice.codec->name +
                             "; it can hold: " + encodersThatFit(choice.container));
        }
        choice.pixelFormat = pixelFormatFor(choice.codec);
    } else if (defaults) {
        choice.codec = avcodec_find_encoder_by_name(std::string(defaults->encoder).c_str());
        if (!choice.codec) {
            throw UsageError("output \"" + request.output + "\": this FFmpeg has no " +
                             std::string(defaults->encoder) + " encoder; --codec names another");
        }
        choice.pixelFormat = defaults->pixelFormat;
        choice.crf = defaults->crf;
    } else {
        choice.codec = avcodec_find_encoder(choice.container->video_codec);
        if (!choice.codec) {
            throw UsageError("output \"" + request.output +
                             "\": " + containerName(request, choice.container) +
                             " has no default video encoder here; --codec names one");
        }
        choice.pixelFormat = pixelFormatFor(choice.codec);
    }
    chooseProfile(request, choice);
    if (choice.codec->id == AV_CODEC_ID_GIF) {
        // A fixed palette would band every gradient: one is made from the frames.
        choice.pixelFormat = AV_PIX_FMT_PAL8;
        choice.palette = true;
    }
    choice.alpha = hasAlpha(choice.pixelFormat);
    choice.jpegYuv = choice.codec->id == AV_CODEC_ID_MJPEG &&
                     !(av_pix_fmt_desc_get(choice.pixelFormat)->flags & AV_PIX_FMT_FLAG_RGB);

    if (request.crf) {
        const std::string_view name = choice.codec->name;
        std::optional<CrfRange> range;
        for (const auto& r : CrfRanges) {
            if (r.encoder == name) range = r;
        }
        if (!range) {
            throw UsageError("--crf: " + std::string(name) +
                             " takes no CRF (it is for libx264, libx265 and libvpx-vp9)");
        }
        if (!(*request.crf >= range->min && *request.crf <= range->max)) {
            throw UsageError("--crf: " + number(*request.crf) + " is outside " +
                             number(range->min) + " to " + number(range->max) + " for " +
                             std::string(name));
        }
        choice.crf = request.crf;
    } else if (!defaults || !request.codec.empty()) {
        // A codec chosen by name gets its own default, if it has a CRF at all.
        const std::string_view name = choice.codec->name;
        if (name == "libx264" || name == "libx265") choice.crf = 18.0;
        if (name == "libvpx-vp9") choice.crf = 24.0;
    }
    return choice;
}

}  // namespace pipeline::media
