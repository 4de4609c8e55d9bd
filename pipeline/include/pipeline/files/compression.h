// How output files are compressed, per format: --compression png:1,exr:piz.
#pragma once

#include <string>

namespace pipeline {

// One setting per format, as OpenImageIO names it. The defaults favour
// speed while still compressing as users expect of each format: PNG at
// zlib level 1 (about 4 times faster than level 6, a fifth larger), TIFF
// LZW, EXR PIZ.
struct Compression {
    int pngLevel = 1;          // 0 to 9
    std::string tiff = "lzw";  // none, lzw, zip
    std::string exr = "piz";   // none, zip, piz, dwaa

    friend bool operator==(const Compression&, const Compression&) = default;
};

// Reads "FORMAT:SETTING[,FORMAT:SETTING...]" over the defaults: png:0 to
// png:9, tiff:none|lzw|zip, exr:none|zip|piz|dwaa. Throws UsageError
// naming the part at fault.
Compression parseCompression(const std::string& text);

// The value of OpenImageIO's "compression" attribute for a format (its
// format name: tiff, openexr), or empty to leave the writer's own. PNG's
// level is an attribute of its own.
inline std::string compressionAttribute(const Compression& compression, const std::string& format) {
    if (format == "tiff") return compression.tiff;
    if (format == "openexr") return compression.exr;
    return "";
}

}  // namespace pipeline
