// `quiltra probe FILE`: what a movie, an image or a sequence holds, as the
// renderer sees it: size, frames, rate, codec, colour, alpha, other streams.
#pragma once

#include <pipeline/settings/media_names.h>

namespace cli {

struct ProbeArgs {
    pipeline::InputSpec input;
};

// Prints labelled lines on standard output; returns the exit code.
int printProbe(const ProbeArgs& args);

}  // namespace cli
