/*
 * Splits a numbered file name such as "a_%04d.png" or "a_####.png" into the text before the frame
 * number, the number's width and the text after it. These parts serve both directions: expand
 * writes the name for a frame, and frameOf reads a frame back by undoing that and expanding again
 * to compare. A negative width marks a name without a number field. frameOverwritingAnInput uses
 * both directions to look for a frame whose output name is also an input name.
 */
#include "pipeline/settings/frame_pattern.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "pipeline/errors.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {

// C file functions end a name at its first NUL, so such a name would reach a different file from
// the one shown to the user.
void refuseNul(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        throw UsageError("file name " + quoted(name) + " holds a NUL character");
    }
}

// Takes the text as it stands: '%' and '#' are ordinary characters here, and "%%" stays two
// characters.
FramePattern FramePattern::literal(std::string_view text) {
    refuseNul(text);
    FramePattern name;
    name.text_ = text;
    name.prefix_ = text;
    return name;
}

// Collects plain characters in literal until a field is met. "a_%04d.png" gives prefix "a_", width
// 4 and suffix ".png".
FramePattern::FramePattern(std::string_view text) : text_(text) {
    refuseNul(text);
    std::string literal;
    auto fail = [&](const std::string& why) {
        throw UsageError("file name " + pipeline::quoted(text_) + " " + why);
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        int width = -1;
        std::size_t length = 0;
        if (c == '%') {
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '%') {
                literal += '%';
                i = j + 1;
                continue;
            }
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            // The bounds test comes first because a name may end right after '%' or its digits.
            if (j >= text.size() || text[j] != 'd') {
                fail("has a '%' that is neither %d, %0Nd nor %%");
            }
            auto digits = text.substr(i + 1, j - i - 1);
            // Past its zero padding flag, a width has two digits at most;
            // checked first, so reading it cannot overflow.
            const auto padding = digits.find_first_not_of('0');
            // "%04d" leaves "4" here. "%d" and "%00d" leave nothing, which becomes width 0,
            // meaning no padding.
            digits.remove_prefix(padding == std::string_view::npos ? digits.size() : padding);
            if (digits.size() > 2) fail("asks for more than 18 digits");
            width = digits.empty() ? 0 : std::stoi(std::string(digits));
            if (width > 18) fail("asks for more than 18 digits");
            length = j + 1 - i;
        } else if (c == '#') {
            std::size_t j = i;
            while (j < text.size() && text[j] == '#') ++j;
            // Each '#' stands for one digit, so "####" pads like "%04d".
            width = static_cast<int>(j - i);
            if (width > 18) fail("asks for more than 18 digits");
            length = j - i;
        } else {
            literal += c;
            ++i;
            continue;
        }
        // Must run before width_ is set, since a width already stored is the sign of an earlier
        // field.
        if (width_ >= 0) fail("has more than one frame number field");
        width_ = width;
        // What was collected so far precedes the field; clearing it lets the rest of the loop
        // gather the suffix.
        prefix_ = literal;
        literal.clear();
        i += length;
    }
    if (width_ >= 0) {
        suffix_ = literal;
    } else {
        prefix_ = literal;
    }
}

std::string FramePattern::expand(std::int64_t frame) const {
    if (width_ < 0) return prefix_;
    // The magnitude in unsigned arithmetic: negating the lowest frame overflows.
    const std::uint64_t magnitude =
        frame < 0 ? 0 - static_cast<std::uint64_t>(frame) : static_cast<std::uint64_t>(frame);
    std::string digits = std::to_string(magnitude);
    // The width counts digits without the sign, so frame -5 at width 4 becomes "-0005". A longer
    // number is never cut.
    if (static_cast<int>(digits.size()) < width_) {
        digits.insert(0, static_cast<std::size_t>(width_) - digits.size(), '0');
    }
    if (frame < 0) digits.insert(0, 1, '-');
    return prefix_ + digits + suffix_;
}

std::optional<std::int64_t> FramePattern::frameOf(std::string_view name) const {
    // The size test demands at least one character for the number, and keeps a prefix and suffix
    // from matching the same characters of a short name.
    if (width_ < 0 || name.size() <= prefix_.size() + suffix_.size() ||
        !name.starts_with(prefix_) || !name.ends_with(suffix_)) {
        return std::nullopt;
    }
    const std::string_view digits =
        name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
    std::int64_t frame = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
    // Fails on a number too large for 64 bits and on anything left over after the digits.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Rejects spellings expand never writes: "7" for "%04d", "-0" or "+7".
    if (expand(frame) != name) return std::nullopt;
    return frame;
}

std::string FramePattern::folder() const {
    const auto slash = prefix_.rfind('/');
    return slash == std::string::npos ? std::string() : prefix_.substr(0, slash + 1);
}

// Only the text before the field changes. With an empty local part, as in "%04d.png", joining
// still adds the separator, so the number lands inside the folder.
FramePattern FramePattern::inFolder(const std::string& folder) const {
    FramePattern moved = *this;
    const auto slash = prefix_.rfind('/');
    const std::string local = slash == std::string::npos ? prefix_ : prefix_.substr(slash + 1);
    moved.prefix_ = (std::filesystem::path(folder) / local).string();
    return moved;
}

namespace {

int digitCount(std::int64_t frame) {
    const std::uint64_t magnitude =
        frame < 0 ? 0 - static_cast<std::uint64_t>(frame) : static_cast<std::uint64_t>(frame);
    return static_cast<int>(std::to_string(magnitude).size());
}

}  // namespace

// Expects first <= last. The names are compared as text, so one file spelled in two ways does not
// match.
std::optional<std::int64_t> frameOverwritingAnInput(const FramePattern& reads,
                                                    const FramePattern& writes, std::int64_t first,
                                                    std::int64_t last) {
    auto inRange = [&](std::optional<std::int64_t> frame) {
        return frame && *frame >= first && *frame <= last;
    };
    if (!reads.hasFrameField() && !writes.hasFrameField()) {
        if (reads.expand(first) == writes.expand(first)) return first;
        return std::nullopt;
    }
    // One fixed output clashes if it is any input in the range; it is written from the start, so
    // first is reported.
    if (!writes.hasFrameField()) {
        if (inRange(reads.frameOf(writes.expand(first)))) return first;
        return std::nullopt;
    }
    if (!reads.hasFrameField()) {
        const auto frame = writes.frameOf(reads.expand(first));
        if (inRange(frame)) return frame;
        return std::nullopt;
    }
    if (reads.prefix_ != writes.prefix_ || reads.suffix_ != writes.suffix_) return std::nullopt;
    // Padded digits have the field's width exactly, unpadded ones are at
    // least that wide: two widths name the same file only for the same frame,
    // and then when they pad alike ("%d" and "#") or the number outgrows both.
    const int widthA = std::max(reads.width_, 1), widthB = std::max(writes.width_, 1);
    if (widthA == widthB) return first;
    const int wider = std::max(widthA, widthB);
    if (digitCount(first) >= wider) return first;
    // Below the threshold |frame| is narrower; from first on, the next wide frame is it.
    std::int64_t threshold = 1;
    // Widths 3 and 4 give 1000: from frame 1 to 2000 both patterns write "1000" there, while a
    // range ending at 999 has no clash. Widths stop at 18, so the power fits in 64 bits.
    for (int i = 1; i < wider; ++i) threshold *= 10;
    if (threshold <= last) return threshold;
    return std::nullopt;
}

}  // namespace pipeline
