/*
 * Turns a colour given as text into 8-bit red, green and blue. The forms are tried in turn: a
 * name, then hexadecimal digits after #, then three decimal numbers between commas; text that fits
 * none of them throws UsageError.
 */
#include "pipeline/media/colour_text.h"

#include <array>
#include <charconv>
#include <string>

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// from_chars takes no leading space or plus sign, and the end check refuses trailing text, so
// "12x" and "256" both fail; value is then left as it was.
bool parseByte(std::string_view text, std::uint8_t& value) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number > 255) {
        return false;
    }
    value = static_cast<std::uint8_t>(number);
    return true;
}

}  // namespace

Colour parseColour(std::string_view text) {
    struct Named {
        std::string_view name;
        Colour colour;
    };
    static constexpr std::array<Named, 7> names = {{{"black", {0, 0, 0}},
                                                    {"white", {255, 255, 255}},
                                                    {"grey", {128, 128, 128}},
                                                    {"gray", {128, 128, 128}},
                                                    {"red", {255, 0, 0}},
                                                    {"green", {0, 255, 0}},
                                                    {"blue", {0, 0, 255}}}};
    for (const auto& n : names) {
        if (n.name == text) return n.colour;
    }
    Colour colour;
    // The length alone does not settle the form: "1,2,255" also has 7 characters and goes on to
    // the comma form.
    if (text.size() == 7 || text.size() == 4) {
        if (text.front() == '#' &&
            text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos) {
            const bool shortForm = text.size() == 4;
            auto channel = [&](int i) {
                // The short form doubles each digit, so #f80 reads as ff, 88, 00. In the long form
                // channel 1 takes the two digits from index 3.
                const std::string digits = shortForm ? std::string(2, text[1 + i])
                                                     : std::string(text.substr(1 + 2 * i, 2));
                return static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16));
            };
            return {channel(0), channel(1), channel(2)};
        }
    }
    // Without a comma, first + 1 wraps round to 0 and the second search finds nothing either; the
    // npos tests below come before any substr.
    const auto first = text.find(','), second = text.find(',', first + 1);
    if (first != std::string_view::npos && second != std::string_view::npos &&
        text.find(',', second + 1) == std::string_view::npos &&
        parseByte(text.substr(0, first), colour.r) &&
        parseByte(text.substr(first + 1, second - first - 1), colour.g) &&
        parseByte(text.substr(second + 1), colour.b)) {
        return colour;
    }
    throw UsageError("expected a colour such as black, #RRGGBB or R,G,B (0 to 255), got \"" +
                     std::string(text) + "\"");
}

}  // namespace pipeline::media
