/*
 * Reads numbers, frame rates, frame ranges and quality names from text, and writes frame rates
 * back. The number parsers must consume the whole text; the rate and range parsers build on them
 * and replace their messages with ones naming the expected form. Bad text ends in a UsageError
 * that quotes it.
 */
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include "errors.h"

namespace cli {
namespace {

// Limit for each part of a reduced rate; the parts are computed in 64 bits so that a larger one
// can be noticed.
constexpr std::int64_t MaxRatePart = std::numeric_limits<std::int32_t>::max();

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

double parseNumber(std::string_view text) {
    // from_chars rejects a leading '+', which people do type.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "12px" fails because parsing stops at the p, and "1e999" because it is out of range.
    // from_chars accepts "inf" and "nan", so isfinite has to refuse them.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value)) {
        throw UsageError("expected a number, got " + quoted(text));
    }
    return value;
}

std::int64_t parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses "24.0", where parsing stops at the point, and values too large for 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw UsageError("expected a whole number, got " + quoted(text));
    }
    return value;
}

FrameRate parseFrameRate(std::string_view text) {
    FrameRate rate;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        try {
            rate.num = parseInteger(text.substr(0, slash));
            rate.den = parseInteger(text.substr(slash + 1));
        } catch (const UsageError&) {
            throw UsageError("expected a frame rate such as 24 or 30000/1001, got " + quoted(text));
        }
    } else {
        double value = 0;
        try {
            value = parseNumber(text);
        } catch (const UsageError&) {
            throw UsageError("expected a frame rate such as 24 or 30000/1001, got " + quoted(text));
        }
        // The upper bound also keeps the scaling below in range: the largest value times 10^6 is
        // about 2.1e15, well within 64 bits.
        if (!(value > 0) || value > MaxRatePart) {
            throw UsageError("frame rate " + quoted(text) + " must be above 0");
        }
        // Recognises rounded NTSC rates: 29.97 * 1001 = 29999.97 rounds to 30000, a multiple of
        // 1000, so the rate becomes 30000/1001. 23.98 gives 24004 and stays a decimal.
        const double ntsc = std::round(value * 1001.0);
        if (value != std::floor(value) && std::fmod(ntsc, 1000.0) == 0.0 &&
            std::abs(ntsc / 1001.0 - value) < 0.005) {
            rate = {static_cast<std::int64_t>(ntsc), 1001};
        } else {
            // Exact decimal: scale by 10^k until whole (at most 6 places).
            std::int64_t den = 1;
            // 12.5 is whole at den 10, giving 125/10, later reduced to 25/2.
            while (den < 1000000 && value * static_cast<double>(den) !=
                                        std::floor(value * static_cast<double>(den))) {
                den *= 10;
            }
            rate = {static_cast<std::int64_t>(std::llround(value * static_cast<double>(den))), den};
        }
    }
    // Fractions such as "-24/1" or "24/0" are caught here. It must precede the reduction, since
    // "0/0" would make the divisor 0.
    if (rate.num <= 0 || rate.den <= 0) {
        throw UsageError("frame rate " + quoted(text) + " must be above 0");
    }
    const std::int64_t divisor = std::gcd(rate.num, rate.den);
    rate.num /= divisor;
    rate.den /= divisor;
    // Checked after reducing, so 6000000000/250000000 passes as 24/1.
    if (rate.num > MaxRatePart || rate.den > MaxRatePart) {
        throw UsageError("frame rate " + quoted(text) + " has too many digits");
    }
    return rate;
}

// Expects a reduced rate: 25/1 prints as "25", but 50/2 would print as "50/2".
std::string formatFrameRate(FrameRate rate) {
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

FrameRange parseFrameRange(std::string_view text) {
    FrameRange range;
    try {
        // A dash at the start is left as a sign, so "-5" is reported as negative, not as
        // malformed. "5-" fails on its empty second half.
        if (const auto dash = text.find('-'); dash != std::string_view::npos && dash > 0) {
            range.first = parseInteger(text.substr(0, dash));
            range.last = parseInteger(text.substr(dash + 1));
        } else {
            range.first = range.last = parseInteger(text);
        }
    } catch (const UsageError&) {
        throw UsageError("expected frames as A-B or A, got " + quoted(text));
    }
    if (range.first < 0 || range.last < 0) {
        throw UsageError("frames " + quoted(text) + " must not be negative");
    }
    // Equal ends are allowed: "7" and "7-7" both mean one frame.
    if (range.last < range.first) {
        throw UsageError("frames " + quoted(text) + " end before they start");
    }
    return range;
}

Quality parseQuality(std::string_view text) {
    if (text == "draft") return Quality::Draft;
    if (text == "high") return Quality::High;
    throw UsageError("expected quality draft or high, got " + quoted(text));
}

}  // namespace cli
