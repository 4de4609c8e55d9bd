/*
 * Reads frame rates, frame ranges, plain numbers and a quality setting from text, and writes rates
 * and ranges back in a form the parsers accept. Text that does not fit ends in a UsageError whose
 * message repeats it through quoted(), which shows control characters as escapes. A rate goes
 * through parseInteger for NUM/DEN, or through parseNumber and then exactDecimal for a decimal,
 * and leaves in lowest terms. A range is a list of ascending spans, and an empty list stands for
 * every frame from first to last; counting, lookup and formatting all rely on that.
 */
#include "pipeline/settings/value_text.h"

#include <refhost/timing.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "pipeline/errors.h"

namespace pipeline {
namespace {

// Each part of a rate is sent in a 32-bit field.
constexpr std::int64_t MaxRatePart = refhost::MaxTimeValue;

// A decimal rate has at most this many places, so the slowest is 0.000001.
constexpr int MaxRatePlaces = 6;
// This is 10 to the power of -MaxRatePlaces, so the two change together. The range message in
// parseFrameRate spells the number out as well.
constexpr double MinDecimalRate = 0.000001;

// A positive decimal number that parseNumber accepted, read exactly from its
// digits as num / 10^places: the double would add or drop a last place.
// None when it has more than MaxRatePlaces places or is out of 64 bits.
std::optional<FrameRate> exactDecimal(std::string_view text) {
    // The digits are gathered without their point while exponent records where it was. "1.25e1"
    // gives "125" and -2, the power raises that to -1, and the result is 125/10, which the caller
    // reduces to 25/2.
    std::string digits;
    std::int64_t exponent = 0;
    bool afterPoint = false;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            afterPoint = true;
            continue;
        }
        digits += text[i];
        if (afterPoint) --exponent;
    }
    if (i < text.size()) {
        std::string_view power = text.substr(i + 1);
        // from_chars takes a minus sign but no plus, while parseNumber accepts "1e+2".
        if (!power.empty() && power.front() == '+') power.remove_prefix(1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(power.data(), power.data() + power.size(), value);
        if (error != std::errc() || end != power.data() + power.size()) return std::nullopt;
        exponent += value;
    }
    // Leading zeros would count towards the 18 digits allowed below.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Trailing zeros move into the exponent, so they do not count as decimal places: "24.000" goes
    // from "24000" and -3 to "24" and 0.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // Any 18 digits fit in 64 bits, so stoll below cannot overflow. With at most six places, den
    // stays at or below 1000000.
    if (digits.empty() || digits.size() > 18 || exponent < -MaxRatePlaces || exponent > 18) {
        return std::nullopt;
    }
    std::int64_t num = std::stoll(digits);
    std::int64_t den = 1;
    for (; exponent < 0; ++exponent) den *= 10;
    for (; exponent > 0; --exponent) {
        // Tested before multiplying, because signed overflow is undefined and could not be
        // detected afterwards.
        if (num > std::numeric_limits<std::int64_t>::max() / 10) return std::nullopt;
        num *= 10;
    }
    return FrameRate{num, den};
}

}  // namespace

double parseNumber(std::string_view text) {
    // from_chars rejects a leading '+', which people do type.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end must be reached too, or "24fps" would be read as 24. from_chars also understands
    // "inf" and "nan", which isfinite turns away.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value)) {
        throw UsageError("expected a number, got " + quoted(text));
    }
    return value;
}

// Takes a minus sign but no leading plus, unlike parseNumber. Callers that need a positive value
// check the sign themselves.
std::int64_t parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw UsageError("expected a whole number, got " + quoted(text));
    }
    return value;
}

