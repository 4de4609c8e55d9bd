// The texts of options: keyframe tracks, frame rates, frame ranges, numbers
// and frame-number patterns. The first byte picks the parser; the rest is
// its text. Whatever is accepted must be written back as text that reads
// the same; a frame pattern must read its own names back as their frames.
#include <pipeline/errors.h>
#include <pipeline/settings/frame_pattern.h>
#include <pipeline/settings/keyframe_syntax.h>
#include <pipeline/settings/value_text.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Aborting, rather than throwing, makes the fuzzer keep the input as a crash, and no catch in the
// callers can take it for a refusal.
[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_texts: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Keys are compared by position, so the same keys in another order count as different tracks.
bool sameKeys(const pipeline::TrackSpec& a, const pipeline::TrackSpec& b) {
    if (a.keys.size() != b.keys.size()) return false;
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
        const auto& p = a.keys[i];
        const auto& q = b.keys[i];
        // Bit for bit: the writer promises every bit back. A constant's
        // frame and interpolation mean nothing, and are not written.
        const bool constant = a.isConstant();
        // memcmp on the doubles tells -0.0 from 0.0 and lets a NaN match an identical NaN, neither
        // of which == would do.
        if ((!constant &&
             (std::memcmp(&p.frame, &q.frame, sizeof p.frame) != 0 || p.hold != q.hold)) ||
            std::memcmp(&p.x, &q.x, sizeof p.x) != 0 || std::memcmp(&p.y, &q.y, sizeof p.y) != 0) {
            return false;
        }
    }
    return true;
}

// The first parse stands outside the try, so a refusal of the fuzzed text goes up to the entry
// point as a normal outcome. Once a track is accepted, a refusal of its written form is a failure,
// hence the catch around the second parse.
void track(std::string_view text, pipeline::ValueKind kind) {
    const pipeline::TrackSpec parsed = pipeline::parseTrack(text, kind);
    const std::string written = pipeline::formatTrack(parsed, kind);
    try {
        if (!sameKeys(pipeline::parseTrack(written, kind), parsed)) {
            broken("a track written back as another", std::string(text) + "\n" + written);
        }
    } catch (const pipeline::UsageError& error) {
        broken("a written track is refused", written + "\n" + error.what());
    }
}

void rate(std::string_view text) {
    const pipeline::FrameRate parsed = pipeline::parseFrameRate(text);
    if (parsed.num <= 0 || parsed.den <= 0) broken("a rate not above 0", std::string(text));
    const pipeline::FrameRate back = pipeline::parseFrameRate(pipeline::formatFrameRate(parsed));
    if (back.num != parsed.num || back.den != parsed.den) {
        broken("a rate written back as another", std::string(text));
    }
    // Frame 0 must exist at every accepted rate, however extreme.
    if (pipeline::lastFrameAt(parsed) < 0) broken("no frame at the rate", std::string(text));
}

// Both ends belong to the range, so first == last is a valid range of one frame.
void range(std::string_view text) {
    const pipeline::FrameRange parsed = pipeline::parseFrameRange(text);
    if (parsed.first < 0 || parsed.last < parsed.first) broken("a bad range", std::string(text));
    const pipeline::FrameRange back = pipeline::parseFrameRange(pipeline::formatFrameRange(parsed));
    if (back.first != parsed.first || back.last != parsed.last) {
        broken("a range written back as another", std::string(text));
    }
}

void pattern(std::string_view text, std::int64_t frame) {
    const pipeline::FramePattern parsed(text);
    for (const std::int64_t f :
         {frame, std::int64_t{0}, std::int64_t{-1}, std::int64_t{99999},
          std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        const std::string name = parsed.expand(f);
        // Without a frame field nothing in the name tells the frame, so only patterns with one are
        // read back.
        if (parsed.hasFrameField() && parsed.frameOf(name) != f) {
            broken("a name not read back as its frame", std::string(text) + " " + name);
        }
    }
    (void)parsed.inFolder("/r").expand(frame);
}

// Two patterns split at the first '|'; a frame the check names must be one
// whose output is some input's name in the range.
void overwrite(std::string_view text, std::int64_t first, std::uint8_t length) {
    // Only the first bar splits: "a|b|c" gives the patterns "a" and "b|c".
    const auto bar = text.find('|');
    if (bar == std::string_view::npos) return;
    const pipeline::FramePattern reads(text.substr(0, bar));
    const pipeline::FramePattern writes(text.substr(bar + 1));
    // Folds a negative start into the valid frames without overflow: -1 becomes 0 and the smallest
    // int64 becomes the largest, where a plain negation would overflow.
    first = first < 0 ? -(first + 1) : first;
    // Tests the room left before adding, since first + length could overflow. With length 63 and
    // first 10 below the maximum, last becomes the maximum.
    const std::int64_t last = first > std::numeric_limits<std::int64_t>::max() - length
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : first + length;
    const auto frame = pipeline::frameOverwritingAnInput(reads, writes, first, last);
    if (!frame) return;
    if (*frame < first || *frame > last) broken("a frame outside the range", std::string(text));
    bool found = false;
    for (std::int64_t g = first; g <= last && !found; ++g) {
        found = reads.expand(g) == writes.expand(*frame);
        // Leaves before ++g, which would overflow when last is the largest int64.
        if (g == last) break;
    }
    if (!found) broken("a frame whose output is no input", std::string(text));
}

}  // namespace

// Input layout: byte 0 picks the parser, bytes 1 to 8 are a frame number, byte 9 a small
// parameter, and the text starts at byte 10. An input of exactly 10 bytes tests the empty text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const std::uint8_t choice = data[0];
    std::int64_t number = 0;
    // Copied because data + 1 need not be aligned for an int64.
    std::memcpy(&number, data + 1, sizeof number);
    const std::uint8_t extra = data[9];
    const std::string_view text(reinterpret_cast<const char*>(data) + 10, size - 10);
    try {
        switch (choice % 8) {
            case 0:
            case 1:
                track(text, static_cast<pipeline::ValueKind>(extra % 4));
                break;
            case 2:
                rate(text);
                break;
            case 3:
                range(text);
                break;
            case 4:
                pattern(text, number);
                break;
            case 5:
                // At most 63 is added to the first frame, so the search in overwrite expands no
                // more than 64 input names.
                overwrite(text, number, extra % 64);
                break;
            case 6:
                (void)pipeline::parseNumber(text);
                (void)pipeline::parseInteger(text);
                break;
            default:
                (void)pipeline::parseQuality(text);
                break;
        }
    } catch (const pipeline::UsageError& error) {
        // A refusal is a valid result provided its message is one line. Any other exception type
        // escapes and ends the run as a crash.
        if (std::string_view(error.what()).find('\n') != std::string_view::npos) {
            broken("a message of more than one line", error.what());
        }
    }
    return 0;
}
