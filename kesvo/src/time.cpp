// Rational times and ratios on 32-bit pairs. Intermediates are 64-bit and
// every result is checked to fit before it is stored.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "kesvo/kesvo.h"

namespace kesvo {

namespace {

bool fits32(std::int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// n / d with d > 0, in lowest terms.
struct Fraction {
    std::int64_t numerator;
    std::int64_t denominator;
};

Fraction reduced(std::int64_t numerator, std::int64_t denominator) {
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const std::int64_t divisor = std::gcd(numerator, denominator);
    if (divisor > 1) {
        numerator /= divisor;
        denominator /= divisor;
    }
    return {numerator, denominator};
}

// Stores f exactly on scale, if scale is a multiple of its denominator and
// both numbers fit.
bool storeOnScale(Fraction f, std::int64_t scale, Time* out) {
    if (scale <= 0 || !fits32(scale) || scale % f.denominator != 0) return false;
    const std::int64_t factor = scale / f.denominator;  // < 2^31
    if (std::llabs(f.numerator) > INT64_MAX / factor) return false;
    const std::int64_t value = f.numerator * factor;
    if (!fits32(value)) return false;
    *out = {static_cast<std::int32_t>(value), static_cast<std::int32_t>(scale)};
    return true;
}

// Stores f as a time, exactly: on preferredScale when that holds it, else on
// the least common multiple of preferredScale and f's denominator (so that
// it still adds to times on preferredScale without a new scale), else in
// lowest terms. The caller's scale is kept where possible because a later
// conversion onto the result's scale rounds less on a finer one.
ErrorCode storeTime(Fraction f, std::int64_t preferredScale, Time* out) {
    if (storeOnScale(f, preferredScale, out)) return NoError;
    // Both below 2^31 here, so their least common multiple fits in 64 bits.
    if (fits32(preferredScale) && preferredScale > 0 && fits32(f.denominator) &&
        storeOnScale(f, std::lcm(preferredScale, f.denominator), out)) {
        return NoError;
    }
    if (storeOnScale(f, f.denominator, out)) return NoError;
    return KesvoErrorOverflow;
}

// Nearest whole number to n / d (d > 0), halves away from zero.
std::int64_t roundedQuotient(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t half = denominator / 2;
    if (numerator >= 0) return (numerator + half) / denominator;
    return -((-numerator + half) / denominator);
}

}  // namespace

std::int32_t roundDouble(double x) {
    if (std::isnan(x)) return 0;
    const double rounded = std::round(x);
    if (rounded <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (rounded >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(rounded);
}

ErrorCode ratioReduce(const Ratio* in, Ratio* out, std::int32_t) {
    if (in->denominator == 0) return KesvoErrorBadArgument;
    const Fraction f = reduced(in->numerator, in->denominator);
    if (!fits32(f.numerator) || !fits32(f.denominator)) return KesvoErrorOverflow;
    *out = {static_cast<std::int32_t>(f.numerator), static_cast<std::int32_t>(f.denominator)};
    return NoError;
}

ErrorCode timeMultiply(const Time* in, const Ratio* ratio, Time* out) {
    if (in->scale <= 0 || ratio->denominator == 0) return KesvoErrorBadArgument;
    const std::int32_t scale = in->scale;  // read before out, which may be in, is written
    // Each product of two 32-bit numbers fits in 64 bits.
    std::int64_t product = static_cast<std::int64_t>(in->value) * ratio->numerator;
    std::int64_t divisor = ratio->denominator;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    const Fraction exact = reduced(product, static_cast<std::int64_t>(scale) * divisor);
    if (storeTime(exact, scale, out) == NoError) return NoError;
    // No 32-bit pair holds the result exactly: the nearest unit of the input's
    // own scale, which is value * numerator / denominator rounded.
    const std::int64_t rounded = roundedQuotient(product, divisor);
    if (!fits32(rounded)) return KesvoErrorOverflow;
    *out = {static_cast<std::int32_t>(rounded), scale};
    return NoError;
}

ErrorCode timeAdd(const Time* a, const Time* b, Time* out) {
    if (a->scale <= 0 || b->scale <= 0) return KesvoErrorBadArgument;
    // a/sa + b/sb = (a * (L/sa) + b * (L/sb)) / L with L the least common
    // multiple; L < 2^62 and each term < 2^62, so the sum cannot overflow.
    const std::int64_t common = std::lcm(static_cast<std::int64_t>(a->scale), b->scale);
    const std::int64_t sum = a->value * (common / a->scale) + b->value * (common / b->scale);
    return storeTime(reduced(sum, common), a->scale == b->scale ? a->scale : common, out);
}

ErrorCode timeConvert(const Time* in, std::int32_t newScale, Time* out, std::int32_t) {
    if (in->scale <= 0 || newScale <= 0) return KesvoErrorBadArgument;
    const std::int64_t value =
        roundedQuotient(static_cast<std::int64_t>(in->value) * newScale, in->scale);
    if (!fits32(value)) return KesvoErrorOverflow;
    *out = {static_cast<std::int32_t>(value), newScale};
    return NoError;
}

}  // namespace kesvo
