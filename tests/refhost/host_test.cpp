// Loading the module: registration, version, about text, the declared
// controls, localisation and the failures of open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "module_fixture.h"
#include "refhost/error.h"

namespace refhost {
namespace {

using test::ModulePath;

// Opens the real module through Host::open and checks what the resulting Host reports about it.
// Every test opens its own hosts, so closing or moving one cannot disturb another test. The
// control table is compared entry by entry, and the locale and failure tests feed open with small
// text files. Those come from writeFile, which puts the process id in the name so that test
// processes running at once do not overwrite each other; the test that asked for a file removes
// it.
std::filesystem::path writeFile(const std::string& name, const std::string& text) {
    const auto path =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path) << text;
    return path;
}

TEST(HostOpen, ReadsRegistrationVersionAndAbout) {
    Host host = Host::open(ModulePath);
    const Registration& r = host.registration();
    EXPECT_EQ(r.displayName, "Quiltra");
    EXPECT_EQ(r.nameKey, "$$$/Vexa/Effect/Name/Quiltra=Quiltra");
    EXPECT_EQ(r.matchName, "ZORV Quiltra");
    EXPECT_EQ(r.category, "Stylize");
    EXPECT_EQ(r.entryPointName, "FilterMain");
    EXPECT_EQ(r.kind, 0x65464B54);

    EXPECT_EQ(host.version().word, 820737u);
    EXPECT_EQ(host.version().major, 1u);
    EXPECT_EQ(host.version().minor, 9u);
    // rfind with position 0 can match only at index 0, so this is a "starts with" test that does
    // not search the rest of the text.
    EXPECT_EQ(host.about().rfind("Quiltra, v1.9\n\n", 0), 0u) << host.about();
    EXPECT_EQ(host.about().find("#{cr}"), std::string::npos);
    EXPECT_NO_THROW(host.close());
    // A second close must be harmless, so close may be called on a host that is already closed.
    EXPECT_NO_THROW(host.close());
}

TEST(HostOpen, AClosedOrMovedFromHostRefusesEveryCall) {
    Host host = Host::open(ModulePath);
    Host moved = Host::open(ModulePath);
    // Leaves moved without a module while keeper holds it. With host closed on the next line, the
    // loop meets both ways a Host can become empty.
    Host keeper = std::move(moved);
    host.close();
    const Image layer(4, 4);
    const Animation animation;
    for (const Host* h : {&host, &moved}) {
        EXPECT_THROW(h->registration(), Error);
        EXPECT_THROW(h->version(), Error);
        EXPECT_THROW(h->about(), Error);
        EXPECT_THROW(h->controls(), Error);
        EXPECT_THROW(h->control(1), Error);
        EXPECT_THROW(h->check(animation), Error);
        EXPECT_THROW(
            h->render(RenderRequest{layer, 0, Rational{24, 1}, 0.0, Quality::High, animation}),
            Error);
    }
    // Closing host must not affect another Host opened on the same module path.
    EXPECT_EQ(keeper.registration().displayName, "Quiltra");
}

TEST(HostOpen, KnowsTheControlsTheModuleDeclared) {
    const Host host = Host::open(ModulePath);
    struct Case {
        ControlKind kind;
        const char* shown;
        double validMax, sliderMax;  // 0: no range
    };
    const Case cases[] = {{ControlKind::Point, "Tile Center", 0, 0},
                          {ControlKind::Slider, "Tile Width", 100, 100},
                          {ControlKind::Slider, "Tile Height", 100, 100},
                          {ControlKind::Slider, "Output Width", 30000, 1000},
                          {ControlKind::Slider, "Output Height", 30000, 1000},
                          {ControlKind::Checkbox, "Mirror Edges", 0, 0},
                          {ControlKind::Angle, "Phase", 0, 0},
                          {ControlKind::Checkbox, "Horizontal Phase Shift", 0, 0}};
    // Fatal on a mismatch, because the loop below indexes the table and would otherwise read
    // entries that do not correspond.
    ASSERT_EQ(host.controls().size(), std::size(cases));
    // Control indices start at 1 and the table at 0, hence cases[i - 1].
    for (std::int32_t i = 1; i <= 8; ++i) {
        const Case& c = cases[i - 1];
        const ControlInfo& info = host.control(i);
        SCOPED_TRACE(info.displayName());
        EXPECT_EQ(info.index, i);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.displayName(), c.shown);
        EXPECT_EQ(info.validRange.has_value(), c.validMax > 0);
        if (info.validRange) {
            EXPECT_DOUBLE_EQ(info.validRange->min, 0);
            EXPECT_DOUBLE_EQ(info.validRange->max, c.validMax);
            // The slider may span less than the valid range: Output Width accepts 30000 while its
            // slider stops at 1000.
            EXPECT_DOUBLE_EQ(info.sliderRange->max, c.sliderMax);
            EXPECT_DOUBLE_EQ(std::get<double>(info.defaultValue), 100.0);
        }
        if (c.kind == ControlKind::Checkbox) {
            // A checkbox is declared with a single blank as its name; the readable text is what
            // displayName() returns.
            EXPECT_EQ(info.name, " ");
            EXPECT_FALSE(std::get<bool>(info.defaultValue));
        }
    }
    EXPECT_EQ(std::get<Point2>(host.control(1).defaultValue), (Point2{50, 50}));
    // The stored default of a point is in percent of the layer: 50 % of 640 x 480 is (320, 240).
    EXPECT_EQ(std::get<Point2>(host.control(1).defaultFor(640, 480)), (Point2{320, 240}));
    EXPECT_THROW(host.control(9), Error);
}

