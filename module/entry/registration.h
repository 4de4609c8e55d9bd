// The registration entry point's data and its one job.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace quiltra {

// Passed with every record: the kind of the effect ('e', 'F', 'K', 'T', 'e'
// in the most significant byte), then two numbers the host expects.
inline constexpr std::int32_t EffectKindCode = 0x65464B54;
inline constexpr std::int32_t RegistrationVersionMajor = 13;
inline constexpr std::int32_t RegistrationVersionMinor = 28;

// Offers each effect of the module through registerEffect, in order, until
// one call returns non-zero; returns that code or 0, or
// ErrorRegistrationOutOfMemory when the list cannot be built.
ErrorCode registerEffects(void* hostContext, RegisterEffectFn registerEffect);

}  // namespace quiltra
