/*
 * Drives parseCommandLine in process and checks the Command it returns: its kind, its exit code
 * and the settings filled in for render, encode or submit. The tests build their arguments through
 * parse() and look up control tracks with settingFor(). Where the wording of a refusal matters,
 * stderr is captured around a single parse, so the text found belongs to that one case. Several
 * tests write project files, links or folders into a ScratchDir, because a project is read during
 * parsing and the check of output against input follows real links.
 */
#include "options.h"

#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <refhost/error.h>
#include <refhost/timing.h>

#include <filesystem>
#include <fstream>

#include "test_files.h"

namespace cli {

using pipeline::ControlSetting;
using pipeline::DefaultMaxPixels;
using pipeline::ExitSuccess;
using pipeline::ExitUsage;
using pipeline::FrameRate;
using pipeline::lastFrameAt;
using pipeline::parseFrameRate;
using pipeline::Quality;
using pipeline::RenderSettings;

namespace {

// Puts the program name in front, since a command line's first word is the program and not an
// argument. The pointers in argv point into args, so the insert has to come before they are taken:
// it can move the strings. args is a copy that lives until the return. No null pointer closes
// argv, so the count alone tells the parser where it ends.
Command parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quiltra");
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Returns a pointer into settings.controls, good only while those settings live and the list is
// unchanged. A null result means that the control has no entry at all, which the tests tell apart
// from an entry holding some default value.
const ControlSetting* settingFor(const RenderSettings& settings, std::string_view name) {
    for (const auto& setting : settings.controls) {
        if (setting.control->name == name) return &setting;
    }
    return nullptr;
}

// in.png is just a name here and no such file is written. The accepted cases of the next test show
// that parsing takes an input that does not exist, so a refusal of a render of it comes from the
// options around it.
TEST(Options, UsageErrorsExitWithTwo) {
    pipeline::test::ScratchDir dir;
    const std::string in = dir.file("in.png");
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{}},
        {{"paint"}},
        {{"render", in}},
        {{"render", in, "out.png", "--bogus"}},
        {{"render", in, "out.png", "--phase", "abc"}},
        {{"render", in, "out.png", "--tile-center", "12"}},
        {{"render", in, "out.png", "--phase", "0@9,1@3"}},
        {{"render", in, "out.png", "--shutter-angle", "400"}},
        {{"render", in, "out.png", "--fps", "0"}},
        {{"render", in, "out.png", "--quality", "best"}},
        {{"render", in, "out.png", "--jobs", "-2"}},
        {{"render", in, "out.png", "--max-pixels", "-5"}},
        {{"render", in, "out.png", "--max-pixels", "0"}},
        {{"render", in, "out.png", "--mirror-edges=sometimes"}},
        {{"render", in, "out.png", "--fps", "1e-9"}},
        {{"render", in, "out", "--frames", "0"}},
        {{"render", in, "out.xyz"}},
        // Several frames into one file.
        {{"render", in, "out.png", "--frames", "0-3"}},
        {{"render", "--project", dir.file("missing.json")}},
        // An empty value is no value; a folder or a device is no locale file.
        {{"render", in, "out.png", "--frames", ""}},
        {{"render", in, "out.png", "--fps", ""}},
        {{"render", in, "out.png", "--quality", ""}},
        {{"render", in, "out.png", "--shutter-angle", ""}},
        {{"render", in, "out.png", "--project", ""}},
        {{"render", in, "out.png", "--plugin="}},
        {{"render", in, "out.png", "--locale", dir.path().string()}},
        {{"info", "--locale", dir.path().string()}},
        {{"about", "--locale", "/dev/zero"}},
        // A movie or a stream has no frames of its own to leave.
        {{"render", in, "out.mp4", "--skip-existing"}},
        {{"render", in, "-", "--skip-existing"}},
        // Submit takes render's checks, and has its own.
        {{"submit", in, "out.png", "--frames", "0-3"}},
        {{"submit", in, "out_#.png", "--chunk", "0"}},
        {{"submit", in, "out_#.png", "--cpus-per-task", "-1"}},
        {{"submit", in, "out_#.png", "--jobs", "4"}},
        // 0 is the default, but still a count the tasks would not take.
        {{"submit", in, "out_#.png", "--jobs=0"}},
        {{"submit", "-", "out_#.png"}},
        {{"submit", in, "out_#.png", "--wait", "--dry-run"}},
        {{"render", in, "out_#.png", "--chunk", "4"}},
        {{"encode"}},
        {{"encode", "f_#.png"}},
        {{"encode", "f_#.png", "out.mp4", "--fps", "0"}},
        {{"encode", "f_#.png", "out.mp4", "--crf", "high"}},
        {{"encode", "f_#.png", "out.mp4", "--frames", "9-1"}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += arg + " ";
        // The cases share the same two checks, so the trace with the joined arguments is what
        // tells them apart when one fails. An empty argument shows up as two spaces in a row.
        SCOPED_TRACE(joined);
        const Command command = parse(c.args);
        EXPECT_EQ(command.kind, CommandKind::Exit);
        EXPECT_EQ(command.exitCode, ExitUsage);
    }
}

// No frame file exists in this folder, so a clash has to be found from the names once dots, folder
// links and frame patterns are worked out. For frames 1-2, f_%04d.png and ./f_####.png both come
// to f_0001.png and f_0002.png.
TEST(Options, RefusesAnOutputThatOverwritesAnInput) {
    pipeline::test::ScratchDir dir;
    // The link leads back to the folder it lies in, so link/f_0001.png and f_0001.png are one
    // place under two spellings, whether or not the file exists yet.
    std::filesystem::create_directory_symlink(dir.path(), dir.file("link"));
    struct Case {
        std::string input, output, frames;
        bool refused;
    };
    // For the widths: at frame 999 the two patterns give f_999.png and f_0999.png, but at frame
    // 1000 both give f_1000.png. So 0-999 passes, and 998-1000 is refused for its last frame
    // alone. The fixed name f_0002.png clashes in the same way only if frame 2 is in the range.
    const Case cases[] = {
        {dir.file("in.png"), dir.file("in.png"), "0", true},
        {dir.file("in.png"), dir.file("./sub/../in.png"), "0", true},
        {dir.file("f_%04d.png"), dir.file("./f_####.png"), "1-2", true},
        {dir.file("f_%04d.png"), dir.file("link/f_####.png"), "1-2", true},
        {dir.file("shot_%04d/a.png"), dir.file("./shot_####/a.png"), "1-2", true},
        // A fixed name among the other side's frames.
        {dir.file("f_0002.png"), dir.file("f_####.png"), "1-2", true},
        {dir.file("f_0002.png"), dir.file("f_####.png"), "3-9", false},
        {dir.file("f_%04d.png"), dir.file("f_0002.png"), "2", true},
        {dir.file("f_%04d.png"), dir.file("f_0002.png"), "3", false},
        // Widths meet once the frame numbers outgrow them.
        {dir.file("f_%02d.png"), dir.file("f_%04d.png"), "0-999", false},
        {dir.file("f_%02d.png"), dir.file("f_%04d.png"), "998-1000", true},
        // A long range of other files is compared as names, not frame by frame.
        {dir.file("in_%04d.png"), dir.file("out_%04d.png"), "0-2000000000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output + " " + c.frames);
        ::testing::internal::CaptureStderr();
        const Command command = parse({"render", c.input, c.output, "--frames", c.frames});
        const std::string err = ::testing::internal::GetCapturedStderr();
        // ExitUsage is what any bad option gives, so the refused cases also look for the words
        // about the input file. Without that, a refusal for some other reason would pass as this
        // one.
        if (c.refused) {
            EXPECT_EQ(command.exitCode, ExitUsage);
            EXPECT_NE(err.find("input file"), std::string::npos) << err;
        } else {
            EXPECT_EQ(command.kind, CommandKind::Render) << err;
        }
    }
}

// What OUTPUT is comes from its name and from --format: a muxer named makes
// a movie whatever the extension, and the encode command refuses an image
// OUTPUT for what it is before looking at the movie options.
TEST(Options, AnOutputIsAMovieByItsFormatToo) {
    pipeline::test::ScratchDir dir;
    const std::string in = dir.file("in.png");
    // The name "out" has no extension, so the format is what makes it a movie. That is also why
    // three frames may go to a single plain name, which is refused for an image such as out.png.
    const Command movie =
        parse({"render", in, dir.file("out"), "--format", "nut", "--frames", "0-2"});
    ASSERT_EQ(movie.kind, CommandKind::Render);
    EXPECT_EQ(movie.render.output.kind, pipeline::OutputKind::Movie);

    ::testing::internal::CaptureStderr();
    // Here name and format disagree: o.png looks like an image and mp4 is a movie. The refusal of
    // --skip-existing with the movie message shows that the format wins.
    const Command skipped =
        parse({"render", in, dir.file("o.png"), "--format", "mp4", "--skip-existing"});
    const std::string skipErr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(skipped.exitCode, ExitUsage);
    EXPECT_NE(skipErr.find("is a movie, written whole"), std::string::npos) << skipErr;

    ::testing::internal::CaptureStderr();
    // No --format is given, so o.png stays an image. The whole of stderr is compared, which also
    // proves that nothing is said about --codec, although it was given with an OUTPUT that cannot
    // use it.
    const Command encode = parse({"encode", "f_####.png", "o.png", "--codec", "libx264"});
    const std::string encodeErr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(encode.exitCode, ExitUsage);
    EXPECT_EQ(encodeErr, "quiltra: encode: OUTPUT \"o.png\" is not a movie\n");
}

// A movie's options reach its output from encode as from render.
TEST(Options, EncodeTakesAMoviesOptionsAsRenderDoes) {
    for (const std::string command : {"render", "encode"}) {
        SCOPED_TRACE(command);
        // The same words are valid after both commands: a frame pattern as INPUT, a movie as
        // OUTPUT and a frame range. Any difference in the result therefore comes from how each
        // command handles its options.
        const Command parsed =
            parse({command, "f_####.png", "out.mov", "--frames", "0-2", "--codec", "dnxhd",
                   "--profile", "dnxhr_lb", "--background", "0,128,255"});
        ASSERT_EQ(parsed.exitCode, 0);
        // Each command fills its own member of Command, so the one to look at depends on the
        // command. Both choices are the same type and outlast the reference, so nothing is copied.
        const pipeline::OutputSpec& output =
            command == "render" ? parsed.render.output : parsed.encode.output;
        EXPECT_EQ(output.codec, "dnxhd");
        EXPECT_EQ(output.profile, "dnxhr_lb");
        // The three numbers differ, so channels read in the wrong order would show: 0,128,255 has
        // to arrive as red 0, green 128 and blue 255.
        EXPECT_EQ(output.background.r, 0);
        EXPECT_EQ(output.background.g, 128);
        EXPECT_EQ(output.background.b, 255);
    }
}

// Names that differ can still be one file: links and hard links are
// followed to what they are, for every frame of both sides.
TEST(Options, RefusesTheSameFileByAnotherName) {
    pipeline::test::ScratchDir dir;
    namespace fs = std::filesystem;
    // Makes o_0000.png to o_0005.png as empty files. What counts is that they exist and which file
    // each one is, not what they hold.
    for (int i = 0; i < 6; ++i)
        pipeline::test::writeBytes(dir.file("o_000" + std::to_string(i) + ".png"), "");
    // A relative link target is looked up from the folder of the link and not from the working
    // directory, so this one leads to o_0003.png in the scratch folder.
    fs::create_symlink("o_0003.png", dir.file("link.png"));
    // A hard link has no target to follow: both names belong to the same file on an equal footing.
    // Comparing resolved paths would find two different names, so this case needs a comparison of
    // the files themselves.
    fs::create_hard_link(dir.file("o_0002.png"), dir.file("hard.png"));
    // The opposite case to the hard link: o_0009.png does not exist, so there is no file to
    // compare, and the clash can be seen only in the name the link leads to.
    fs::create_symlink("o_0009.png", dir.file("ahead.png"));  // to an output not yet written
    fs::create_directory(dir.file("in"));
    // Frames 0 to 2 of this input are files of their own and frame 3 is a link to an output. The
    // range 0-2 is therefore accepted and 0-3 refused, although the input's first frame gives no
    // hint of it.
    for (int i = 0; i < 3; ++i)
        pipeline::test::writeBytes(dir.file("in/f_" + std::to_string(i) + ".png"), "");
    fs::create_symlink("../o_0001.png", dir.file("in/f_3.png"));  // one frame's link
    pipeline::test::writeBytes(dir.file("still.png"), "");
    fs::create_directory(dir.file("q"));
    fs::create_symlink("../still.png", dir.file("q/q_0004.png"));  // an output's link to the input
    // Here the frame number stands in the folder name: shot_%04d/a.png at frame 1 is
    // shot_0001/a.png, the file that shot.png links to. With b.png in the same folders nothing
    // clashes.
    fs::create_directory(dir.file("shot_0001"));
    pipeline::test::writeBytes(dir.file("shot_0001/a.png"), "");
    fs::create_symlink("shot_0001/a.png", dir.file("shot.png"));
    struct Case {
        std::string input, output, frames;
        const char* refusedAt;  // the output frame named, or none
    };
    // The clashing frames need not have the same number. With in/f_%d.png over 0-3, input frame 3
    // is a link to o_0001.png, which is the output of frame 1, so the message has to name
    // o_0001.png. Comparing frame 3 with frame 3 would miss it.
    const Case cases[] = {
        {"link.png", "o_%04d.png", "0-5", "o_0003.png"},
        {"link.png", "o_%04d.png", "4-5", nullptr},
        {"link.png", "o_0003.png", "0", "o_0003.png"},
        {"hard.png", "o_%04d.png", "0-5", "o_0002.png"},
        {"hard.png", "o_####.png", "3-5", nullptr},
        {"ahead.png", "o_%04d.png", "0-9", "o_0009.png"},
        {"in/f_%d.png", "o_%04d.png", "0-3", "o_0001.png"},
        {"in/f_%d.png", "o_%04d.png", "0-2", nullptr},
        {"still.png", "q/q_%04d.png", "0-9", "q_0004.png"},
        {"shot.png", "shot_%04d/a.png", "0-3", "shot_0001/a.png"},
        {"shot.png", "shot_%04d/b.png", "0-3", nullptr},
        {"o_%04d.png", "p_%04d.png", "0-2000000000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output + " " + c.frames);
        ::testing::internal::CaptureStderr();
        const Command command =
            parse({"render", dir.file(c.input), dir.file(c.output), "--frames", c.frames});
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.refusedAt != nullptr) {
            EXPECT_EQ(command.exitCode, ExitUsage);
            // The closing quote is part of the text looked for, so the file named in the message
            // has to end with exactly this frame's name.
            EXPECT_NE(err.find(std::string(c.refusedAt) + "\" is the input file"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(command.kind, CommandKind::Render) << err;
        }
    }
}

// The last frame allowed is the last whose time the host can send.
TEST(Options, FramesEndWhereTheHostsTimesDo) {
    pipeline::test::ScratchDir dir;
    const std::string in = dir.file("in.png"), out = dir.file("out_%04d.png");
    // This project is read by the last parse of the test. Its range ends on a frame that is
    // refused at 30000/1001.
    std::ofstream(dir.file("p.json")) << R"({"fps": "30000/1001", "frames": "0-2145339"})";
    // The rates go from far below one frame per second to a fraction with two very large parts, so
    // the limit is tried where the numerator, the denominator or both are large.
    for (const char* fps : {"24", "30000/1001", "1/7", "0.000001", "2147483647/2147483646"}) {
        SCOPED_TRACE(fps);
        const FrameRate rate = parseFrameRate(fps);
        const std::int64_t last = lastFrameAt(rate);
        // The host's own frameTime is the measure here: lastFrameAt is checked against what the
        // host accepts, and not against a second copy of its own formula.
        const refhost::Rational hostRate = refhost::Rational::make(rate.num, rate.den);
        // The two checks hold the limit from both sides. The last frame must have a time and the
        // next one must not, so a limit one too low fails as surely as one too high.
        EXPECT_NO_THROW(refhost::frameTime(last, hostRate));
        EXPECT_THROW(refhost::frameTime(last + 1, hostRate), refhost::Error);

        // The same border again, now through the command line. The last frame is asked for alone,
        // so the accepted case tests the frame number and not the length of a range.
        const Command accepted =
            parse({"render", in, out, "--fps", fps, "--frames", std::to_string(last)});
        EXPECT_EQ(accepted.kind, CommandKind::Render);
        ::testing::internal::CaptureStderr();
        // The range starts at 0 and runs just one frame too far, so the message has to name the
        // end of the range, last + 1, as the frame at fault.
        const Command refused =
            parse({"render", in, out, "--fps", fps, "--frames", "0-" + std::to_string(last + 1)});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused.exitCode, ExitUsage);
        EXPECT_NE(err.find("--frames: frame " + std::to_string(last + 1)), std::string::npos)
            << err;
    }
    // From a project, the message names the project's member.
    ::testing::internal::CaptureStderr();
    // Neither --fps nor --frames is given, so both the rate and the range come from p.json.
    const Command refused = parse({"render", in, out, "--project", dir.file("p.json")});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.exitCode, ExitUsage);
    EXPECT_NE(err.find("p.json: frames: frame 2145339"), std::string::npos) << err;
}

TEST(Options, HelpAndVersionExitWithZero) {
    // The first list is spelled out as a vector of strings to give the loop its element type; the
    // bare braces after it cannot be deduced alone and take that type.
    for (const auto& args : {std::vector<std::string>{"--help"},
                             {"--version"},
                             {"render", "--help"},
                             {"submit", "--help"},
                             {"info", "--help"},
                             {"about", "--help"}}) {
        SCOPED_TRACE(args.front());
        ::testing::internal::CaptureStdout();
        const Command command = parse(args);
        // Help is captured from standard output, since it was asked for and is not an error. Text
        // sent to stderr would leave this string empty and fail the check below.
        const std::string help = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(command.kind, CommandKind::Exit);
        EXPECT_EQ(command.exitCode, ExitSuccess);
        EXPECT_FALSE(help.empty());
        // Three line ends in a row make two blank lines together. The help may separate its parts
        // by one blank line at most.
        EXPECT_EQ(help.find("\n\n\n"), std::string::npos) << help;
    }
}

TEST(Options, RenderHelpShowsHowSwitchesTakeValues) {
    ::testing::internal::CaptureStdout();
    parse({"render", "--help"});
    const std::string help = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(help.find('{'), std::string::npos) << help;
    // A switch may stand without a value, so its value is shown in brackets and joined by an
    // equals sign, and the line ends right after it. An option that needs a value shows it after a
    // space, with its description on the same line.
    for (const char* text :
         {"  --mirror-edges[=on|off|KEYS]\n", "  --horizontal-phase-shift[=on|off|KEYS]\n",
          "  --phase DEG ", "  --tile-center X,Y "}) {
        EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    }
}

// Covers the three places a setting can come from: fps and phase are in both, and the command line
// wins; frames, quality and tile-width are in the project alone; mirror-edges and tile-center are
// on the command line alone.
TEST(Options, CommandLineOverridesTheProject) {
    pipeline::test::ScratchDir dir;
    std::ofstream(dir.file("p.json")) << R"({
        "input": "tiles.png", "output": "out/f_####.png",
        "fps": 25, "frames": "0-9", "shutter-angle": 90, "quality": "draft",
        "controls": {"phase": [{"frame": 0, "value": 0}, {"frame": 9, "value": 360}],
                     "tile-width": 50}
    })";
    // The keys of tile-center are separated by semicolons, because the comma already divides X
    // from Y. So "1,2@0;3,4@5:hold" is two keys, at frames 0 and 5, and the second one holds.
    const Command command =
        parse({"render", "--project", dir.file("p.json"), "--fps", "30000/1001", "--phase", "45",
               "--mirror-edges", "--tile-center", "1,2@0;3,4@5:hold", "--jobs", "64"});
    ASSERT_EQ(command.kind, CommandKind::Render);
    const RenderSettings& s = command.render;
    EXPECT_EQ(s.input.name.text(), dir.file("tiles.png"));  // relative to the project file
    EXPECT_EQ(s.output.name.text(), dir.file("out/f_####.png"));
    EXPECT_EQ(s.output.kind, pipeline::OutputKind::Sequence);
    EXPECT_EQ(s.fps.num, 30000);
    EXPECT_EQ(s.fps.den, 1001);
    EXPECT_EQ(s.frames.first, 0);
    EXPECT_EQ(s.frames.last, 9);
    EXPECT_EQ(s.shutterAngle, 90);
    EXPECT_EQ(s.quality, Quality::Draft);
    EXPECT_EQ(s.jobs, 10u);  // no more threads than frames

