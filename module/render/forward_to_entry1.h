// The function the module puts in entry 2 of the host's effect record while
// its transform call runs: whatever the host calls through entry 2 then
// reaches the function in entry 1, with the arguments exactly as given.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

// Written in assembly (one file per processor): a tail jump to the address
// in entry 1 of the record its first argument refers to. It touches no
// argument register and no stack slot, so it forwards a call of any
// signature and returns the target's result as its own.
extern "C" __attribute__((visibility("hidden"))) ErrorCode forwardToEntry1(EffectRef effectRef,
                                                                           std::int32_t done,
                                                                           std::int32_t total);
