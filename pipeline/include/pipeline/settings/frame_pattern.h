// File names with a frame number in them: "shot_%04d.png", "shot_####.png".
//
// A pattern holds at most one frame field: printf-style "%d" / "%0Nd"
// (N digits, zero-padded), or a run of N '#' (N digits). "%%" is a literal
// percent sign. A name without a field is a single file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pipeline {

// The file system reads a name only up to a NUL, so a name holding one
// would open another file than the one every check looked at: throws
// UsageError naming it.
void refuseNul(std::string_view name);

class FramePattern {
  public:
    // Throws UsageError for a name with two frame fields, a malformed '%'
    // or a NUL (as literal() does).
    explicit FramePattern(std::string_view text);
    // One file of exactly this name: a movie's, where '%' and '#' are
    // nothing but characters.
    static FramePattern literal(std::string_view text);

    bool hasFrameField() const { return width_ >= 0; }
    const std::string& text() const { return text_; }
    // The name before its frame field, "%%" read as '%' (all of it without a field).
    const std::string& prefix() const { return prefix_; }

    // The file name for a frame (the text itself when there is no field).
    // Negative frames are written with a leading '-' before the padding.
    std::string expand(std::int64_t frame) const;

    // The frame whose file name is `name`, if any; none for a name without a field.
    std::optional<std::int64_t> frameOf(std::string_view name) const;

    // The folder every frame's file lies in: the name up to the last '/'
    // before the field ("" when there is none). A folder whose name holds
    // the field ("shot_%04d/a.png") is part of each frame's name instead.
    std::string folder() const;
    // True when the field lies in a folder's name: the frames' files are
    // then in folders of their own.
    bool fieldInFolderName() const { return width_ >= 0 && suffix_.find('/') != std::string::npos; }
    // The same names in another folder, e.g. the folder resolved once
    // (text() stays as given, for messages).
    FramePattern inFolder(const std::string& folder) const;

  private:
    FramePattern() = default;
    friend std::optional<std::int64_t> frameOverwritingAnInput(const FramePattern&,
                                                               const FramePattern&, std::int64_t,
                                                               std::int64_t);

    std::string text_;
    std::string prefix_;
    std::string suffix_;
    int width_ = -1;  // digits of padding; 0 for "%d"; -1: no field
};

// A frame in [first, last] whose name in `writes` is also a name of `reads`
// for some frame in that range, or none. Names are compared as text, so both
// should hold resolved folders. Names that split the same text differently
// around their fields ("f_1%03d", "f_%04d") are not matched.
std::optional<std::int64_t> frameOverwritingAnInput(const FramePattern& reads,
                                                    const FramePattern& writes, std::int64_t first,
                                                    std::int64_t last);

}  // namespace pipeline
