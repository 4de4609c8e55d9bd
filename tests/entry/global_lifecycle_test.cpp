// Command dispatch, global set-up and tear-down, and the about command.
#include "entry/global_lifecycle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/global_data.h"
#include "entry_fixture.h"
#include "host/host_interface.h"
#include "recording_host.h"

namespace quiltra {
namespace {

using test::GlobalSetUpTest;
using test::RecordingHost;

// No global set-up runs here, yet each call answers NoError, while the next test wants the known
// commands refused in that same state. An unknown selector therefore has to be told apart before
// missing global data counts as an error. Both records are compared byte for byte, so even a write
// to a field that no other test looks at shows up.
TEST(Dispatch, UnknownSelectorsDoNothing) {
    for (const std::int32_t selector : {2, 5, 6, 7, 8, 9, 12, 1000, -1, -11}) {
        SCOPED_TRACE(selector);
        RecordingHost host;
        const HostInput inBefore = *host.in();
        const HostOutput outBefore = *host.out();
        EXPECT_EQ(FilterMain(selector, host.in(), host.out(), host.params(), nullptr), NoError);
        EXPECT_TRUE(host.calls().empty());
        EXPECT_EQ(std::memcmp(&inBefore, host.in(), sizeof(HostInput)), 0);
        EXPECT_EQ(std::memcmp(&outBefore, host.out(), sizeof(HostOutput)), 0);
    }
}

TEST(Dispatch, CommandsBeforeGlobalSetupAnswer4AndTouchNothing) {
    // A handle points at a pointer to its block, so there are two levels that can be null. The
    // first pass leaves globalData as a fresh host has it; the second gives it a handle that is
    // not null but leads to a null block pointer.
    void* noBlock = nullptr;  // a handle whose block is gone
    for (const bool withEmptyHandle : {false, true}) {
        for (const std::int32_t selector : {CommandAbout, CommandGlobalSetdown, CommandParamsSetup,
                                            CommandFrameSetup, CommandRender}) {
            SCOPED_TRACE(::testing::Message()
                         << "selector " << selector << (withEmptyHandle ? ", empty handle" : ""));
            RecordingHost host;
            if (withEmptyHandle) host.in()->globalData = &noBlock;
            ImageWorld* output = host.output(100, 100);
            const HostInput inBefore = *host.in();
            const HostOutput outBefore = *host.out();
            const ImageWorld outputBefore = *output;
            EXPECT_EQ(FilterMain(selector, host.in(), host.out(), host.params(), output),
                      ErrorGlobalSetupFailed);
            EXPECT_TRUE(host.calls().empty());
            EXPECT_EQ(std::memcmp(&inBefore, host.in(), sizeof(HostInput)), 0);
            EXPECT_EQ(std::memcmp(&outBefore, host.out(), sizeof(HostOutput)), 0);
            EXPECT_EQ(std::memcmp(&outputBefore, output, sizeof(ImageWorld)), 0);
            EXPECT_TRUE(host.nothingLeaked());
        }
    }
}

TEST(GlobalSetup, HandsOverTheStringTableAndReportsVersionAndFlags) {
    RecordingHost host;
    // Bits are set beforehand to show that set-up adds its own flags and keeps those already
    // there: 0x1 with 0x80200 gives 0x80201, and 0x2 with 0x8000000 gives 0x8000002.
    host.out()->outFlags = 0x1;
    host.out()->outFlags2 = 0x2;
    ASSERT_EQ(FilterMain(CommandGlobalSetup, host.in(), host.out(), nullptr, nullptr), NoError);

    EXPECT_EQ(host.out()->outFlags, 0x80201u);
    EXPECT_EQ(host.out()->outFlags2, 0x8000002u);
    EXPECT_EQ(host.out()->version, 820737u);
    // The packed number taken apart: 524288 + 294912 + 1536 + 1 = 820737. The leading 1 and 9 are
    // the numbers the about text shows as v1.9, so a version change has to reach both places.
    EXPECT_EQ(host.out()->version, (1u << 19) + (9u << 15) + (3u << 9) + 1u);
    ASSERT_NE(host.in()->globalData, nullptr);
    // Both records must carry the same handle: set-up reports it through the output record, and
    // later commands look for it in the input record.
    EXPECT_EQ(host.in()->globalData, host.out()->globalData);
    EXPECT_NE(globalDataOf(host.in())->stringTable, nullptr);

    const auto& table = host.receivedStringTable();
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->name, "ZORV_Quiltra");
    // Twelve texts, numbered 0000 to 0011, and one closing entry without a text.
    EXPECT_EQ(table->count, 13);
    EXPECT_EQ(table->flags, 4096);
    const std::vector<std::string> expected = {
        "$$$/Vexa/Quiltra/LStr/0001=Tile Center",
        "$$$/Vexa/Quiltra/LStr/0002=Tile Width",
        "$$$/Vexa/Quiltra/LStr/0003=Tile Height",
        "$$$/Vexa/Quiltra/LStr/0004=Phase",
        "$$$/Vexa/Quiltra/LStr/0005=Horizontal Phase Shift",
        "$$$/Vexa/Quiltra/LStr/0006=... or Vertical?",
        "$$$/Vexa/Quiltra/LStr/0007=Output Width",
        "$$$/Vexa/Quiltra/LStr/0008=Output Height",
        "$$$/Vexa/Quiltra/LStr/0009=Mirror Edges",
        "$$$/Vexa/Quiltra/LStr/0010= ",
        "$$$/Vexa/Quiltra/LStr/0011=Quiltra cannot allocate a buffer larger than %d pixels in "
        "either dimension.",
    };
    ASSERT_EQ(table->entries.size(), 13u);
    const std::string about = table->entries[0].text.value_or("");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "starts with". Only the beginning and the end of the about text are fixed here; what stands
    // between them may change without breaking the test.
    EXPECT_EQ(about.rfind("$$$/Vexa/Quiltra/LStr/0000=Quiltra, v%ld.%ld#{cr}#{cr}", 0), 0u);
    EXPECT_TRUE(about.ends_with("#{cr}#{cr}Tiles an image with motion blur."));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table->entries[i + 1].text.value_or("<none>"), expected[i]);
        EXPECT_EQ(table->entries[i + 1].word1, 0u);
    }
    const auto& closing = table->entries[12];
    // The closing entry differs from the ones before it by having no text and by a first word of
    // all ones, where entries 1 to 11 have 0.
    EXPECT_FALSE(closing.text.has_value());
    EXPECT_EQ(closing.word1, ~std::uintptr_t{0});
    EXPECT_EQ(closing.word2, ~std::uintptr_t{0});
    EXPECT_EQ(closing.word3, 0u);

    ASSERT_EQ(FilterMain(CommandGlobalSetdown, host.in(), host.out(), nullptr, nullptr), NoError);
    // Tear-down has to clear the handle in both records, or one of them would keep pointing at a
    // released block.
    EXPECT_EQ(host.in()->globalData, nullptr);
    EXPECT_EQ(host.out()->globalData, nullptr);
    EXPECT_TRUE(host.nothingLeaked());
}

