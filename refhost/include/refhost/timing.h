// Frame rates and the host's rational frame times.
#pragma once

#include <cstdint>
#include <limits>

namespace refhost {

// A positive rational number num / den, kept in lowest terms.
struct Rational {
    std::int64_t num = 24;
    std::int64_t den = 1;

    // Reduced; throws Error when den is 0 or the value is not positive.
    static Rational make(std::int64_t num, std::int64_t den);

    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
    friend bool operator==(const Rational&, const Rational&) = default;
};

// The times of frame n at rate fps = num / den, as the host sends them:
// timeScale = num, timeStep = den, currentTime = n * den.
struct FrameTime {
    std::int32_t currentTime = 0;
    std::int32_t timeStep = 1;
    std::int32_t timeScale = 24;
};

// The largest time, step or scale the 32-bit fields hold.
inline constexpr std::int64_t MaxTimeValue = std::numeric_limits<std::int32_t>::max();

// The last frame whose time the fields hold at fps (frame n is sent as the
// time n * den): every program that takes frame numbers stops there.
std::int64_t lastFrame(Rational fps);

// Throws Error when a value does not fit the 32-bit fields.
FrameTime frameTime(std::int64_t frame, Rational fps);

// The shutter angle as the 16.16 part of a frame: round(degrees / 360 * 65536).
// Throws Error outside 0 to 360 degrees.
std::int32_t shutterAngleFixed(double degrees);

// The frame number (fractional) of a rational time value / scale at fps.
double frameAt(std::int64_t value, std::int64_t scale, Rational fps);

}  // namespace refhost