TEST(HostOpen, TakesLocalisedTextsFromTheLocaleFile) {
    // Mixes a comment line, CRLF and LF endings, an empty line and a key that no checked text
    // uses. None of them may make open fail, and no carriage return may end up in a text.
    const auto path = writeFile("quiltra-locale",
                                "# German\r\n"
                                "$$$/Vexa/Effect/Name/Quiltra=Quiltra DE\r\n"
                                "$$$/Vexa/Quiltra/LStr/0002=Kachelbreite\n"
                                "$$$/Vexa/Quiltra/LStr/0009=Kanten spiegeln\n"
                                "\n"
                                "$$$/Vexa/Quiltra/LStr/0099=unused\n");
    const Host host = Host::open(ModulePath, path);
    EXPECT_EQ(host.registration().displayName, "Quiltra DE");
    // The file has no entry for the category, nor for control 3 below, so both keep the module's
    // own text.
    EXPECT_EQ(host.registration().category, "Stylize");
    EXPECT_EQ(host.control(2).name, "Kachelbreite");
    EXPECT_EQ(host.control(3).name, "Tile Height");
    EXPECT_EQ(host.control(6).displayName(), "Kanten spiegeln");
    std::filesystem::remove(path);
}

TEST(HostOpen, FailsWithOneClearLine) {
    const auto bad = writeFile("quiltra-bad-locale", "no equals sign here\n");
    struct Case {
        std::filesystem::path module;
        std::optional<std::filesystem::path> locale;
        const char* mentions;
    };
    // One case each for a module that cannot be loaded, a locale file that does not exist and a
    // locale line without an equals sign.
    const Case cases[] = {{"/nonexistent/Quiltra.so", std::nullopt, "cannot load"},
                          {ModulePath, "/nonexistent/locale.txt", "locale"},
                          {ModulePath, bad, "key=text"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentions);
        try {
            Host::open(c.module, c.locale);
            // ADD_FAILURE records the failure and lets the loop go on, so the remaining cases
            // still run and the file is still removed.
            ADD_FAILURE() << "open succeeded";
        } catch (const Error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
    std::filesystem::remove(bad);
}

}  // namespace
}  // namespace refhost
