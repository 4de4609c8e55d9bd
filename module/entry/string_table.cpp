/*
 * Holds the module's texts as "key=default" entries in one static table, which is handed to the
 * host at set-up and also serves as the local fallback for texts that cannot be used. Both lookups
 * go by position, so the entry order must match the index constants.
 */
#include "entry/string_table.h"

#include <cstring>

namespace quiltra {

namespace {

constexpr std::uintptr_t AllBits = ~std::uintptr_t{0};

// Display name, version (major, minor), a notice, and what the effect does;
// "#{cr}" breaks lines in the host's markup.
StringEntry entries[StringCount + 1] = {
    {"$$$/Vexa/Quiltra/LStr/0000=Quiltra, v%ld.%ld#{cr}#{cr}Copyright 2026 the Quiltra "
     "developers.#{cr}#{cr}Tiles an image with motion blur.",
     0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0001=Tile Center", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0002=Tile Width", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0003=Tile Height", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0004=Phase", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0005=Horizontal Phase Shift", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0006=... or Vertical?", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0007=Output Width", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0008=Output Height", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0009=Mirror Edges", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0010= ", 0, 0, 0},
    {"$$$/Vexa/Quiltra/LStr/0011=Quiltra cannot allocate a buffer larger than %d pixels in "
     "either dimension.",
     0, 0, 0},
    {nullptr, AllBits, AllBits, 0},
};

// The count includes the closing entry: 12 + 1 = 13.
StringTable table = {StringTableName, StringCount + 1, entries};

}  // namespace

StringTable* moduleStringTable() { return &table; }

const char* defaultText(std::int32_t index) {
    // Keeps index 12, the closing entry with its null text, away from strchr.
    if (index < 0 || index >= StringCount) return "";
    const char* text = entries[index].text;
    // Splits at the first "=", so a default may itself contain one; entry 1 yields "Tile Center".
    const char* equals = std::strchr(text, '=');
    return equals ? equals + 1 : text;
}

}  // namespace quiltra
