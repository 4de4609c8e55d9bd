// Image files that hold an animation: a GIF of several images, a PNG with an
// animation control chunk for several frames (APNG). An animated GIF is read
// as a movie, by FFmpeg, so that each of its frames is a frame; a still one
// stays an image. (An animated WebP is left to the image reader: FFmpeg
// cannot decode it.)
#pragma once

#include <filesystem>

namespace pipeline {

// True for a GIF or APNG file of more than one frame; false for any other
// file, and for one that cannot be read (its reader then says why).
bool holdsSeveralFrames(const std::filesystem::path& file);

}  // namespace pipeline
