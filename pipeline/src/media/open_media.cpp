#include "pipeline/media/open_media.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "pipeline/backends/movie_backend.h"
#include "pipeline/errors.h"
#include "pipeline/files/animated_image.h"
#include "pipeline/files/image_read.h"
#include "pipeline/files/temporary_files.h"
#include "pipeline/interrupt.h"
#include "pipeline/media/image_sequence.h"
#include "pipeline/settings/frame_pattern.h"

namespace pipeline::media {
namespace {

constexpr std::array MovieExtensions = {".mp4",  ".m4v", ".mov", ".qt",  ".mkv", ".webm", ".avi",
                                        ".mxf",  ".nut", ".y4m", ".ts",  ".mts", ".m2ts", ".mpg",
                                        ".mpeg", ".flv", ".ogv", ".3gp", ".wmv", ".dv"};

// Image formats that also hold animations: an output of this name without a
// frame field is one looping file of all the frames, written by FFmpeg (an
// input stays an image: its first frame).
constexpr std::array AnimationExtensions = {".gif", ".webp", ".apng"};

std::string lowerExtension(const std::string& file) {
    std::string extension = std::filesystem::path(file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool isMovieName(const std::string& file) {
    if (file == "-") return true;
    const std::string extension = lowerExtension(file);
    return std::find(MovieExtensions.begin(), MovieExtensions.end(), extension) !=
           MovieExtensions.end();
}

bool isAnimationName(const std::string& file) {
    const std::string extension = lowerExtension(file);
    return std::find(AnimationExtensions.begin(), AnimationExtensions.end(), extension) !=
           AnimationExtensions.end();
}

// One file that is no image: by its first bytes and its name, as readImage
// picks its reader (asking OpenImageIO to find one would let every reader
// probe the file); or an animated GIF, whose frames are FFmpeg's.
bool holdsAMovie(const std::string& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    const std::string format = imageFormatOf(file);
    // An APNG stays an image, its first frame: read as a movie, 12 frames
    // of ours at 24 fps came back as 13, the second one twice.
    if (format == "gif" && holdsSeveralFrames(file)) return true;
    return format.empty() || format == "FFmpeg movie";
}

}  // namespace

InputSpec describeInput(const std::string& name, const std::string& format) {
    // A movie's name holds no frame field: it is taken as it is.
    if (name == "-") return {InputKind::Pipe, FramePattern::literal(name), format};
    if (isMovieName(name)) return {InputKind::Movie, FramePattern::literal(name), format};
    InputSpec input{.name = FramePattern(name), .format = format};
    if (input.name.hasFrameField()) {
        input.kind = InputKind::Sequence;
    } else {
        input.kind = holdsAMovie(name) ? InputKind::Movie : InputKind::Still;
    }
    return input;
}

OutputSpec describeOutput(OutputSpec output) {
    const std::string& name = output.name.text();
    if (name == "-") {
        output.kind = OutputKind::Pipe;
    } else if (!output.format.empty() || isMovieName(name) ||
               (isAnimationName(name) && !output.name.hasFrameField())) {
        output.kind = OutputKind::Movie;
    } else {
        output.kind = output.name.hasFrameField() ? OutputKind::Sequence : OutputKind::Image;
    }
    return output;
}

void checkOutput(const OutputSpec& output) {
    const std::string& name = output.name.text();
    // The stream is bytes for a program: on a terminal it would be noise.
    if (output.kind == OutputKind::Pipe && ::isatty(STDOUT_FILENO) == 1) {
        throw UsageError(
            "output \"-\" is standard output, which is a terminal here: pipe it into a "
            "program (| ffplay -) or name a file");
    }
    if (output.isMovie()) {
        if (output.name.hasFrameField()) {
            throw UsageError("output \"" + name +
                             "\" is a movie, which holds every frame: it takes no frame number");
        }
        backends::backend<backends::MovieBackend>().checkEncoder(
            {name, output.format, output.codec, output.crf, output.profile});
    } else if (!output.codec.empty() || output.crf || !output.profile.empty()) {
        throw UsageError(std::string(!output.codec.empty() ? "--codec"
                                     : output.crf          ? "--crf"
                                                           : "--profile") +
                         " is for movie outputs; \"" + name + "\" is an image");
    }
}

std::unique_ptr<FrameSource> openSource(const SourceRequest& request, Warn warn) {
    const InputSpec& input = request.input;
    if (input.isMovie()) {
        return backends::backend<backends::MovieBackend>().openSource(
            {input.name.text(), input.format, request.maxPixels, request.rate, request.autorotate,
             request.deinterlace},
            std::move(warn));
    }
    if (!input.format.empty()) {
        throw UsageError("--input-format: \"" + input.name.text() +
                         "\" is read as an image, not a movie stream");
    }
    return openImageSource(input, request.maxPixels, std::move(warn));
}

std::unique_ptr<FrameSink> openSink(const SinkRequest& request, Warn warn) {
    const OutputSpec& output = request.output;
    if (!output.isMovie()) return openImageSink(output);
    return backends::backend<backends::MovieBackend>().openSink(
        {{output.name.text(), output.format, output.codec, output.crf, output.profile},
         output.background,
         request.fps,
         request.copy,
         request.tags,
         &temporaryFiles(),
         &interruptRequested},
        std::move(warn));
}

void checkOutputTakes(const OutputSpec& output, std::int64_t frameCount) {
    if (frameCount > 1 && output.kind == OutputKind::Image) {
        throw UsageError("output \"" + output.name.text() + "\" names one file but " +
                         std::to_string(frameCount) +
                         " frames are to be rendered: put %04d or #### in it");
    }
}

}  // namespace pipeline::media
