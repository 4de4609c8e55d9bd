// The eight controls as parameter set-up describes them to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/host_text.h"
#include "entry_fixture.h"
#include "host/host_interface.h"

namespace quiltra {
namespace {

using test::Call;
using test::GlobalSetUpTest;

using ParamsSetupTest = GlobalSetUpTest;

TEST_F(ParamsSetupTest, DescribesTheEightControlsInOrder) {
    ASSERT_EQ(FilterMain(CommandParamsSetup, host.in(), host.out(), nullptr, nullptr), NoError);
    // One more than the eight controls added. The render tests number the controls from 1 to 8 in
    // this same order.
    EXPECT_EQ(host.out()->numParams, 9);
    const auto& params = host.addedParams();
    ASSERT_EQ(params.size(), 8u);
    // No add names a position of its own; the same -1 goes with each, so the order of the calls is
    // what fixes the order of the controls.
    for (const Call& call : host.callsOf("addParam")) EXPECT_EQ(call.ints.at(0), -1);

    struct Expected {
        std::int32_t type;
        const char* name;
        const char* label;
    };
    // A checkbox shows its wording in the label and has a single space as its name. The label
    // column also tells the loop which entries are checkboxes, because the checkbox member of the
    // union means something only for those.
    const Expected expected[] = {
        {ParamPoint, "Tile Center", nullptr},
        {ParamFixedSlider, "Tile Width", nullptr},
        {ParamFixedSlider, "Tile Height", nullptr},
        {ParamFixedSlider, "Output Width", nullptr},
        {ParamFixedSlider, "Output Height", nullptr},
        {ParamCheckbox, " ", "Mirror Edges"},
        {ParamAngle, "Phase", nullptr},
        {ParamCheckbox, " ", "Horizontal Phase Shift"},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(params[i].paramType, expected[i].type);
        EXPECT_STREQ(params[i].name, expected[i].name);
        EXPECT_EQ(params[i].paramFlags, 0);
        if (expected[i].label != nullptr) {
            ASSERT_NE(params[i].u.checkbox.label, nullptr);
            EXPECT_STREQ(params[i].u.checkbox.label, expected[i].label);
            EXPECT_EQ(params[i].u.checkbox.value, 0);
            EXPECT_EQ(params[i].u.checkbox.defaultValue, 0);
        }
    }

    const PointValue& center = params[0].u.point;
    // Fixed point with 16 fractional bits: 0x32 is 50, so 0x320000 stands for 50.0.
    EXPECT_EQ(center.xValue, 0x320000);
    EXPECT_EQ(center.yValue, 0x320000);
    EXPECT_EQ(center.xDefault, 0x320000);
    EXPECT_EQ(center.yDefault, 0x320000);

    struct SliderExpected {
        std::size_t position;
        // The largest value the control accepts, as opposed to the end of the slider's travel
        // below. For the output sizes these are 0x7530 = 30000 and 0x3E8 = 1000, so larger values
        // can be entered than the slider reaches; for the tile sizes both are 0x64 = 100.
        std::int32_t validMax;
        std::int32_t sliderMax;
    };
    for (const SliderExpected s : {SliderExpected{1, 0x640000, 0x640000},
                                   {2, 0x640000, 0x640000},
                                   {3, 0x75300000, 0x3E80000},
                                   {4, 0x75300000, 0x3E80000}}) {
        SCOPED_TRACE(s.position);
        const SliderValue& slider = params[s.position].u.slider;
        EXPECT_EQ(slider.value, 0x640000);
        EXPECT_EQ(slider.defaultValue, 0x640000);
        EXPECT_EQ(slider.validMin, 0);
        EXPECT_EQ(slider.validMax, s.validMax);
        EXPECT_EQ(slider.sliderMin, 0);
        EXPECT_EQ(slider.sliderMax, s.sliderMax);
        EXPECT_EQ(slider.displaySetting, 1);
        EXPECT_EQ(slider.valueText[0], '\0');
        EXPECT_EQ(slider.valueDescription[0], '\0');
    }
    EXPECT_EQ(params[6].u.angle.value, 0);
    EXPECT_EQ(params[6].u.angle.defaultValue, 0);
}

// The recorded calls must match exactly, so an extra lookup or a changed order fails here even if
// the finished controls look the same.
TEST_F(ParamsSetupTest, FetchesBothLabelsFirstThenNamesEachControlBeforeAddingIt) {
    ASSERT_EQ(FilterMain(CommandParamsSetup, host.in(), host.out(), nullptr, nullptr), NoError);
    // The labels of controls 8 and 6, then per control its name entry, the
    // copy into the record and the add.
    std::vector<std::string> expectedNames = {"getString", "getString"};
    for (int control = 1; control <= 8; ++control) {
        expectedNames.insert(expectedNames.end(), {"getString", "copyText", "addParam"});
    }
    EXPECT_EQ(host.callNames(), expectedNames);
    std::vector<std::int64_t> indices;
    for (const Call& call : host.callsOf("getString")) indices.push_back(call.ints.at(0));
    // Strings 5 and 9 are the labels "Horizontal Phase Shift" and "Mirror Edges"; the other eight
    // are the names in control order. String 10, the single space, comes twice because both
    // checkboxes use it as their name.
    EXPECT_EQ(indices, (std::vector<std::int64_t>{5, 9, 1, 2, 3, 7, 8, 10, 4, 10}));
}

// The third add fails with 42. That code is returned, no fourth add is tried, and numParams keeps
// its 77, so the count may be written only once all controls are in.
TEST_F(ParamsSetupTest, ARefusedControlStopsTheSetUp) {
    host.out()->numParams = 77;
    host.failOn("addParam", 3, 42);
    EXPECT_EQ(FilterMain(CommandParamsSetup, host.in(), host.out(), nullptr, nullptr), 42);
    EXPECT_EQ(host.countOf("addParam"), 3);
    EXPECT_EQ(host.out()->numParams, 77);
}

TEST_F(ParamsSetupTest, LongLocalisedNamesAreCutOnACharacterBoundary) {
    // 30 ASCII bytes, then a two-byte character that would straddle byte 31.
    const std::string longName = std::string(30, 'a') + "\xC3\xA9" + "bbbb";
    // String 2 is "Tile Width", the name of the second control, which is why the result is read
    // from position 1.
    host.setString(2, longName);
    ASSERT_EQ(FilterMain(CommandParamsSetup, host.in(), host.out(), nullptr, nullptr), NoError);
    // The two-byte character would end at byte 32, past the 31 bytes there is room for. The cut
    // therefore falls before it, at 30, and the name does not end in half a character.
    EXPECT_EQ(std::string(host.addedParams()[1].name), std::string(30, 'a'));
}

TEST(HostText, FieldWidthsAreCappedAtTheMessageSize) {
    // The conversions the format must contain, in order; the 1 passed with them below is their
    // number.
    static constexpr const char* conversions[] = {"d"};
    struct Case {
        const char* format;
        bool accepted;
    };
    // In "%-0511d" the minus and the zero are flags and the width is 511, the largest accepted.
    // The width has to be limited while its digits are read, because the last case would overflow
    // an integer before a comparison at the end could refuse it.
    const Case cases[] = {
        {"%d", true},
        {"%511d", true},
        {"%-0511d", true},
        {"%000000000000000000000000000000007d", true},  // zeros are flags, however many
        {"%512d", false},
        {"%999999999d", false},
        {"%99999999999999999999999999999999d", false},  // more digits than any integer holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatConversionsAre(c.format, conversions, 1), c.accepted);
    }
}

// The result is the longest prefix of at most maxBytes bytes that ends between two characters. In
// "ab" followed by a three-byte character, a limit of 4 would keep two of the three bytes, so the
// length goes back to 2; a limit of 5 keeps everything. If the first character alone is too long,
// the result is 0.
TEST(HostText, Utf8PrefixLength) {
    struct Case {
        const char* text;
        std::size_t maxBytes;
        std::size_t expected;
    };
    const Case cases[] = {
        {"short", 31, 5},
        {"abcdef", 3, 3},
        {"ab\xC3\xA9", 3, 2},      // would split é
        {"ab\xE2\x82\xAC", 4, 2},  // would split €
        {"ab\xE2\x82\xAC", 5, 5},
        {"\xF0\x9F\x98\x80x", 3, 0},  // a four-byte character longer than the room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8PrefixLength(c.text, c.maxBytes), c.expected);
    }
}

}  // namespace
}  // namespace quiltra
