#include "refhost/timing.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "refhost/error.h"

namespace refhost {
namespace {

std::int64_t parseInteger(std::string_view digits, std::string_view whole) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        throw Error("invalid frame rate \"" + std::string(whole) + "\"");
    }
    return v;
}

bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

Rational Rational::make(std::int64_t num, std::int64_t den) {
    if (den == 0) throw Error("a frame rate cannot have a zero denominator");
    if (den < 0) {
        num = -num;
        den = -den;
    }
    if (num <= 0) throw Error("a frame rate must be positive");
    const std::int64_t g = std::gcd(num, den);
    return Rational{num / g, den / g};
}

Rational Rational::parse(std::string_view text) {
    const std::string_view whole = text;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        return make(parseInteger(text.substr(0, slash), whole),
                    parseInteger(text.substr(slash + 1), whole));
    }
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return make(parseInteger(text, whole), 1);

    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 9) {
        throw Error("invalid frame rate \"" + std::string(whole) + "\"");
    }
    std::int64_t scale = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    const std::int64_t intPart = dot == 0 ? 0 : parseInteger(text.substr(0, dot), whole);
    const std::int64_t decimal = intPart * scale + parseInteger(fraction, whole);

    // "29.97" is how people write 30000/1001: take the 1000/1001 rate when
    // it rounds to exactly the digits given.
    const double given = static_cast<double>(decimal) / static_cast<double>(scale);
    const double nominal = std::round(given * 1.001);
    if (nominal >= 1.0) {
        const double ntsc = nominal * 1000.0 / 1001.0;
        if (std::llround(ntsc * static_cast<double>(scale)) == decimal && nominal != given) {
            return make(static_cast<std::int64_t>(nominal) * 1000, 1001);
        }
    }
    return make(decimal, scale);
}

FrameTime frameTime(std::int64_t frame, Rational fps) {
    const Rational r = Rational::make(fps.num, fps.den);
    if (!fitsInt32(r.num) || !fitsInt32(r.den)) {
        throw Error("frame rate " + std::to_string(r.num) + "/" + std::to_string(r.den) +
                    " does not fit the host's 32-bit time scale");
    }
    const std::int64_t time = frame * r.den;  // |frame| is far below 2^31 when it fits at all
    if (!fitsInt32(frame) || !fitsInt32(time)) {
        throw Error("frame " + std::to_string(frame) + " does not fit the host's 32-bit times");
    }
    return FrameTime{static_cast<std::int32_t>(time), static_cast<std::int32_t>(r.den),
                     static_cast<std::int32_t>(r.num)};
}

std::int32_t shutterAngleFixed(double degrees) {
    if (!(degrees >= 0.0 && degrees <= 360.0)) {
        throw Error("shutter angle " + std::to_string(degrees) + " is outside 0 to 360 degrees");
    }
    return static_cast<std::int32_t>(std::lround(degrees / 360.0 * 65536.0));
}

double frameAt(std::int64_t value, std::int64_t scale, Rational fps) {
    return static_cast<double>(value) * static_cast<double>(fps.num) /
           (static_cast<double>(scale) * static_cast<double>(fps.den));
}

}  // namespace refhost
