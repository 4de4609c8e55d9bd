/*
 * Chooses the constant rate by which a stream's frames are numbered, then turns a picture's start
 * time into a frame number at such a rate. The second step uses integers only, so long clips
 * gather no rounding drift.
 */
#include "frame_timing.h"

#include <cmath>

namespace pipeline::media {
namespace {

// An average within this share of the stream's own rate is that rate: a
// container rounds the last frame's duration.
constexpr double ConstantRateTolerance = 0.001;

bool valid(AVRational rate) { return rate.num > 0 && rate.den > 0; }

}  // namespace

FrameTiming frameTiming(AVFormatContext& demuxer, AVStream& stream,
                        const std::optional<FrameRate>& asked) {
    FrameTiming timing;
    AVRational own = av_guess_frame_rate(&demuxer, &stream, nullptr);
    const AVRational average = stream.avg_frame_rate;
    // A rate of 30 with an average of 24 is off by 0.2 and counts as variable; an average of 29.99
    // is off by about 0.0003 and does not.
    if (valid(own) && valid(average) &&
        std::abs(av_q2d(average) / av_q2d(own) - 1) > ConstantRateTolerance) {
        timing.variable = true;
        own = average;
        if (asked) {
            own = AVRational{static_cast<int>(asked->num), static_cast<int>(asked->den)};
            timing.asked = true;
        }
    }
    if (!valid(own)) own = valid(average) ? average : AVRational{24, 1};
    // With both parts at most 1 << 30, the products in firstFrameShowing fit in 64 bits.
    av_reduce(&timing.rate.num, &timing.rate.den, own.num, own.den, 1 << 30);
    return timing;
}

std::int64_t firstFrameShowing(std::int64_t ticks, AVRational timeBase, AVRational rate) {
    // ceil((ticks - 1/2) * timeBase * rate), exactly.
    const std::int64_t twice = 2 * ticks - 1;
    // At time base 1/1000 and rate 24, tick 42 gives 83 * 24 / 2000 = 0.996, so frame 1; tick 43
    // gives 1.02, so frame 2.
    const std::int64_t scale = static_cast<std::int64_t>(timeBase.num) * rate.num;
    const std::int64_t per = 2 * static_cast<std::int64_t>(timeBase.den) * rate.den;
    // AV_ROUND_UP rounds away from zero, so below zero the ceiling is the magnitude rounded down
    // and negated: tick 0 gives 0.
    if (twice >= 0) return av_rescale_rnd(twice, scale, per, AV_ROUND_UP);
    return -av_rescale_rnd(-twice, scale, per, AV_ROUND_DOWN);
}

}  // namespace pipeline::media
