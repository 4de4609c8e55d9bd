/*
 * Searches in two passes: first for the smallest edit distance within a limit, then, when nothing
 * is near enough, for a single candidate that starts with the given text. Both passes compare
 * lowercased copies but return the candidate in its own spelling.
 */
#include "controls/closest_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "controls/control_table.h"

namespace controls {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Edits between a and b, a swap of two neighbours counting as one.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i characters of a and the first j of b, so
    // row 0 and column 0 are pure insertions or deletions.
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // The last two characters are swapped: "wdith" against "width" costs 1 here, where two
            // changes would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

std::optional<std::string> closestName(std::string_view given,
                                       std::span<const std::string> candidates) {
    const std::string wanted = lower(given);
    if (wanted.empty()) return std::nullopt;
    const std::size_t allowed = std::max<std::size_t>(1, wanted.size() / 3);
    const std::string* best = nullptr;
    // One above the limit, so the strict comparison below rejects distant names and keeps the
    // first of equals. For "phase" the limit is 5 / 3 = 1, and the search starts from 2.
    std::size_t bestDistance = allowed + 1;
    for (const auto& candidate : candidates) {
        const std::size_t distance = editDistance(wanted, lower(candidate));
        if (distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (best != nullptr) return *best;

    // "tile-w" is 4 edits from "tile-width" with 2 allowed, yet it is found here as the only name
    // with that beginning; "tile" begins three names and gives none.
    if (wanted.size() < 3) return std::nullopt;
    const std::string* prefixed = nullptr;
    for (const auto& candidate : candidates) {
        if (!lower(candidate).starts_with(wanted)) continue;
        if (prefixed != nullptr) return std::nullopt;  // ambiguous
        prefixed = &candidate;
    }
    if (prefixed != nullptr) return *prefixed;
    return std::nullopt;
}

std::optional<std::string> closestControlName(std::string_view given) {
    std::vector<std::string> names;
    for (const Control& control : Table) names.emplace_back(control.name);
    return closestName(given, names);
}

}  // namespace controls
