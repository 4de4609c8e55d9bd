/*
 * Reads a comma-separated list of format:value parts into compression settings, starting from the
 * defaults. A format left out keeps its default, one named twice takes the last value, and the
 * first part that fits no format throws.
 */
#include "pipeline/files/compression.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "pipeline/errors.h"

namespace pipeline {
namespace {

template <std::size_t N>
bool oneOf(const std::string& value, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

}  // namespace

Compression parseCompression(const std::string& text) {
    constexpr std::array<std::string_view, 3> TiffNames{"none", "lzw", "zip"};
    constexpr std::array<std::string_view, 4> ExrNames{"none", "zip", "piz", "dwaa"};
    Compression c;
    std::size_t start = 0;
    // In "png:6,tiff:lzw" the parts end at 5 and 14, and start then becomes 15, past the size of
    // 14. With <= an empty text or a trailing comma still yields an empty part, which is refused.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, end - start);
        const std::size_t colon = part.find(':');
        const std::string format = part.substr(0, colon);
        // A part without a colon gets an empty value, which no format accepts.
        const std::string value = colon == std::string::npos ? "" : part.substr(colon + 1);
        if (format == "png" && value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
            c.pngLevel = value[0] - '0';
        } else if (format == "tiff" && oneOf(value, TiffNames)) {
            c.tiff = value;
        } else if (format == "exr" && oneOf(value, ExrNames)) {
            c.exr = value;
        } else {
            throw UsageError("\"" + part +
                             "\" is not a compression: expected png:0 to png:9, "
                             "tiff:none|lzw|zip or exr:none|zip|piz|dwaa");
        }
        start = end + 1;
    }
    return c;
}

}  // namespace pipeline
