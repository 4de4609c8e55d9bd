// `quiltra probe FILE`: what a movie, an image or a sequence holds, as the
// renderer sees it: size, frames, rate, codec, colour, alpha, other streams.
#pragma once

#include <string>

namespace cli {

struct ProbeArgs {
    std::string file;    // may hold a frame field; "-" reads standard input
    std::string format;  // a demuxer name for a stream that cannot be probed
};

// Prints labelled lines on standard output; returns the exit code.
int printProbe(const ProbeArgs& args);

}  // namespace cli
