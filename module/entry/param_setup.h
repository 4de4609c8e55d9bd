// The eight controls of the effect, described to the host in a fixed order
// that fixes their indices in the parameter array.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace quiltra {

// 16.16 fixed point: 65536 is 1.0.
inline constexpr std::int32_t FixedOne = 65536;

inline constexpr std::int32_t TileCenterDefault = 50 * FixedOne;  // percent of the layer size
inline constexpr std::int32_t TileSizeDefault = 100 * FixedOne;
inline constexpr std::int32_t TileSizeMax = 100 * FixedOne;
inline constexpr std::int32_t OutputSizeDefault = 100 * FixedOne;
inline constexpr std::int32_t OutputSizeValidMax = 30000 * FixedOne;
inline constexpr std::int32_t OutputSizeSliderMax = 1000 * FixedOne;
inline constexpr std::int32_t SliderDisplaySetting = 1;

// Handler of CommandParamsSetup.
ErrorCode setupParams(HostInput* in, HostOutput* out, EffectParam* params[], ImageWorld* output);

}  // namespace quiltra