FrameRate parseFrameRate(std::string_view text) {
    const std::string expected =
        "expected a frame rate such as 24 or 30000/1001, got " + quoted(text);
    FrameRate rate;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        // An error from parseInteger would quote only one half and ask for a whole number, so it
        // is replaced by one about the entire rate.
        try {
            rate.num = parseInteger(text.substr(0, slash));
            rate.den = parseInteger(text.substr(slash + 1));
        } catch (const UsageError&) {
            throw UsageError(expected);
        }
        if (rate.den == 0) throw UsageError("frame rate " + quoted(text) + " divides by zero");
        // Both signs are tested, so "-24/-1" is refused although its quotient is positive. The gcd
        // below can then rely on two positive parts.
        if (rate.num <= 0 || rate.den < 0) {
            throw UsageError("frame rate " + quoted(text) + " must be above 0");
        }
    } else {
        double value = 0;
        try {
            value = parseNumber(text);
        } catch (const UsageError&) {
            throw UsageError(expected);
        }
        if (!(value > 0)) throw UsageError("frame rate " + quoted(text) + " must be above 0");
        // Checked before exactDecimal, so that 0.0000001 is reported as too slow and not as having
        // too many places.
        if (value < MinDecimalRate || value > MaxRatePart) {
            std::string range = "frame rate " + quoted(text) + " is outside 0.000001 to " +
                                std::to_string(MaxRatePart) + " frames a second";
            if (value < MinDecimalRate) range += " (a slower rate can be written as NUM/DEN)";
            throw UsageError(range);
        }
        // Recognises decimals that are rounded forms of N*1000/1001. 23.976 * 1001 is 23999.976,
        // which rounds to 24000, so the rate becomes 24000/1001. 23.98 * 1001 rounds to 24004, no
        // multiple of 1000, so it stays as written and becomes 1199/50.
        const double ntsc = std::round(value * 1001.0);
        if (value != std::floor(value) && ntsc >= 1000.0 && std::fmod(ntsc, 1000.0) == 0.0 &&
            std::abs(ntsc / 1001.0 - value) < 0.005) {
            rate = {static_cast<std::int64_t>(ntsc), 1001};
        } else if (const auto exact = exactDecimal(text)) {
            rate = *exact;
        } else {
            throw UsageError("frame rate " + quoted(text) + " has more than " +
                             std::to_string(MaxRatePlaces) +
                             " decimal places; write it as NUM/DEN");
        }
    }
    const std::int64_t divisor = std::gcd(rate.num, rate.den);
    rate.num /= divisor;
    rate.den /= divisor;
    // Tested after the division, so large parts pass when their lowest terms fit:
    // 48000000000/2000000000 is simply 24/1.
    if (rate.num > MaxRatePart || rate.den > MaxRatePart) {
        throw UsageError("frame rate " + quoted(text) + " has a part above " +
                         std::to_string(MaxRatePart) + " even in lowest terms");
    }
    return rate;
}

std::int64_t lastFrameAt(FrameRate rate) {
    return refhost::lastFrame(refhost::Rational::make(rate.num, rate.den));
}

