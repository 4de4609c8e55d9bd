// Guarded use of texts that come back from the host: a localised text may be
// used as a printf format only when its conversions are exactly those of the
// module's own default text, and copies into fixed fields never overrun.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_interface.h"

namespace quiltra {

// True when format's conversions, in order, are exactly the given ones
// (e.g. {"ld", "ld"}); "%%" is plain text. Flags and a decimal width no
// wider than the message are allowed, '*' and any other conversion are not.
bool formatConversionsAre(const char* format, const char* const* conversions, std::size_t count);

// The host's text for index when it is a safe format with the conversions
// of the default text, else the module's default text.
const char* safeFormat(const HostInput* in, std::int32_t index, const char* const* conversions,
                       std::size_t count);

// Copies text into a parameter name field through the host, cut at the last
// whole UTF-8 character that fits with its terminator.
void copyParamName(const HostInput* in, char (&name)[ParamNameCapacity], const char* text);

// Length of the longest prefix of text, at most maxBytes long, that ends on
// a UTF-8 character boundary.
std::size_t utf8PrefixLength(const char* text, std::size_t maxBytes);

}  // namespace quiltra
