/*
 * Feeds JSON text to parseProject and checks the Project that results, or the message of the
 * UsageError that refuses it. Refusals go through expectRefused, which looks for a fragment of the
 * message: a line and column for broken syntax, the path of the member for a wrong value, a depth
 * limit for nesting. The last test goes the other way, from a Project through formatProject and
 * back. Controls are looked up by name with settingFor, so no test depends on their order in the
 * project.
 */
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/settings/project_file.h>

namespace pipeline {
namespace {

// The pointer leads into project.controls, so it is valid only while that project lives and its
// controls are not changed. Null means the project does not set the control; callers assert on
// that before using it.
const ControlSetting* settingFor(const Project& project, std::string_view name) {
    for (const auto& setting : project.controls) {
        if (setting.control->name == name) return &setting;
    }
    return nullptr;
}

// The project text is refused with a usage error whose message holds fragment.
void expectRefused(const char* text, const char* fragment) {
    try {
        parseProject(text, ".");
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
        // Holds for every refusal, even when the project text itself has line breaks or its
        // strings decode to them.
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
    }
}

TEST(ProjectFile, ReadsEveryMember) {
    const Project project = parseProject(R"({
        "input": "in/tiles.png",
        "output": "/abs/out_####.png",
        "fps": "30000/1001",
        "frames": "3-9",
        "shutter-angle": 180,
        "quality": "draft",
        "controls": {
            "tile-center": [{"frame": 0, "value": [10, 20]},
                            {"frame": 8, "value": [30, 40], "interpolation": "hold"}],
            "tile-width": 50,
            "mirror-edges": true,
            "phase": [{"frame": 0, "value": 0}, {"frame": 47, "value": 360, "interpolation": "linear"}],
            "horizontal-phase-shift": [{"frame": 0, "value": false}, {"frame": 4, "value": true}]
        }
    })",
                                         "base/dir");
    // A relative path is taken from the folder given as the second argument, while the absolute
    // output path below stays as written.
    EXPECT_EQ(project.input, "base/dir/in/tiles.png");
    EXPECT_EQ(project.output, "/abs/out_####.png");
    ASSERT_TRUE(project.fps);
    EXPECT_EQ(project.fps->num, 30000);
    EXPECT_EQ(project.fps->den, 1001);
    ASSERT_TRUE(project.frames);
    EXPECT_EQ(project.frames->first, 3);
    EXPECT_EQ(project.frames->last, 9);
    EXPECT_EQ(project.shutterAngle, 180.0);
    EXPECT_EQ(project.quality, Quality::Draft);
    ASSERT_EQ(project.controls.size(), 5u);

    const auto* center = settingFor(project, "tile-center");
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(controls::moduleIndex(*center->control), 1);
    ASSERT_EQ(center->track.keys.size(), 2u);
    EXPECT_EQ(center->track.keys[1].frame, 8);
    EXPECT_EQ(center->track.keys[1].x, 30);
    EXPECT_EQ(center->track.keys[1].y, 40);
    // Only the second keyframe asks for "hold". The first names no interpolation, which means
    // linear, so its hold is false.
    EXPECT_TRUE(center->track.keys[1].hold);
    EXPECT_FALSE(center->track.keys[0].hold);

    const auto* width = settingFor(project, "tile-width");
    ASSERT_NE(width, nullptr);
    // A bare value in place of a keyframe list becomes a track with a single key.
    EXPECT_TRUE(width->track.isConstant());
    EXPECT_EQ(width->track.keys[0].x, 50);

    const auto* shift = settingFor(project, "horizontal-phase-shift");
    ASSERT_NE(shift, nullptr);
    EXPECT_EQ(shift->track.keys[1].x, 1);
    EXPECT_TRUE(shift->track.keys[0].hold);  // switches always hold
}

