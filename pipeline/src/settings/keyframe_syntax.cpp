/*
 * Converts keyframe text such as "0@0:hold;100@10" to a TrackSpec and back. parseTrack cuts the
 * text into pieces, gives the part before '@' to parseKeyValue, reads the frame and interpolation
 * itself, and has checkKeyOrder test the finished list. formatTrack writes the same syntax, so the
 * separators and defaults of the two must change together.
 */
#include "pipeline/settings/keyframe_syntax.h"

#include <charconv>
#include <string>
#include <vector>

#include "pipeline/errors.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Treats separators as a set of characters. Empty pieces are kept, so that "1@0;;2@5" can be
// refused by parseTrack instead of passing unnoticed. The pieces are views into text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character, so the final piece is stored without a separator
    // after it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            parts.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

std::string formatFrame(double frame) {
    std::string text = std::to_string(frame);
    // std::to_string writes six decimals: "12.500000" becomes "12.5", and "10.000000" becomes
    // "10." and then "10". The point stops the erasing before the zeros of a whole number.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

// Reads a value without its frame. The kind decides both the spelling and, for a switch, the hold
// flag that parseTrack may not turn off.
KeySpec parseKeyValue(std::string_view text, ValueKind kind) {
    KeySpec key;
    text = trim(text);
    switch (kind) {
        case ValueKind::Point: {
            const auto parts = split(text, ",");
            if (parts.size() != 2) {
                throw UsageError("expected a point X,Y, got " + quoted(text));
            }
            key.x = parseNumber(parts[0]);
            key.y = parseNumber(parts[1]);
            break;
        }
        case ValueKind::Percent:
            // "50%" as people write a percentage.
            if (text.ends_with('%')) text.remove_suffix(1);
            key.x = parseNumber(text);
            break;
        case ValueKind::Degrees:
            key.x = parseNumber(text);
            break;
        case ValueKind::Switch:
            if (const auto on = controls::switchWord(text)) {
                key.x = *on ? 1 : 0;
            } else {
                throw UsageError("expected on or off (yes/no, true/false, 1/0), got " +
                                 quoted(text));
            }
            // There is nothing between on and off to pass through, so a switch holds its value
            // until the next key.
            key.hold = true;
            break;
    }
    return key;
}

void checkKeyOrder(const TrackSpec& track) {
    for (std::size_t i = 1; i < track.keys.size(); ++i) {
        // Written as a negated "greater than" so that equal frames fail too, as would a NaN, for
        // which every ordering comparison is false.
        if (!(track.keys[i].frame > track.keys[i - 1].frame)) {
            throw UsageError("keyframe at frame " + formatFrame(track.keys[i].frame) +
                             " does not come after frame " + formatFrame(track.keys[i - 1].frame));
        }
    }
}

TrackSpec parseTrack(std::string_view text, ValueKind kind) {
    // Points use the comma inside their value, so only ';' separates their keys.
    const auto pieces = split(text, kind == ValueKind::Point ? ";" : ";,");
    TrackSpec track;
    bool anyFrame = false;
    for (const auto piece : pieces) {
        if (piece.empty()) throw UsageError("empty keyframe in " + quoted(text));
        const auto at = piece.find('@');
        // Without an '@', at is npos and substr returns the whole piece.
        KeySpec key = parseKeyValue(piece.substr(0, at), kind);
        if (at != std::string_view::npos) {
            anyFrame = true;
            std::string_view when = piece.substr(at + 1);
            const auto colon = when.find(':');
            // Without a colon, key.hold stays as parseKeyValue left it.
            if (colon != std::string_view::npos) {
                const auto interp = trim(when.substr(colon + 1));
                if (interp == "hold") {
                    key.hold = true;
                } else if (interp == "linear") {
                    if (kind == ValueKind::Switch) {
                        throw UsageError("a switch cannot change linearly, in " + quoted(piece));
                    }
                    key.hold = false;
                } else {
                    throw UsageError("expected interpolation linear or hold, got " +
                                     quoted(interp));
                }
                when = when.substr(0, colon);
            }
            try {
                // The inner error is replaced so that the message shows the whole piece and says
                // what '@' needs.
                key.frame = parseNumber(trim(when));
            } catch (const UsageError&) {
                throw UsageError("expected a frame number after '@', got " + quoted(piece));
            }
        }
        track.keys.push_back(key);
    }
    // A lone "50" is a constant and needs no frame. Once there are several keys, or one has a
    // frame, all must have one. This takes a second pass because the piece lacking '@' may come
    // first, as in "0;100@5".
    if (track.keys.size() > 1 || anyFrame) {
        for (const auto piece : pieces) {
            if (piece.find('@') == std::string_view::npos) {
                throw UsageError("keyframe " + quoted(piece) + " needs @FRAME");
            }
        }
    }
    checkKeyOrder(track);
    return track;
}

std::string formatTrack(const TrackSpec& track, ValueKind kind) {
    const auto number = [](double value) {
        char buffer[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, which fits well within 32 characters.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        return std::string(buffer, end);
    };
    std::string text;
    for (const auto& key : track.keys) {
        // Always ';', never ',', because a point has a comma inside its value.
        if (!text.empty()) text += ';';
        switch (kind) {
            case ValueKind::Point:
                text += number(key.x);
                text += ',';
                text += number(key.y);
                break;
            case ValueKind::Percent:
            case ValueKind::Degrees:
                text += number(key.x);
                break;
            case ValueKind::Switch:
                text += key.x != 0 ? "on" : "off";
                break;
        }
        // A constant is written as its bare value, with no frame.
        if (track.isConstant()) break;
        // Piece by piece: GCC 12 at -O3 misreads "@" + a temporary as an overlapping copy.
        text += '@';
        text += number(key.frame);
        // A switch's hold is left out because parseKeyValue sets it again on reading.
        if (key.hold && kind != ValueKind::Switch) text += ":hold";
    }
    return text;
}

}  // namespace pipeline
