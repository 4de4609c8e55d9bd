/*
 * Linear searches over the constant control table, and two small text conversions. The pointers
 * handed out point into the table itself, so they stay valid for the whole run and suit
 * moduleIndex, which works by subtracting addresses.
 */
#include "controls/control_table.h"

#include <algorithm>

namespace controls {

const Control* find(std::string_view name) {
    const auto at = std::find_if(Table.begin(), Table.end(),
                                 [&](const Control& control) { return control.name == name; });
    return at != Table.end() ? &*at : nullptr;
}

const Control* atIndex(std::int32_t index) {
    if (index < 1 || index > static_cast<std::int32_t>(Table.size())) return nullptr;
    return &Table[static_cast<std::size_t>(index - 1)];
}

std::string identifierName(const Control& control) {
    std::string name(control.name);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The match is exact, case included: "On" gives no value.
std::optional<bool> switchWord(std::string_view text) {
    for (std::string_view on : {"on", "yes", "true", "1"}) {
        if (text == on) return true;
    }
    for (std::string_view off : {"off", "no", "false", "0"}) {
        if (text == off) return false;
    }
    return std::nullopt;
}

}  // namespace controls