    // A control given on the command line replaces the project's whole track and is not merged
    // into it: the keys at frames 0 and 9 are gone, and one constant value of 45 is left.
    const auto* phase = settingFor(s, "phase");
    ASSERT_NE(phase, nullptr);
    ASSERT_TRUE(phase->track.isConstant());
    EXPECT_EQ(phase->track.keys[0].x, 45);
    const auto* width = settingFor(s, "tile-width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->track.keys[0].x, 50);
    // A bare --mirror-edges means on, which a track stores as 1. It also must not swallow the word
    // after it, which here is the next option.
    const auto* mirror = settingFor(s, "mirror-edges");
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->track.keys[0].x, 1);
    const auto* center = settingFor(s, "tile-center");
    ASSERT_NE(center, nullptr);
    ASSERT_EQ(center->track.keys.size(), 2u);
    EXPECT_TRUE(center->track.keys[1].hold);
    // A control named in neither place gets no entry, so later steps can tell an untouched control
    // from one set to its default.
    EXPECT_EQ(settingFor(s, "horizontal-phase-shift"), nullptr);
}

// Each task runs on a node of its own, from another folder than ours.
TEST(Options, SubmitGivesTheTasksRendersArgumentsWithAbsoluteFileNames) {
    pipeline::test::ScratchDir dir;
    std::ofstream(dir.file("p.json")) << R"({"fps": 25})";
    // The project path is made relative on purpose, to see it turned absolute. Everything after
    // the lone -- belongs to sbatch, even -q and --frames=1, which look like options of the
    // renderer.
    const std::vector<std::string> args{"submit",
                                        "in_####.png",
                                        "out/f_####.png",
                                        "--project",
                                        std::filesystem::relative(dir.file("p.json")).string(),
                                        "--frames",
                                        "3-40",
                                        "--phase",
                                        "-90",
                                        "--mirror-edges",
                                        "-q",
                                        "--plugin",
                                        "m.so",
                                        "--locale",
                                        "texts.txt",
                                        "--max-pixels",
                                        "1000",
                                        "--chunk",
                                        "8",
                                        "--cpus-per-task",
                                        "3",
                                        "--time",
                                        "10:00",
                                        "--wait",
                                        "--",
                                        "--mem=4G",
                                        "-q",
                                        "--frames=1"};
    const Command submit = parse(args);
    ASSERT_EQ(submit.kind, CommandKind::Submit);
    // The list expected below is rebuilt and not copied: values given as separate words are joined
    // by an equals sign, so -90 cannot be taken for an option, and the order is not the one typed.
    // --frames is left out, because each task is given the frames of its own chunk.
    const SubmitSettings& s = submit.submit;
    // INPUT and OUTPUT, the module and the locale come from the settings.
    EXPECT_EQ(s.renderArguments,
              (std::vector<std::string>{"--project=" + dir.file("p.json"), "--max-pixels=1000",
                                        "--mirror-edges", "--phase=-90"}));
    EXPECT_TRUE(s.movieArguments.empty());
    // At this point the input name is still as typed, unlike the project path in renderArguments,
    // which is already absolute.
    EXPECT_EQ(s.render.input.name.text(), "in_####.png");
    EXPECT_EQ(s.render.input.kind, pipeline::InputKind::Sequence);
    // The range is still 3-40: the --frames=1 after the lone -- has not touched it, and arrives
    // unchanged in sbatchOptions below.
    EXPECT_EQ(s.render.frames.first, 3);
    EXPECT_EQ(s.render.frames.last, 40);
    EXPECT_EQ(s.render.fps.num, 25);
    EXPECT_EQ(s.render.module.modulePath, "m.so");  // located when submitting
    EXPECT_EQ(s.chunk, 8);
    EXPECT_EQ(s.cpusPerTask, 3u);
    EXPECT_EQ(s.time, "10:00");
    EXPECT_TRUE(s.partition.empty());
    EXPECT_TRUE(s.wait);
    EXPECT_FALSE(s.dryRun);
    EXPECT_EQ(s.sbatchOptions, (std::vector<std::string>{"--mem=4G", "-q", "--frames=1"}));

    // A movie's options go to the job that encodes it, not to the tasks.
    const Command movie =
        parse({"submit", "in_####.png", "out/clip.mp4", "--frames", "0-9", "--tile-width", "50",
               "--codec", "libx264", "--crf=20", "--no-audio", "--compression", "png:6"});
    ASSERT_EQ(movie.kind, CommandKind::Submit);
    // --compression stays with the tasks even though OUTPUT is a movie, while --codec, --crf and
    // --no-audio leave this list. As above, the order differs from the one typed: --no-audio came
    // last of the three and is listed first.
    EXPECT_EQ(movie.submit.renderArguments,
              (std::vector<std::string>{"--tile-width=50", "--compression=png:6"}));
    EXPECT_EQ(movie.submit.movieArguments,
              (std::vector<std::string>{"--no-audio", "--codec=libx264", "--crf=20"}));
    const Command dnxhr =
        parse({"submit", "in_####.png", "out/clip.mov", "--frames", "0-9", "--codec", "dnxhd",
               "--profile", "dnxhr_lb", "--background", "white"});
    ASSERT_EQ(dnxhr.kind, CommandKind::Submit);
    // For a movie --background belongs to the encoding too, so nothing is left for the tasks. The
    // colour is passed on as the word typed, "white", and not as numbers.
    EXPECT_TRUE(dnxhr.submit.renderArguments.empty());
    EXPECT_EQ(
        dnxhr.submit.movieArguments,
        (std::vector<std::string>{"--codec=dnxhd", "--profile=dnxhr_lb", "--background=white"}));
}

