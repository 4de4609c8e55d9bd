// What a render's INPUT and OUTPUT name, told once when the settings are
// made: the layers below act on the kind and never read the name to tell
// it again (a movie's "-" still opens standard input or output).
#pragma once

#include <optional>
#include <string>

#include "pipeline/files/compression.h"
#include "pipeline/media/colour_text.h"
#include "pipeline/settings/frame_pattern.h"

namespace pipeline {

enum class InputKind {
    Still,     // one image file: the layer of every frame
    Sequence,  // image files, one per frame, named by the frame field
    Movie,     // a movie file
    Pipe,      // a movie stream on standard input ("-")
};

struct InputSpec {
    InputKind kind = InputKind::Still;
    FramePattern name{""};    // as given: "-" for a pipe, a sequence's frame field
    std::string format = {};  // a demuxer name for a stream that cannot be probed
    bool isMovie() const { return kind == InputKind::Movie || kind == InputKind::Pipe; }
};

enum class OutputKind {
    Image,     // one image file, for one frame
    Sequence,  // image files, one per frame, named by the frame field
    Movie,     // a movie file, written whole
    Pipe,      // a movie stream on standard output ("-")
};

struct OutputSpec {
    OutputKind kind = OutputKind::Image;
    FramePattern name{""};  // as given
    // A movie's muxer (empty: by the extension), encoder (empty: the
    // container's default), its profile (DNxHR's) and quality, and the
    // colour under frames whose codec keeps no alpha.
    std::string format = {};
    std::string codec = {};
    std::string profile = {};
    std::optional<double> crf = std::nullopt;
    media::Colour background = {};
    Compression compression = {};  // of image files
    bool isMovie() const { return kind == OutputKind::Movie || kind == OutputKind::Pipe; }
};

}  // namespace pipeline
