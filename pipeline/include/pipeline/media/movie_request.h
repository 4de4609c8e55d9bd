// What a movie input and a movie output are asked to be: the requests the
// pipeline hands the movie back-end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/files/temporary_files.h"
#include "pipeline/media/colour_text.h"
#include "pipeline/media/frame_io.h"

namespace pipeline::media {

struct MovieInput {
    std::string file;    // "-" reads standard input
    std::string format;  // a demuxer name, for a stream that cannot be probed; empty: probe
    std::uint64_t maxPixels = 0;
    // The rate the frames are numbered at when the stream's own varies
    // (--fps); none: its average.
    std::optional<FrameRate> rate;
    bool autorotate = true;    // frames turned as the display matrix says, else tagged
    bool deinterlace = false;  // woven fields made frames (bwdif), else read as they are
};

struct EncoderRequest {
    std::string output;  // the file name, or "-" for standard output
    std::string format;  // a muxer name; empty: by the extension (NUT for "-")
    std::string codec;   // an encoder or codec name; empty: the container's default
    std::optional<double> crf;
    std::string profile = {};  // the encoder's profile (DNxHR's); empty: its default
};

struct MovieOutput {
    EncoderRequest encoder;
    Colour background;
    FrameRate fps;
    std::optional<StreamCopyRequest> copy;  // audio and subtitles from the input
    PictureTags tags;                       // the input movie's, kept
    // Where the movie's temporary file is listed, so that an interrupt
    // removes it: the pipeline's own list, handed over from its side.
    TemporaryFileList* temporaries = nullptr;
    // Whether the user asked to stop (the pipeline's interrupt flag, which a
    // back-end cannot see): a movie finished after that is not kept, as the
    // renderer reports none written. Null: never.
    bool (*stopRequested)() = nullptr;
};

}  // namespace pipeline::media
