// Why the module refused a frame's output size, in the renderer's words:
// which of --output-width and --output-height reaches too far, how large the
// output would have been, and the largest value that fits.
#pragma once

#include <refhost/host.h>

#include <string>

namespace pipeline {

// For a request whose frame set-up the module refuses: one line such as
// "--output-width 30000 % makes the output 96000 pixels wide from the
// 320-pixel layer; at most 9375 % fits". The largest values are found by
// asking the module's frame set-up itself, so they hold whatever its limit.
// Empty when the output size is not what the module refuses.
std::string explainOutputRefusal(const refhost::Host& host, const refhost::RenderRequest& request);

}  // namespace pipeline
