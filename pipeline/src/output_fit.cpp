#include "pipeline/output_fit.h"

#include <controls/module_controls.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

namespace pipeline {
namespace {

constexpr double FixedOne = 65536.0;

// One side of the output: its control and the layer's size along it.
struct Axis {
    const controls::Control* control;
    const refhost::ControlInfo* info;
    double value;  // at the request's frame, clamped as the module reads it
    std::int32_t layerSide;
    const char* extent;  // "wide" or "high"
};

bool fits(const refhost::Host& host, const refhost::RenderRequest& request,
          const refhost::Animation& animation) {
    const refhost::RenderRequest probe{
        .layer = request.layer,
        .frame = request.frame,
        .fps = request.fps,
        .shutterAngleDegrees = request.shutterAngleDegrees,
        .quality = request.quality,
        .animation = animation,
        .client = nullptr,
        .rowOrder = request.rowOrder,
    };
    try {
        host.setUpFrame(probe);
        return true;
    } catch (const refhost::Error&) {
        return false;
    }
}

// The shortest decimal of up to four places that the host reads as exactly
// `fixed` in 16.16; failing that, the largest of four places below it.
std::string fixedText(std::int64_t fixed) {
    const double exact = static_cast<double>(fixed) / FixedOne;
    for (int places = 0; places <= 4; ++places) {
        const double scale = std::pow(10.0, places);
        const double nearest = std::round(exact * scale) / scale;
        if (std::llround(nearest * FixedOne) == fixed) return controls::numberText(nearest);
    }
    return controls::numberText(std::floor(exact * 1e4) / 1e4);
}

}  // namespace

std::string explainOutputRefusal(const refhost::Host& host, const refhost::RenderRequest& request) {
    if (fits(host, request, request.animation)) return "";

    std::vector<Axis> axes;
    for (const auto& [name, side, extent] :
         {std::tuple{"output-width", request.layer.width(), "wide"},
          std::tuple{"output-height", request.layer.height(), "high"}}) {
        const controls::Control* control = controls::find(name);
        const std::string option = "--" + std::string(name);
        const refhost::ControlInfo* info = nullptr;
        try {
            info = &controls::declared(host, *control, option);
        } catch (const refhost::Error&) {
            return "";  // another module: its own message says it all
        }
        const refhost::ControlValue value = refhost::evaluateControl(
            *info, request.animation.track(info->index), static_cast<double>(request.frame),
            request.layer.width(), request.layer.height());
        axes.push_back({control, info, std::get<double>(value), side, extent});
    }

    // Each axis alone, the other at its smallest, so that the line names
    // only the sides that reach too far.
    auto with = [&](const Axis& axis, double value, const Axis& other) {
        refhost::Animation animation = request.animation;
        animation.setConstant(axis.info->index, value);
        animation.setConstant(other.info->index,
                              other.info->validRange ? other.info->validRange->min : 0.0);
        return animation;
    };
    std::string line;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const Axis& axis = axes[i];
        const Axis& other = axes[1 - i];
        if (fits(host, request, with(axis, axis.value, other))) continue;
        // The largest 16.16 value that fits, between the smallest (which
        // always does: the output is then one pixel) and the given one.
        std::int64_t low =
            std::llround((axis.info->validRange ? axis.info->validRange->min : 0.0) * FixedOne);
        std::int64_t high = std::llround(axis.value * FixedOne);
        if (!fits(host, request, with(axis, static_cast<double>(low) / FixedOne, other))) continue;
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            if (fits(host, request, with(axis, static_cast<double>(middle) / FixedOne, other))) {
                low = middle;
            } else {
                high = middle;
            }
        }
        // The output is centred on the layer and takes every pixel it touches.
        const double exact = axis.layerSide * axis.value / 100.0;
        const auto reached = static_cast<std::int64_t>(std::ceil((axis.layerSide + exact) / 2) -
                                                       std::floor((axis.layerSide - exact) / 2));
        if (!line.empty()) line += "; ";
        line += "--" + std::string(axis.control->name) + " " + controls::numberText(axis.value) +
                " % makes the output " + std::to_string(reached) + " pixels " + axis.extent +
                " from the " + std::to_string(axis.layerSide) + "-pixel layer; at most " +
                fixedText(low) + " % fits";
    }
    return line;
}

}  // namespace pipeline
