// The about command and the module's global set-up and tear-down.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace quiltra {

// Version word reported at global set-up: major 1 from bit 19, minor 9 from
// bit 15, then the bug-fix and build fields.
inline constexpr std::uint32_t ModuleVersion = 820737;
inline constexpr std::int32_t VersionMajor = 1;
inline constexpr std::int32_t VersionMinor = 9;

// What the module asks of the host, set at global set-up.
inline constexpr std::uint32_t GlobalOutFlags = 0x80200;
inline constexpr std::uint32_t GlobalOutFlags2 = 0x8000000;

// Size hint passed to the host with the string table.
inline constexpr std::int32_t StringTableFlags = 4096;

inline constexpr const char* InitFailedMessage = "Quiltra could not be initialized.";

ErrorCode showAbout(HostInput* in, HostOutput* out);
ErrorCode setupGlobal(HostInput* in, HostOutput* out);
ErrorCode setdownGlobal(HostInput* in, HostOutput* out);

}  // namespace quiltra
