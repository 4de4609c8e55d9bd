// Colours as the command line writes them, e.g. for --background.
#pragma once

#include <cstdint>
#include <string_view>

namespace pipeline::media {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

// "black", "white", "grey", "#RRGGBB", "#RGB" or "R,G,B" (each 0 to 255).
// Throws UsageError quoting the text.
Colour parseColour(std::string_view text);

}  // namespace pipeline::media