TEST(ProjectFile, SyntaxErrorsGiveLineAndColumn) {
    struct Case {
        const char* text;
        const char* position;
    };
    const Case cases[] = {
        {"{\n  \"fps\": 24,\n  \"frames\" \"0-3\"\n}",
         "line 3, column 16"},  // the string's closing quote
        {"{\"a\": tru}", "line 1, column 10"},
        {"{\n\n  \"fps\": 24,\n}", "line 4, column 1"},
        {"", "line 1, column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectRefused(c.text, c.position);
    }
}

TEST(ProjectFile, MeaningErrorsNameTheMember) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Each message starts with the path to the member, with list positions counted from 0:
    // controls.phase[1].frame is in the second keyframe. That last row also lacks a "value", yet
    // the repeated "frame" is what gets reported. In the raw strings \n is a JSON escape, so the
    // parser makes a real line break of it and the message has to escape it again.
    const Case cases[] = {
        {R"([1, 2])", "expected a JSON object"},
        {R"({"outptu": "x.png"})", "outptu: unknown member"},
        {R"({"controls": {"tile-centre": [1, 2]}})", "controls.tile-centre: unknown control"},
        {R"({"controls": {"phase": [1, 2]}})", "controls.phase: expected a number"},
        {R"({"controls": {"tile-center": 5}})", "controls.tile-center: expected a point"},
        {R"({"controls": {"mirror-edges": 1}})", "controls.mirror-edges: expected true or false"},
        {R"({"controls": {"phase": [{"frame": 5, "value": 0}, {"frame": 2, "value": 9}]}})",
         "controls.phase: keyframe at frame 2 does not come after frame 5"},
        {R"({"controls": {"phase": [{"frame": 0, "value": [1, 2]}]}})",
         "controls.phase[0].value: expected a number"},
        {R"({"controls": {"phase": [{"value": 3}]}})",
         "controls.phase[0]: keyframe has no \"frame\""},
        {R"({"controls": {"phase": [{"frame": 0, "value": 3, "ease": 1}]}})",
         "controls.phase[0]: unknown member \"ease\""},
        {R"({"controls": {"mirror-edges": [{"frame": 0, "value": true, "interpolation": "linear"}]}})",
         "controls.mirror-edges[0].interpolation: a switch cannot change linearly"},
        {R"({"controls": {"tile-width": [{"frame": 0, "value": 1, "interpolation": "cubic"}]}})",
         "controls.tile-width[0].interpolation: expected \"linear\" or \"hold\""},
        {R"({"fps": "fast"})", "fps: expected a frame rate"},
        {R"({"frames": "9-1"})", "frames: frames \"9-1\" end before they start"},
        {R"({"quality": "best"})", "quality: expected quality draft or high"},
        {R"({"input": 3})", "input: expected a string"},
        // Numbers beyond a double, members given twice.
        {R"({"fps": 1e400})", "fps: number 1e400 is out of range"},
        {R"({"controls": {"phase": [{"frame": 0, "value": -1e400}]}})",
         "controls.phase[0].value: number -1e400 is out of range"},
        {R"({"controls": {"tile-center": [1, 1e999]}})",
         "controls.tile-center[1]: number 1e999 is out of range"},
        {R"({"fps": 24, "frames": 3, "fps": 25})", "fps: given twice"},
        // Control characters from the file are escaped: a message stays one line.
        {R"({"shutter-\nangle": 5})", "shutter-\\nangle: unknown member"},
        {R"({"fps": "24\r\n"})",
         "fps: expected a frame rate such as 24 or 30000/1001, got \"24\\r\\n\""},
        {R"({"controls": {"phase": [{"frame": 0, "value": 1}, {"frame": 2, "frame": 3}]}})",
         "controls.phase[1].frame: given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectRefused(c.text, c.expected);
    }
}

// Deep nesting is refused while parsing, before anything walks the document
// recursively (a message quoting the value did, and overflowed the stack).
TEST(ProjectFile, RefusesDeepNesting) {
    // One control for each shape of value, a point, a switch and a number, since each has its own
    // check that refuses a wrong value.
    for (const char* control : {"tile-center", "mirror-edges", "phase"}) {
        SCOPED_TRACE(control);
        const std::string deep = std::string(R"({"controls": {")") + control +
                                 "\": " + std::string(100000, '[') + std::string(100000, ']') +
                                 "}}";
        // Only the end of the path is matched; in front of it come the control's name and further
        // [0] steps. The brackets are balanced, so depth is the only thing wrong with the syntax.
        expectRefused(deep.c_str(), "[0][0]: nested deeper than 16 levels");
    }
    // As deep as the limit allows is still read as JSON (and then refused as a value).
    const std::string deepest =
        R"({"controls": {"phase": )" + std::string(14, '[') + std::string(14, ']') + "}}";
    // The two objects around the value are levels 1 and 2, and 14 arrays bring the depth to
    // exactly 16. One more bracket pair would give the nesting message instead.
    expectRefused(deepest.c_str(), "controls.phase: expected a number");
}

TEST(ProjectFile, PositionOfByteCountsLinesAndColumns) {
    const std::string_view text = "ab\ncd\n\nef";
    struct Case {
        std::size_t byte, line, column;
    };
    for (const auto& c : {Case{1, 1, 1}, Case{3, 1, 3}, Case{4, 2, 1}, Case{7, 3, 1}, Case{9, 4, 2},
                          Case{100, 4, 3}}) {
        SCOPED_TRACE(c.byte);
        const TextPosition at = positionOfByte(text, c.byte);
        EXPECT_EQ(at.line, c.line);
        EXPECT_EQ(at.column, c.column);
    }
}

TEST(ProjectFile, AFormattedProjectParsesBackToTheSameProject) {
    Project project;
    project.input = "in/tiles.png";
    project.output = "/abs/out_####.png";
    project.fps = FrameRate{30000, 1001};
    project.frames = FrameRange{3, 9};
    project.shutterAngle = 187.5;
    project.quality = Quality::Draft;
    // Fractions such as 1.0 / 3 and 1e-7 come back equal only if they are written with enough
    // digits, as the comparisons below allow no tolerance.
    project.controls = {
        {controls::find("tile-center"), {{{0, 10.5, -3, false}, {9, 0.1, 1.0 / 3, true}}}},
        {controls::find("tile-width"), {{{0, 100.0 / 3, 0, false}}}},
        {controls::find("mirror-edges"), {{{0, 0, 0, true}, {5.5, 1, 0, true}}}},
        {controls::find("phase"), {{{0, -90, 0, false}, {4, 1e-7, 0, true}}}},
    };
    // The second round formats an empty Project, so a member that is not set must be absent after
    // reading as well, rather than come back with a default.
    for (const bool everything : {true, false}) {
        SCOPED_TRACE(everything ? "every member" : "no member");
        const Project given = everything ? project : Project{};
        const Project back = parseProject(formatProject(given), "base");
        // The one member that changes on the way: it is relative, so reading puts "base" in front
        // of it. The absolute output path comes back unchanged.
        EXPECT_EQ(back.input,
                  given.input ? std::optional<std::string>("base/in/tiles.png") : std::nullopt);
        EXPECT_EQ(back.output, given.output);
        EXPECT_EQ(back.fps.has_value(), given.fps.has_value());
        if (back.fps) {
            EXPECT_EQ(back.fps->num, 30000);
            EXPECT_EQ(back.fps->den, 1001);
        }
        EXPECT_EQ(back.frames.has_value(), given.frames.has_value());
        if (back.frames) {
            EXPECT_EQ(back.frames->first, 3);
            EXPECT_EQ(back.frames->last, 9);
        }
        EXPECT_EQ(back.shutterAngle, given.shutterAngle);
        EXPECT_EQ(back.quality, given.quality);
        // Equal counts, together with finding each given control by name below, show that none was
        // lost or added.
        ASSERT_EQ(back.controls.size(), given.controls.size());
        for (const auto& setting : given.controls) {
            SCOPED_TRACE(setting.control->name);
            const ControlSetting* read = settingFor(back, setting.control->name);
            ASSERT_NE(read, nullptr);
            ASSERT_EQ(read->track.keys.size(), setting.track.keys.size());
            for (std::size_t i = 0; i < setting.track.keys.size(); ++i) {
                const KeySpec& a = read->track.keys[i];
                const KeySpec& b = setting.track.keys[i];
                EXPECT_EQ(a.x, b.x) << i;
                EXPECT_EQ(a.y, b.y) << i;
                EXPECT_EQ(a.hold, b.hold) << i;
                // A constant may be written as a bare value, which has no place for a frame, so
                // frames are compared only for tracks that change.
                if (!setting.track.isConstant()) {
                    EXPECT_EQ(a.frame, b.frame) << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pipeline