TEST(Options, DefaultsForAPlainRender) {
    // For a switch the keys can be separated by commas, since its values have none: off@0,on@5
    // becomes two keys, and the second has the value 1 at frame 5.
    const Command command = parse({"render", "in.png", "out.png", "--mirror-edges=off@0,on@5"});
    ASSERT_EQ(command.kind, CommandKind::Render);
    const RenderSettings& s = command.render;
    EXPECT_EQ(s.fps.num, 24);
    EXPECT_EQ(s.fps.den, 1);
    EXPECT_EQ(s.frames.count(), 1);
    EXPECT_EQ(s.shutterAngle, 0);
    EXPECT_EQ(s.quality, Quality::High);
    EXPECT_EQ(s.maxPixels, DefaultMaxPixels);
    // One frame leaves room for one thread, as the count is capped by the number of frames.
    EXPECT_EQ(s.jobs, 1u);
    EXPECT_FALSE(s.module.localeFile);
    EXPECT_TRUE(s.module.modulePath.empty());  // searched for when loading
    const auto* mirror = settingFor(s, "mirror-edges");
    ASSERT_NE(mirror, nullptr);
    ASSERT_EQ(mirror->track.keys.size(), 2u);
    EXPECT_EQ(mirror->track.keys[1].frame, 5);
    EXPECT_EQ(mirror->track.keys[1].x, 1);
}

}  // namespace
}  // namespace cli
