/*
 * Converts frame numbers to the host's 32-bit integer times and back, for rational frame rates.
 * frameTime normalises the rate through Rational::make, checks that all parts fit and uses the
 * numerator as time scale; frameAt does the reverse in doubles. Values that can't be represented
 * throw Error.
 */
#include "refhost/timing.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "refhost/error.h"

namespace refhost {
namespace {

bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= MaxTimeValue;
}

}  // namespace

// Moves the sign to the numerator before testing it, then reduces: 60/2 and -60/-2 both give 30/1.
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

std::int64_t lastFrame(Rational fps) {
    const Rational r = Rational::make(fps.num, fps.den);
    return MaxTimeValue / r.den;
}

FrameTime frameTime(std::int64_t frame, Rational fps) {
    const Rational r = Rational::make(fps.num, fps.den);
    if (!fitsInt32(r.num) || !fitsInt32(r.den)) {
        throw Error("frame rate " + std::to_string(r.num) + "/" + std::to_string(r.den) +
                    " does not fit the host's 32-bit time scale");
    }
    // Checked before the product, which a huge frame number would overflow.
    if (frame > lastFrame(r) || !fitsInt32(frame) || !fitsInt32(frame * r.den)) {
        throw Error("frame " + std::to_string(frame) + " does not fit the host's 32-bit times");
    }
    // At 30000/1001, frame 10 gives time 10010, step 1001 and scale 30000.
    const std::int64_t time = frame * r.den;
    return FrameTime{static_cast<std::int32_t>(time), static_cast<std::int32_t>(r.den),
                     static_cast<std::int32_t>(r.num)};
}

std::int32_t shutterAngleFixed(double degrees) {
    // Written as a negated range test so that NaN is refused too.
    if (!(degrees >= 0.0 && degrees <= 360.0)) {
        throw Error("shutter angle " + std::to_string(degrees) + " is outside 0 to 360 degrees");
    }
    return static_cast<std::int32_t>(std::lround(degrees / 360.0 * 65536.0));
}

// Expects a nonzero scale and a valid rate.
double frameAt(std::int64_t value, std::int64_t scale, Rational fps) {
    return static_cast<double>(value) * static_cast<double>(fps.num) /
           (static_cast<double>(scale) * static_cast<double>(fps.den));
}

}  // namespace refhost
