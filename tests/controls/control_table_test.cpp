// The table of controls against what the built module declares, and the
// texts made from both.
#include <controls/control_table.h>
#include <controls/module_controls.h>
#include <gtest/gtest.h>

#include <cctype>

namespace controls {
namespace {

// "Tile Width" -> "tile-width": our names are the module's own, dashed.
std::string dashed(const std::string& displayName) {
    std::string name;
    for (const char c : displayName) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold.
        name += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// Opens the built module once for the whole suite, since loading it per test would gain nothing:
// the tests here just read its declarations. They share host_, so a test that changed it would
// affect those that run after it.
class ModuleControls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        host_ = std::make_unique<refhost::Host>(refhost::Host::open(QUILTRA_MODULE_PATH));
    }
    static void TearDownTestSuite() {
        // Closing is a step of its own so that an error from it is reported as a test failure;
        // reset() then destroys the host before static destruction begins.
        EXPECT_NO_THROW(host_->close());
        host_.reset();
    }
    // The name must be in Table: find() gives null for an unknown one, and the result is
    // dereferenced unchecked.
    static const refhost::ControlInfo& info(std::string_view name) {
        return declared(*host_, *find(name), name);
    }
    static std::unique_ptr<refhost::Host> host_;
};
std::unique_ptr<refhost::Host> ModuleControls::host_;

// An entry out of order or of the wrong kind would send a value to another
// control, or be refused at every render.
TEST_F(ModuleControls, EachEntryIsTheModulesControlOfItsIndex) {
    // Equal sizes, together with the index check on each entry below, rule out a control that the
    // module declares and the table lacks.
    ASSERT_EQ(host_->controls().size(), Table.size());
    for (const Control& control : Table) {
        SCOPED_TRACE(std::string(control.name));
        const refhost::ControlInfo& declaredInfo = declared(*host_, control, control.name);
        EXPECT_EQ(declaredInfo.index, moduleIndex(control));
        EXPECT_EQ(dashed(declaredInfo.displayName()), control.name);
        // Addresses are compared, not contents: both lookups must return the entry inside Table
        // itself, not a copy or a look-alike.
        EXPECT_EQ(find(control.name), &control);
        EXPECT_EQ(atIndex(moduleIndex(control)), &control);
        EXPECT_FALSE(control.help.empty());
    }
    EXPECT_EQ(find("tile-size"), nullptr);
    // Control indices start at 1, so 0 and one past the table's size are the nearest values
    // outside it, and both must give null.
    EXPECT_EQ(atIndex(0), nullptr);
    EXPECT_EQ(atIndex(static_cast<std::int32_t>(Table.size()) + 1), nullptr);
}

TEST(ModuleControlsRefused, AControlDeclaredOtherwiseIsRefusedByTheNameShown) {
    refhost::Host host = refhost::Host::open(MISDECLARED_MODULE_PATH);
    struct Case {
        const char* name;
        const char* shown;
        const char* message;
    };
    // Covers both refusals: control 1 exists but is of the wrong kind, and control 2 is absent.
    // The message opens with the name as the caller shows it, so tile-width looked up but shown as
    // tile_width is reported as tile_width.
    const Case cases[] = {
        {"tile-center", "--tile-center",
         "--tile-center: the module's control 1 (Tile Center) is a checkbox, not a point"},
        {"tile-width", "tile_width", "tile_width: the module declares no control 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            declared(host, *find(c.name), c.shown);
            ADD_FAILURE() << "accepted";
        } catch (const refhost::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    host.close();
}

TEST_F(ModuleControls, DefaultsRangesAndClampsReadAsAUserWritesThem) {
    struct Case {
        const char* name;
        const char* defaultText;
        const char* rangeText;
    };
    // An empty range text means that there are no limits to tell the user, as for a point, a
    // checkbox or an angle.
    const Case cases[] = {
        {"tile-center", "the layer's centre", ""},
        {"tile-width", "100 %", "0 to 100 %"},
        {"output-height", "100 %", "0 to 30000 %"},
        {"mirror-edges", "off", ""},
        {"phase", "0 degrees", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeDefault(info(c.name)), c.defaultText);
        EXPECT_EQ(describeRange(info(c.name)), c.rangeText);
    }
    // The values are the control's index, its display name, the frame, the value sent and the
    // value used. The last argument of describeClamp decides whether the frame is mentioned: the
    // same notice reads "at frame 3" only with true.
    const refhost::ClampNotice notice{2, "Tile Width", 3, 150, 100};
    EXPECT_EQ(describeClamp("--tile-width", notice, info("tile-width"), false),
              "--tile-width value 150 is outside 0 to 100 %; clamped to 100");
    EXPECT_EQ(describeClamp("tile_width", notice, info("tile-width"), true),
              "tile_width value 150 at frame 3 is outside 0 to 100 %; clamped to 100");
    // A point has no range text to quote, so the message falls back to "is out of range".
    const refhost::ClampNotice far{1, "Tile Center", 0, 1e6, 32768};
    EXPECT_EQ(describeClamp("--tile-center", far, info("tile-center"), false),
              "--tile-center value 1e+06 is out of range; clamped to 32768");
}

TEST(ControlTable, NamesForOtherLanguagesAndSwitchWords) {
    EXPECT_EQ(identifierName(*find("horizontal-phase-shift")), "horizontal_phase_shift");
    struct Case {
        const char* text;
        std::optional<bool> value;
    };
    // Matching is exact, so "On" is not a switch word. An empty optional differs from false:
    // unknown text must not pass for "off".
    const Case cases[] = {{"on", true},   {"yes", true}, {"true", true},   {"1", true},
                          {"off", false}, {"no", false}, {"false", false}, {"0", false},
                          {"On", {}},     {"maybe", {}}, {"", {}},         {"2", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(switchWord(c.text), c.value);
    }
}

}  // namespace
}  // namespace controls
