// The page's state as it travels: read with the project file's parser,
// saved as a project, and written out as the equivalent command line.
#include "page_state.h"

#include <controls/control_table.h>
#include <gtest/gtest.h>
#include <pipeline/errors.h>

#include <algorithm>
#include <filesystem>

#include "options.h"

namespace preview {

using pipeline::quoted;

namespace {

namespace fs = std::filesystem;

// The result of controls::find is stored as it comes, and expectSameControls later reads its name,
// so every name given here must be one the control table knows.
pipeline::ControlSetting setting(const char* name, std::vector<pipeline::KeySpec> keys) {
    return {controls::find(name), {std::move(keys)}};
}

// Every kind of control, keyframed and constant, with numbers that only
// survive when every digit is kept.
pipeline::RenderSettings richSettings() {
    pipeline::RenderSettings settings;
    // The space and the apostrophe make this path one that has to be quoted on a command line, and
    // the apostrophe also has to survive inside single quotes.
    settings.input.name = pipeline::FramePattern("/projects/in put/layer's.png");
    settings.output = {.kind = pipeline::OutputKind::Sequence,
                       .name = pipeline::FramePattern("/projects/out/frame_####.png")};
    // 30000/1001 has no finite decimal form, so the tests compare numerator and denominator
    // separately and a rounded 29.97 would not pass.
    settings.fps = {30000, 1001};
    settings.frames = {3, 9};
    settings.shutterAngle = 187.5;
    settings.quality = pipeline::Quality::Draft;
    // 1.0 / 3 and 100.0 / 3 come back equal only if enough digits are written. 1e-7 may be written
    // with an exponent, and 5.5 is a key between two frames.
    settings.controls = {
        setting("tile-center", {{0, 10.5, -3, false}, {9, 300.25, 1.0 / 3, true}}),
        setting("tile-width", {{0, 100.0 / 3, 0, false}}),
        setting("mirror-edges", {{0, 0, 0, true}, {5.5, 1, 0, true}}),
        setting("phase", {{0, -90, 0, false}, {4, 1e-7, 0, true}, {8, 720, 0, false}}),
        setting("horizontal-phase-shift", {{0, 1, 0, true}}),
    };
    return settings;
}

// The same tracks for the same controls, in any order.
void expectSameControls(const std::vector<pipeline::ControlSetting>& actual,
                        const std::vector<pipeline::ControlSetting>& expected) {
    // Equal sizes plus a match for each expected control rule out extras, as long as no control is
    // listed twice. A failed ASSERT leaves only this helper, so the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& want : expected) {
        SCOPED_TRACE(want.control->name);
        // Controls are matched by identity, not by name: both lists must refer to the same entry
        // of the control table.
        const auto found = std::find_if(actual.begin(), actual.end(),
                                        [&](const auto& s) { return s.control == want.control; });
        ASSERT_NE(found, actual.end());
        const auto& keys = found->track.keys;
        const auto& wantKeys = want.track.keys;
        ASSERT_EQ(keys.size(), wantKeys.size());
        for (std::size_t k = 0; k < wantKeys.size(); ++k) {
            // A single key is a constant, so its frame is not compared; tile-width in richSettings
            // is such a case. With two or more keys the frames shape the motion and must match
            // exactly.
            if (wantKeys.size() > 1) {
                EXPECT_EQ(keys[k].frame, wantKeys[k].frame) << k;
            }
            EXPECT_EQ(keys[k].x, wantKeys[k].x) << k;
            EXPECT_EQ(keys[k].y, wantKeys[k].y) << k;
            EXPECT_EQ(keys[k].hold, wantKeys[k].hold) << k;
        }
    }
}

// The words a POSIX shell makes of a line quoted as renderCommand quotes.
std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // inWord is kept apart from word being empty, so that '' still counts as a word. For example,
    // 'layer'\''s.png' passes through quoted, escaped and quoted again, and gives the one word
    // layer's.png.
    bool inWord = false, quoted = false, escaped = false;
    for (const char c : line) {
        // This test comes first because an escaped character is taken literally even when it is a
        // quote, a space or another backslash.
        if (escaped) {
            word += c;
            escaped = false;
        } else if (quoted) {
            // Inside single quotes only the closing quote is special; a backslash or a space there
            // is an ordinary character.
            if (c == '\'') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '\'') {
            quoted = inWord = true;
        } else if (c == '\\') {
            escaped = inWord = true;
        } else if (c == ' ') {
            // A run of spaces adds no empty words, because inWord is already false at the second
            // space.
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    EXPECT_FALSE(quoted) << line;
    // The last word has no space after it to end it, so it is added here.
    if (inWord) words.push_back(word);
    return words;
}

TEST(PageState, TheCommandLineParsesBackToTheSameSettings) {
    pipeline::RenderSettings settings = richSettings();
    for (const bool withModule : {false, true}) {
        SCOPED_TRACE(withModule ? "with --plugin and --locale" : "with the default module");
        if (withModule) {
            // The settings outlive the loop's passes, so the pass without a module has to run
            // first.
            settings.module.modulePath = "/opt/my effects/Quiltra.so";
            settings.module.localeFile = "/opt/my effects/texts";
        }
        const std::string line = renderCommand(settings);
        std::vector<std::string> words = shellWords(line);
        ASSERT_GE(words.size(), 2u) << line;
        EXPECT_EQ(words[0], "quiltra");
        // These pointers borrow from the strings in words, which must stay unchanged until the
        // parser has returned.
        std::vector<const char*> argv;
        for (const auto& word : words) argv.push_back(word.c_str());
        const cli::Command command =
            cli::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        // The render settings are read only once the command is known to be a render.
        ASSERT_EQ(command.kind, cli::CommandKind::Render) << line;
        const pipeline::RenderSettings& parsed = command.render;
        EXPECT_EQ(parsed.input.name.text(), settings.input.name.text());
        EXPECT_EQ(parsed.output.name.text(), settings.output.name.text());
        EXPECT_EQ(parsed.output.kind, settings.output.kind);
        EXPECT_EQ(parsed.fps.num, 30000);
        EXPECT_EQ(parsed.fps.den, 1001);
        EXPECT_EQ(parsed.frames.first, 3);
        EXPECT_EQ(parsed.frames.last, 9);
        EXPECT_EQ(parsed.shutterAngle, 187.5);
        EXPECT_EQ(parsed.quality, pipeline::Quality::Draft);
        EXPECT_EQ(parsed.module.modulePath, settings.module.modulePath);
        EXPECT_EQ(parsed.module.localeFile, settings.module.localeFile);
        expectSameControls(parsed.controls, settings.controls);
    }
}

TEST(PageState, ASavedProjectReadsBackWithItsFilesBesideIt) {
    const pipeline::RenderSettings settings = richSettings();
    struct Case {
        const char* baseDir;
        const char* input;  // as the project writes it
        const char* output;
    };
    // A file under the base folder is written relative to it, any other by its full path. With
    // base /projects/out the input stays absolute rather than becoming ../in put/layer's.png. An
    // empty base makes nothing relative.
    const Case cases[] = {
        {"/projects", "in put/layer's.png", "out/frame_####.png"},
        {"/projects/out", "/projects/in put/layer's.png", "frame_####.png"},
        {"/elsewhere", "/projects/in put/layer's.png", "/projects/out/frame_####.png"},
        {"", "/projects/in put/layer's.png", "/projects/out/frame_####.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseDir);
        const pipeline::Project project = projectOf(settings, true, c.baseDir);
        EXPECT_EQ(project.input, c.input);
        EXPECT_EQ(project.output, c.output);
        const pipeline::Project read =
            pipeline::parseProject(pipeline::formatProject(project), c.baseDir);
        // Parsing with the same base folder turns the relative names back into full ones.
        // Comparing as fs::path goes by path elements, so a doubled separator would not count as a
        // difference.
        EXPECT_EQ(fs::path(*read.input), fs::path(settings.input.name.text()));
        EXPECT_EQ(fs::path(*read.output), fs::path(settings.output.name.text()));
        expectSameControls(read.controls, settings.controls);
    }
}

TEST(PageState, ThePageSetsEverythingButTheFilesAndTheModule) {
    pipeline::RenderSettings session = richSettings();
    session.module.modulePath = "/opt/Quiltra.so";
    const pipeline::Project state = projectOf(session, false);
    EXPECT_FALSE(state.input);
    EXPECT_FALSE(state.output);

    // The page's own state comes back as it was.
    pipeline::RenderSettings other;
    // Only the files and the module are copied, so the shutter angle, frames and controls checked
    // below can have come only from the document.
    other.input = session.input;
    other.output = session.output;
    other.module = session.module;
    const pipeline::RenderSettings back = settingsFromPage(pipeline::formatProject(state), other);
    EXPECT_EQ(back.shutterAngle, 187.5);
    EXPECT_EQ(back.frames.last, 9);
    expectSameControls(back.controls, session.controls);

    // A member the page leaves out takes a render's default, not the session's.
    const pipeline::RenderSettings bare = settingsFromPage("{}", session);
    EXPECT_EQ(bare.input.name.text(), session.input.name.text());
    EXPECT_EQ(bare.module.modulePath, "/opt/Quiltra.so");
    // The session runs at 30000/1001 and ends at frame 9, so 24 and 0 show that neither value
    // leaked through.
    EXPECT_EQ(bare.fps.num, 24);
    EXPECT_EQ(bare.frames.last, 0);
    EXPECT_EQ(bare.shutterAngle, 0);
    EXPECT_EQ(bare.quality, pipeline::Quality::High);
    EXPECT_TRUE(bare.controls.empty());
}

TEST(PageState, TheShutterAngleMayBeAnythingFrom0To360Inclusive) {
    const pipeline::RenderSettings session = richSettings();
    for (const char* angle : {"0", "0.0001", "180", "359.9999", "360", "360.0"}) {
        SCOPED_TRACE(angle);
        // The angle is spliced in as text, so the parser sees both spellings, the integer 360 and
        // the decimal 360.0.
        const std::string document = std::string(R"({"shutter-angle": )") + angle + "}";
        EXPECT_EQ(settingsFromPage(document, session).shutterAngle, std::stod(angle));
    }
}

TEST(PageState, APageThatNamesAFileOrAnImpossibleValueIsRefused) {
    const pipeline::RenderSettings session = richSettings();
    // Besides named files and angles just outside 0 to 360, the list has a control placed outside
    // "controls", a value of the wrong type, a top level that is no object, and text that is not
    // JSON. All must surface as the same UsageError.
    for (const char* document : {
             R"({"input": "/etc/passwd"})",
             R"({"output": "/tmp/elsewhere.png"})",
             R"({"controls": {}, "input": "other.png"})",
             R"({"shutter-angle": 400})",
             R"({"shutter-angle": 360.0001})",
             R"({"shutter-angle": -0.0001})",
             R"({"tile-width": 50})",
             R"({"controls": {"tile-width": "wide"}})",
             R"([1, 2])",
             "not json",
         }) {
        EXPECT_THROW(settingsFromPage(document, session), pipeline::UsageError) << document;
    }
}

}  // namespace
}  // namespace preview
