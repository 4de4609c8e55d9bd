// Parsing of the scalar values that options and project files share:
// numbers, frame rates, frame ranges and render quality.
//
// Every parser throws UsageError with a message that quotes the text at
// fault; callers prefix the option or the project field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline {

// The text with its control characters written as escapes ("\n",
// "\x1b"; the C1 controls too, as UTF-8 or single bytes), so that a
// message quoting it stays one line and sends the terminal no command.
std::string printable(std::string_view text);

// The text in double quotes, as messages show a value the user gave;
// printable() inside.
std::string quoted(std::string_view text);

// A finite decimal number ("12", "-3.5", "1e3"); no trailing characters.
double parseNumber(std::string_view text);

// A whole number; rejects fractions and trailing characters.
std::int64_t parseInteger(std::string_view text);

struct FrameRate {
    std::int64_t num = 24;
    std::int64_t den = 1;
};

// "24", "30000/1001" or a decimal such as "25" or "29.97". Decimals that are
// the usual broadcast rates (23.976, 29.97, 59.94, ...) become n*1000/1001,
// which is what they abbreviate; any other decimal is taken exactly, and so
// lies from 0.000001 to 2147483647 with at most 6 places (slower or finer
// rates are written as fractions). Numerator and denominator are reduced and
// fit in 31 bits.
FrameRate parseFrameRate(std::string_view text);

std::string formatFrameRate(FrameRate rate);

// The last frame the host's 32-bit times hold at the rate: frame n is sent
// as the time n * den on the scale num.
std::int64_t lastFrameAt(FrameRate rate);

// Frames to render, in increasing order: first to last, or the frames of
// spans when there are steps or gaps ("1-10x2", "1,5,7").
struct FrameRange {
    struct Span {
        std::int64_t first = 0;
        std::int64_t last = 0;  // first plus a whole number of steps
        std::int64_t step = 1;
    };
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<Span> spans = {};  // empty: every frame from first to last

    std::int64_t count() const;
    // The frame at a position from 0 on.
    std::int64_t at(std::int64_t position) const;
    // Every frame from first to last, none left out.
    bool consecutive() const { return spans.empty(); }
};

// "A-B" (A <= B), "A-BxN" (every Nth frame from A), a single frame "A", or
// a list of these separated by commas, each after the one before ("1,5,7",
// "1-10,20-30x2"); frames are whole numbers >= 0.
FrameRange parseFrameRange(std::string_view text);

// The text parseFrameRange reads back as the same frames.
std::string formatFrameRange(const FrameRange& range);

enum class Quality { Draft, High };

// "draft" or "high".
Quality parseQuality(std::string_view text);

}  // namespace pipeline
