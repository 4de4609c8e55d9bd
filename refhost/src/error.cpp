/*
 * Turns an error code into a phrase that fits inside a longer message, as checkCommand uses it
 * after "failed: "; the codes may come from the module or from the host's own calls.
 */
#include "refhost/error.h"

namespace refhost {

std::string describeErrorCode(ErrorCode code) {
    switch (code) {
        case NoError:
            return "no error";
        case ErrorGlobalSetupFailed:
            // Two error names share this value, and a switch cannot have two labels with the same
            // value, so one case answers for both and its text names both causes. If the constants
            // ever diverge, the build stops here instead of the second cause losing its text.
            static_assert(ErrorRegistrationOutOfMemory == ErrorGlobalSetupFailed);
            return "the module could not get the memory it needed, or had no global set-up "
                   "(error 4)";
        case ErrorInvalidLayout:
            return "the module used a tile layout that was never built (error 123)";
        case ErrorOutputTooLarge:
            return "the module refused the output size (error 516)";
        case HostErrorInvalidArgument:
            return "a host call was given an invalid argument";
        case HostErrorOutOfMemory:
            return "the host ran out of memory";
        case HostErrorUnknownTransferMode:
            return "a transform asked for an unknown transfer mode";
        case HostErrorCancelled:
            return "the render was cancelled";
        case HostErrorUnsupported:
            return "a host call asked for something the host does not support";
        case HostErrorBadStringTable:
            return "the module's string table is malformed";
        case HostErrorUnknownParam:
            return "the module asked for a parameter that does not exist";
        case HostErrorNotCheckedOut:
            return "the module checked in a parameter it had not checked out";
        case HostErrorNotOwned:
            return "the module released something the host did not give it";
        case HostErrorTruncated:
            return "a text did not fit its buffer";
        case HostErrorInternal:
            return "the host failed internally";
        // An unlisted code keeps its number, so 77 reads "error 77" and the caller still has
        // something to report.
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace refhost
