// Errors of the reference host.
//
// The host's C++ API reports failures by throwing refhost::Error with one
// clear line of text. The callbacks the module calls never throw: they
// return one of the codes below (or a module code passed through).
#pragma once

#include <stdexcept>
#include <string>

#include "host/host_interface.h"

namespace refhost {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The client asked to stop (ProgressClient::shouldAbort) while a command ran.
class Cancelled : public Error {
  public:
    using Error::Error;
};

// Codes the host's callbacks return to the module. They are chosen far from
// the module's own codes (4, 123, 516) so a message can tell them apart.
inline constexpr ErrorCode HostErrorInvalidArgument = 0x5201;
inline constexpr ErrorCode HostErrorOutOfMemory = 0x5202;
inline constexpr ErrorCode HostErrorUnknownTransferMode = 0x5203;
inline constexpr ErrorCode HostErrorCancelled = 0x5204;
inline constexpr ErrorCode HostErrorUnsupported = 0x5205;
inline constexpr ErrorCode HostErrorBadStringTable = 0x5206;
inline constexpr ErrorCode HostErrorUnknownParam = 0x5207;
inline constexpr ErrorCode HostErrorNotCheckedOut = 0x5208;
inline constexpr ErrorCode HostErrorNotOwned = 0x5209;
inline constexpr ErrorCode HostErrorTruncated = 0x520A;
inline constexpr ErrorCode HostErrorInternal = 0x520F;

// A short description of a code: the host's own codes by name, the
// module's known codes by meaning, anything else as "error <n>".
std::string describeErrorCode(ErrorCode code);

}  // namespace refhost
