// Which reader an input file goes to, from its first bytes.
//
// OpenImageIO, asked to open a file its extension's reader refuses, tries
// every reader it has; some of them read a large file of the wrong kind for
// minutes (a zero-filled file keeps the IFF reader seeking chunk by chunk).
// So one reader is chosen here and no other is tried: the one the file's
// signature names, or, for the few formats that have none, the one its
// extension names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pipeline {

// Enough of a file's start for every signature below.
inline constexpr std::size_t SignatureBytes = 132;

// OpenImageIO's name of the format whose signature the bytes start with
// ("png", "jpeg", "openexr", ...), or "" for none.
std::string formatOfSignature(std::span<const std::uint8_t> header);

// True for a format whose files carry no signature of their own (TGA), or
// one whose reader identifies its files itself (camera raw, movies): these
// are read when the extension names them.
bool formatWithoutSignature(const std::string& format);

}  // namespace pipeline
