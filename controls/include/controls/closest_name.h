// "Did you mean ...?": the known name nearest to a misspelt one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace controls {

// The candidate nearest to given by edits (an insertion, a deletion, a
// change or a swap of neighbours each count one, case ignored), when near
// enough to be what was meant: at most a third of given's length, at least
// one edit. A unique candidate that given begins (three letters or more)
// also counts. The first of equally near candidates wins.
std::optional<std::string> closestName(std::string_view given,
                                       std::span<const std::string> candidates);

// closestName over the names of the control table.
std::optional<std::string> closestControlName(std::string_view given);

}  // namespace controls
