// The module's localised texts: twelve "key=default" entries and a closing
// entry, handed to the host at global set-up.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace quiltra {

// Indices of the texts in the table.
inline constexpr std::int32_t StringAbout = 0;
inline constexpr std::int32_t StringTileCenter = 1;
inline constexpr std::int32_t StringTileWidth = 2;
inline constexpr std::int32_t StringTileHeight = 3;
inline constexpr std::int32_t StringPhase = 4;
inline constexpr std::int32_t StringHorizontalPhaseShift = 5;
inline constexpr std::int32_t StringOrVertical = 6;
inline constexpr std::int32_t StringOutputWidth = 7;
inline constexpr std::int32_t StringOutputHeight = 8;
inline constexpr std::int32_t StringMirrorEdges = 9;
inline constexpr std::int32_t StringBlank = 10;
inline constexpr std::int32_t StringBufferTooLarge = 11;
inline constexpr std::int32_t StringCount = 12;  // texts, without the closing entry

inline constexpr const char* StringTableName = "ZORV_Quiltra";

// The table the host loads. Writable module storage, as the host may expect.
StringTable* moduleStringTable();

// The default text of entry index: the part of its text after "=".
const char* defaultText(std::int32_t index);

}  // namespace quiltra
