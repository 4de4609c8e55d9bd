#include <controls/closest_name.h>
#include <gtest/gtest.h>

#include <vector>

namespace controls {
namespace {

TEST(ClosestName, SuggestsOnlyANameNearEnoughToBeMeant) {
    const std::vector<std::string> options = {"tile-width",   "tile-height", "frames",       "fps",
                                              "mirror-edges", "phase",       "shutter-angle"};
    struct Case {
        const char* given;
        std::optional<std::string> suggested;
    };
    const Case cases[] = {
        {"tilewidth", "tile-width"},  // a dash left out
        {"tile-widht", "tile-width"},
        {"fsp", "fps"},                  // two letters swapped count one edit
        {"Tile-Height", "tile-height"},  // case ignored
        {"tile-hieght", "tile-height"},
        {"frame", "frames"},
        {"shuter-angle", "shutter-angle"},
        {"mirror", "mirror-edges"},   // the one name it begins
        {"tile", std::nullopt},       // begins two names
        {"tile-size", std::nullopt},  // four edits from tile-width: too far
        {"fp", "fps"},                // one edit is allowed even to a short name
        {"jobs", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(closestName(c.given, options), c.suggested);
    }
    EXPECT_EQ(closestControlName("horizontal-phase-shfit"), "horizontal-phase-shift");
    EXPECT_EQ(closestControlName("tile-size"), std::nullopt);
}

}  // namespace
}  // namespace controls
