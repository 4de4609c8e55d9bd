/*
 * Parses a file name once into the text before the frame number, its width and the text after it,
 * then builds the name for any frame from these parts. The whole name is checked while parsing, so
 * a pattern that was constructed has at most one field.
 */
#include "frame_pattern.h"

#include <cctype>

#include "errors.h"

namespace cli {

FramePattern::FramePattern(std::string_view text) : text_(text) {
    std::string literal;
    auto fail = [&](const std::string& why) {
        throw UsageError("file name \"" + text_ + "\" " + why);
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
            if (j >= text.size() || text[j] != 'd') {
                fail("has a '%' that is neither %d, %0Nd nor %%");
            }
            auto digits = text.substr(i + 1, j - i - 1);
            // Past its zero padding flag, a width has two digits at most;
            // checked first, so reading it cannot overflow.
            const auto padding = digits.find_first_not_of('0');
            // "%04d" leaves "4", a width of 4. "%d" and "%00d" leave nothing and get width 0,
            // which means no padding.
            digits.remove_prefix(padding == std::string_view::npos ? digits.size() : padding);
            if (digits.size() > 2) fail("asks for more than 18 digits");
            width = digits.empty() ? 0 : std::stoi(std::string(digits));
            if (width > 18) fail("asks for more than 18 digits");
            length = j + 1 - i;
        } else if (c == '#') {
            std::size_t j = i;
            while (j < text.size() && text[j] == '#') ++j;
            width = static_cast<int>(j - i);
            if (width > 18) fail("asks for more than 18 digits");
            length = j - i;
        } else {
            literal += c;
            ++i;
            continue;
        }
        if (width_ >= 0) fail("has more than one frame number field");
        width_ = width;
        prefix_ = literal;
        literal.clear();
        i += length;
    }
    // The text after the field is the suffix; with no field, all of it is the prefix and width_
    // stays -1.
    if (width_ >= 0) {
        suffix_ = literal;
    } else {
        prefix_ = literal;
    }
}

std::string FramePattern::expand(std::int64_t frame) const {
    // "%%" was already reduced while parsing: "100%%.png" gives "100%.png".
    if (width_ < 0) return prefix_;
    std::string digits = std::to_string(frame < 0 ? -frame : frame);
    // The width is a minimum that doesn't count the sign: at width 4, -5 gives "-0005", and 123456
    // keeps all its digits.
    if (static_cast<int>(digits.size()) < width_) {
        digits.insert(0, static_cast<std::size_t>(width_) - digits.size(), '0');
    }
    if (frame < 0) digits.insert(0, 1, '-');
    return prefix_ + digits + suffix_;
}

}  // namespace cli