TEST(GlobalSetup, FailuresReleaseWhatWasTakenAndSayWhy) {
    struct Case {
        const char* name;
        // The host call that is made to fail on its first use.
        const char* failingOp;
        bool tableKeepsReference;
        ErrorCode expected;
    };
    // A refused table passes the host's own code 31 on. A missing handle gives 4 although the host
    // is told to fail with 31; that is the same answer the other commands give when there is no
    // global data.
    const Case cases[] = {
        {"table refused", "createStringTable", false, 31},
        {"table refused but referenced", "createStringTable", true, 31},
        {"no handle", "newHandle", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.failOn(c.failingOp, 1, 31);
        // With this set, the refused table still leaves a reference behind, and the leak check at
        // the end of the case holds only if set-up gives it back in spite of the error.
        host.setFailedStringTableKeepsReference(c.tableKeepsReference);
        host.out()->version = 5;
        host.out()->outFlags = 0x1;
        EXPECT_EQ(FilterMain(CommandGlobalSetup, host.in(), host.out(), nullptr, nullptr),
                  c.expected);
        EXPECT_STREQ(host.out()->message, "Quiltra could not be initialized.");
        // The failure adds only 0x100 to the 0x1 set above. None of the bits of a successful
        // set-up (0x80200) appear, and outFlags2 and the version keep the values they had before
        // the call.
        EXPECT_EQ(host.out()->outFlags, 0x101u);
        EXPECT_EQ(host.out()->outFlags2, 0u);
        EXPECT_EQ(host.out()->version, 5u);
        EXPECT_EQ(host.in()->globalData, nullptr);
        EXPECT_EQ(host.out()->globalData, nullptr);
        EXPECT_TRUE(host.nothingLeaked());
    }
}

// The host refuses to release the string table with code 8, but tear-down must not pass that on or
// stop there: the handle is still disposed of, exactly once, and cleared in both records.
TEST_F(GlobalSetUpTest, TearDownSucceedsWhenTheReleaseFails) {
    host.failOn("releaseStringTable", 1, 8);
    EXPECT_EQ(FilterMain(CommandGlobalSetdown, host.in(), host.out(), nullptr, nullptr), NoError);
    EXPECT_EQ(host.in()->globalData, nullptr);
    EXPECT_EQ(host.out()->globalData, nullptr);
    EXPECT_EQ(host.countOf("disposeHandle"), 1);
}

TEST_F(GlobalSetUpTest, AboutNamesTheVersion) {
    EXPECT_EQ(FilterMain(CommandAbout, host.in(), host.out(), nullptr, nullptr), NoError);
    const std::string message = host.out()->message;
    EXPECT_EQ(message.rfind("Quiltra, v1.9#{cr}#{cr}", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with("Tiles an image with motion blur.")) << message;
    EXPECT_EQ(host.out()->outFlags, 0x80200u);  // untouched by the about command
}

// A localised text is used only if its conversions are exactly two of the kind %ld, which take the
// numbers 1 and 9; otherwise the built-in text takes its place. The expected starts tell the two
// apart, since "Version 1.9" can come only from the localised text and "v1.9" only from the
// built-in one.
TEST_F(GlobalSetUpTest, AboutUsesALocalisedTextOnlyWhenItIsASafeFormat) {
    struct Case {
        const char* localised;
        const char* expectedStart;
    };
    // A doubled percent sign is no conversion, so "%ld%% %ld" still has two and prints "1% 9". In
    // "%2ld.%-3ld|" the 1 is padded on the left to two places and the 9 on the right to three,
    // which gives " 1.9  |".
    const Case cases[] = {
        {"Quiltra, Version %ld.%ld", "Quiltra, Version 1.9"},
        {"%ld%% %ld", "1% 9"},
        {"Quiltra %s %ld", "Quiltra, v1.9"},  // a text argument it would read from nowhere
        {"Quiltra %ld", "Quiltra, v1.9"},     // too few conversions
        {"%ld.%ld %n", "Quiltra, v1.9"},      // would write through an argument
        {"%ld.%ld.%ld", "Quiltra, v1.9"},     // too many
        {"%*ld.%ld", "Quiltra, v1.9"},        // would read a width argument
        {"%2ld.%-3ld|", " 1.9  |"},           // widths the message can hold
        {"%512ld.%ld", "Quiltra, v1.9"},      // a field wider than the whole message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localised);
        // String 0 is the about text. All cases share the fixture's host, so each one replaces the
        // text of the case before.
        host.setString(0, c.localised);
        EXPECT_EQ(FilterMain(CommandAbout, host.in(), host.out(), nullptr, nullptr), NoError);
        EXPECT_EQ(std::string(host.out()->message).rfind(c.expectedStart, 0), 0u)
            << host.out()->message;
    }
}

TEST_F(GlobalSetUpTest, AboutTextFitsTheMessageWhateverItsLength) {
    // The two conversions at the end make this an acceptable format, so the long text itself is
    // used and has to be cut. The built-in text would not fill the message.
    host.setString(0, std::string(4 * MessageCapacity, 'x') + "%ld%ld");
    EXPECT_EQ(FilterMain(CommandAbout, host.in(), host.out(), nullptr, nullptr), NoError);
    // One byte of the message stays for the terminating zero.
    EXPECT_EQ(std::strlen(host.out()->message), MessageCapacity - 1);
}

}  // namespace
}  // namespace quiltra
