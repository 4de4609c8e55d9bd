/*
 * Turns library errors into one-line RunErrors, sizes the bands for row transfers and sets
 * OpenImageIO's threading once per process.
 */
#include "image_library.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <mutex>

#include "pipeline/errors.h"

namespace pipeline::image_library {

namespace fs = std::filesystem;

std::string oneLine(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        // With no newline left, min turns npos into the text's end.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) return text.substr(start, end - start);
        start = end + 1;
    }
    return "unknown error";
}

[[noreturn]] void fail(const fs::path& file, const std::string& why) {
    throw RunError(file.string() + ": " + oneLine(why));
}

int bandRows(int width, int channels, std::size_t sampleBytes) {
    // Channels and sampleBytes must be nonzero; 1920 pixels of 4 two-byte samples make 15360
    // bytes, so 68 rows.
    const std::size_t row = static_cast<std::size_t>(std::max(width, 1)) * channels * sampleBytes;
    return static_cast<int>(std::clamp<std::size_t>(BandBytes / row, 1, 1 << 16));
}

void configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { OIIO::attribute("threads", 1); });
}

}  // namespace pipeline::image_library