std::string formatFrameRate(FrameRate rate) {
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// Both ends of a span count, hence the + 1: 1-9x2 has 8 / 2 + 1 = 5 frames.
std::int64_t FrameRange::count() const {
    if (spans.empty()) return last - first + 1;
    std::int64_t total = 0;
    for (const Span& span : spans) total += (span.last - span.first) / span.step + 1;
    return total;
}

// Positions start at 0 and run on across the spans. In 1-9x2,20-22, position 6 skips the five
// frames of the first span and is 1 within the second, which gives frame 21. Position count()
// gives last + 1 with or without spans.
std::int64_t FrameRange::at(std::int64_t position) const {
    if (spans.empty()) return first + position;
    for (const Span& span : spans) {
        const std::int64_t frames = (span.last - span.first) / span.step + 1;
        if (position < frames) return span.first + position * span.step;
        position -= frames;
    }
    return last + 1;  // past the end
}

FrameRange parseFrameRange(std::string_view text) {
    const std::string expected =
        "expected frames as A-B, A-BxN, A or a list of them such as 1,5,7, got " + quoted(text);
    FrameRange range;
    std::string_view rest = text;
    // Each pass takes one part between commas. An empty part, as in "1,,5" or after a trailing
    // comma, fails in parseInteger, so at least one span exists when the loop ends.
    for (;;) {
        const auto comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        FrameRange::Span span;
        try {
            if (const auto x = part.find('x'); x != std::string_view::npos) {
                span.step = parseInteger(part.substr(x + 1));
                part = part.substr(0, x);
                // A step needs a range, so "5x2" is refused. The search starts at 1 because a dash
                // in front is a minus sign.
                if (part.find('-', 1) == std::string_view::npos) throw UsageError(expected);
            }
            // With a leading dash the part is read as one number, so "-5" gets the message about
            // negative frames and not the one about the format.
            if (const auto dash = part.find('-'); dash != std::string_view::npos && dash > 0) {
                span.first = parseInteger(part.substr(0, dash));
                span.last = parseInteger(part.substr(dash + 1));
            } else {
                span.first = span.last = parseInteger(part);
            }
        } catch (const UsageError&) {
            throw UsageError(expected);
        }
        if (span.first < 0 || span.last < 0) {
            throw UsageError("frames " + quoted(text) + " must not be negative");
        }
        if (span.last < span.first) {
            throw UsageError("frames " + quoted(text) + " end before they start");
        }
        // Must come before the division by the step in the next statement.
        if (span.step < 1) throw UsageError("frames " + quoted(text) + ": a step is at least 1");
        // Moves the end back to a frame the step really reaches: 1-10x4 holds 1, 5 and 9, so last
        // becomes 9. The comparison with the next span depends on it, and "1-10x4,10" is accepted.
        span.last = span.first + (span.last - span.first) / span.step * span.step;
        // Frames must strictly ascend across spans, which rules out duplicates and overlaps:
        // "1-5,5" is refused.
        if (!range.spans.empty() && span.first <= range.spans.back().last) {
            throw UsageError("frames " + quoted(text) + ": frame " + std::to_string(span.first) +
                             " does not come after frame " +
                             std::to_string(range.spans.back().last));
        }
        range.spans.push_back(span);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    range.first = range.spans.front().first;
    range.last = range.spans.back().last;
    // One span of every frame is the plain range.
    if (range.spans.size() == 1 && range.spans.front().step == 1) range.spans.clear();
    return range;
}

std::string formatFrameRange(const FrameRange& range) {
    if (range.spans.empty()) {
        return range.first == range.last
                   ? std::to_string(range.first)
                   : std::to_string(range.first) + "-" + std::to_string(range.last);
    }
    std::string text;
    for (const FrameRange::Span& span : range.spans) {
        if (!text.empty()) text += ',';
        text += std::to_string(span.first);
        // A span of one frame is written without its step, since the parser refuses a step on a
        // single number: "1-2x5" comes back as "1".
        if (span.last != span.first) {
            text += '-';
            text += std::to_string(span.last);
            if (span.step != 1) {
                text += 'x';
                text += std::to_string(span.step);
            }
        }
    }
    return text;
}

Quality parseQuality(std::string_view text) {
    if (text == "draft") return Quality::Draft;
    if (text == "high") return Quality::High;
    throw UsageError("expected quality draft or high, got " + quoted(text));
}

// Whether the byte at `at` (0x80 to 0xbf) continues a UTF-8 character
// begun by a lead byte before it.
static bool continuesUtf8(std::string_view text, std::size_t at) {
    std::size_t lead = at;
    // Goes back three bytes at most, as a UTF-8 character has no more than four.
    while (lead > 0 && at - lead < 3 && (static_cast<unsigned char>(text[lead]) & 0xc0) == 0x80) {
        --lead;
    }
    const auto first = static_cast<unsigned char>(text[lead]);
    // Bytes 0xc0, 0xc1 and 0xf5 upwards begin no valid character and get length 0, as does a
    // continuation byte when no lead was found.
    const std::size_t length = first >= 0xf0 && first <= 0xf4   ? 4
                               : first >= 0xe0 && first <= 0xef ? 3
                               : first >= 0xc2 && first <= 0xdf ? 2
                                                                : 0;
    // The byte must lie within the length its lead announces. In c3 9b 9b the first 9b belongs to
    // c3, but the second is 2 bytes away from a lead of length 2 and stands alone.
    return length > 0 && at - lead < length;
}

// Appended piece by piece: GCC 12 at -O3 misreads a literal prefixed to a
// temporary string as an overlapping copy.
std::string printable(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    static const char digits[] = "0123456789abcdef";
    auto escape = [&](unsigned char byte) {
        result += "\\x";
        // The high half comes first: 0x1b becomes \x1b.
        result += digits[byte >> 4];
        result += digits[byte & 0xf];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (c == '\t') {
            result += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            escape(byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: the C1 controls, which terminals obey as
            // ESC sequences (U+009B is CSI).
            escape(byte);
            // Advancing i here consumes the second byte, so the loop does not look at it again.
            escape(static_cast<unsigned char>(text[++i]));
        } else if (byte >= 0x80 && byte <= 0x9f && (i == 0 || !continuesUtf8(text, i))) {
            // The same controls as single bytes, where no UTF-8 character
            // holds them.
            escape(byte);
        } else {
            // Other UTF-8 text is kept whole: in c3 80 the 80 is in the control range, but it
            // continues c3 and is copied.
            result += c;
        }
    }
    return result;
}

std::string quoted(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    // Escaping line breaks keeps a message on one line whatever text it repeats.
    result += printable(text);
    result += '"';
    return result;
}

}  // namespace pipeline
