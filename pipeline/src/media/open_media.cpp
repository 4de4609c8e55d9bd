#include "pipeline/media/open_media.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "pipeline/errors.h"
#include "pipeline/media/image_sequence.h"
#include "pipeline/media/movie_sink.h"
#include "pipeline/media/movie_source.h"
#include "pipeline/settings/frame_pattern.h"

namespace pipeline::media {
namespace {

constexpr std::array MovieExtensions = {".mp4",  ".m4v", ".mov", ".qt",  ".mkv", ".webm", ".avi",
                                        ".mxf",  ".nut", ".y4m", ".ts",  ".mts", ".m2ts", ".mpg",
                                        ".mpeg", ".flv", ".ogv", ".3gp", ".wmv", ".dv"};

}  // namespace

bool isMovieName(const std::string& file) {
    if (file == "-") return true;
    std::string extension = std::filesystem::path(file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(MovieExtensions.begin(), MovieExtensions.end(), extension) !=
           MovieExtensions.end();
}

bool isMovieInput(const std::string& file) {
    if (isMovieName(file)) return true;
    std::error_code error;
    if (FramePattern(file).hasFrameField() || !std::filesystem::is_regular_file(file, error)) {
        return false;
    }
    // By its first bytes and its name, as readImage picks its reader: asking
    // OpenImageIO to find one would let every reader probe the file.
    const std::string format = imageFormatOf(file);
    return format.empty() || format == "FFmpeg movie";
}

std::unique_ptr<FrameSource> openSource(const SourceRequest& request, Warn warn) {
    if (isMovieInput(request.input)) {
        return openMovieSource({request.input, request.inputFormat, request.maxPixels},
                               std::move(warn));
    }
    if (!request.inputFormat.empty()) {
        throw UsageError("--input-format: \"" + request.input +
                         "\" is read as an image, not a movie stream");
    }
    return openImageSource(request.input, request.maxPixels, std::move(warn));
}

bool isMovieOutput(const SinkRequest& request) {
    return !request.format.empty() || isMovieName(request.output);
}

void checkSink(const SinkRequest& request) {
    if (isMovieOutput(request)) {
        if (FramePattern(request.output).hasFrameField()) {
            throw UsageError("output \"" + request.output +
                             "\" is a movie, which holds every frame: it takes no frame number");
        }
        chooseEncoder({request.output, request.format, request.codec, request.crf});
        return;
    }
    if (!request.codec.empty() || request.crf) {
        throw UsageError(std::string(request.codec.empty() ? "--crf" : "--codec") +
                         " is for movie outputs; \"" + request.output + "\" is an image");
    }
}

std::unique_ptr<FrameSink> openSink(const SinkRequest& request, Warn warn) {
    if (!isMovieOutput(request)) return openImageSink(request.output, request.compression);
    return openMovieSink({{request.output, request.format, request.codec, request.crf},
                          request.background,
                          request.fps,
                          request.copy},
                         std::move(warn));
}

void checkOutputTakes(const std::string& output, std::int64_t frameCount) {
    if (frameCount > 1 && !isMovieName(output) && !FramePattern(output).hasFrameField()) {
        throw UsageError("output \"" + output + "\" names one file but " +
                         std::to_string(frameCount) +
                         " frames are to be rendered: put %04d or #### in it");
    }
}

}  // namespace pipeline::media
