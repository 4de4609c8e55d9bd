// File names with a frame number in them: "shot_%04d.png", "shot_####.png".
//
// A pattern holds at most one frame field: printf-style "%d" / "%0Nd"
// (N digits, zero-padded), or a run of N '#' (N digits). "%%" is a literal
// percent sign. A name without a field is a single file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

class FramePattern {
public:
    // Throws UsageError for a name with two frame fields or a malformed '%'.
    explicit FramePattern(std::string_view text);

    bool hasFrameField() const { return width_ >= 0; }
    const std::string& text() const { return text_; }

    // The file name for a frame (the text itself when there is no field).
    // Negative frames are written with a leading '-' before the padding.
    std::string expand(std::int64_t frame) const;

private:
    std::string text_;
    std::string prefix_;
    std::string suffix_;
    int width_ = -1;  // digits of padding; 0 for "%d"; -1: no field
};

}  // namespace cli
