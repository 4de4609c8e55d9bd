#include "options.h"

#include <controls/closest_name.h>
#include <pipeline/errors.h>
#include <pipeline/files/image_io.h>
#include <pipeline/files/same_file.h>
#include <pipeline/media/open_media.h>
#include <pipeline/settings/frame_pattern.h>
#include <pipeline/settings/keyframe_syntax.h>
#include <pipeline/settings/project_file.h>
#include <pipeline/settings/value_text.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "options_help.h"

#ifndef QUILTRA_VERSION
#define QUILTRA_VERSION "unknown"
#endif

namespace cli {

using pipeline::ControlSetting;
using pipeline::DefaultMaxPixels;
using pipeline::EncodeSettings;
using pipeline::ExitSuccess;
using pipeline::ExitUsage;
using pipeline::formatFrameRate;
using pipeline::frameOverwritingAnInput;
using pipeline::FramePattern;
using pipeline::FrameRange;
using pipeline::FrameRate;
using pipeline::InputKind;
using pipeline::lastFrameAt;
using pipeline::loadProject;
using pipeline::outputFormatProblem;
using pipeline::OutputKind;
using pipeline::outputReplacingAnInput;
using pipeline::OutputSpec;
using pipeline::parseCompression;
using pipeline::parseFrameRange;
using pipeline::parseFrameRate;
using pipeline::parseNumber;
using pipeline::parseProgressRequest;
using pipeline::parseQuality;
using pipeline::parseTrack;
using pipeline::printable;
using pipeline::ProgressRequest;
using pipeline::Project;
using pipeline::Quality;
using pipeline::RenderSettings;
using pipeline::UsageError;
using pipeline::ValueKind;
namespace media = pipeline::media;

namespace {

namespace fs = std::filesystem;

constexpr const char* KeyframeHelp =
    R"(Keyframes: VALUE@FRAME[:hold|:linear] separated by ';' (or ',' except for
points); linear is the default, hold keeps the value until the next keyframe.
Switches take on/off (or yes/no, true/false, 1/0) after '=' and always hold.
Before the first and after the last keyframe the end value holds.
  --phase 0@0,360@47
  --tile-center "100,100@0;300,200@47"
  --tile-width "100@0:hold;50@12"
  --mirror-edges=off@0,on@24
A file name may hold a frame number as %04d or ####: one file per frame.
Defaults and ranges are the module's (see quiltra info); values out of a
control's range are clamped, with a warning.
Ctrl-C stops at the module's next abort check; a second Ctrl-C stops at once.
Neither leaves a partial file.
Exit codes: 0 done, 1 render failed or unreadable input, 2 usage error,
130 interrupted.)";

struct RenderOptions {
    std::string input, output, project, frames, fps, quality, plugin, locale, shutterAngle;
    std::string inputFormat, outputFormat, codec, crf, background;
    std::string progress;
    unsigned jobs = 0;
    bool quiet = false;
    bool skipExisting = false;
    bool noAudio = false;
    std::uint64_t maxPixels = DefaultMaxPixels;
    std::string compression;
    std::map<const controls::Control*, std::string> controls;  // option text as given
};

std::string canonicalName(const std::string& file) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(file), error);
    return error ? fs::absolute(file).lexically_normal().string() : canonical.string();
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error)) return true;
    return canonicalName(a) == canonicalName(b);
}

// The names with their shared folder resolved, once for all frames.
FramePattern withResolvedFolder(const FramePattern& name) {
    const std::string folder = name.folder();
    return name.inFolder(canonicalName(folder.empty() ? "." : folder));
}

void checkFiles(const RenderSettings& settings) {
    const FramePattern& input = settings.input.name;
    const FramePattern& output = settings.output.name;
    const bool pipes =
        settings.input.kind == InputKind::Pipe || settings.output.kind == OutputKind::Pipe;
    if (!settings.allFrames) media::checkOutputTakes(settings.output, settings.frames.count());
    // Compared as name structures, not frame by frame: a range may hold
    // millions of frames. "in_%04d.png" and "./in_####.png" name the same files.
    std::optional<std::int64_t> overwritten;
    if (pipes) {
        // Standard input and output are never the same file.
    } else if (!input.hasFrameField() && !output.hasFrameField()) {
        if (sameFile(input.expand(0), output.expand(0))) overwritten = settings.frames.first;
    } else {
        overwritten = frameOverwritingAnInput(withResolvedFolder(input), withResolvedFolder(output),
                                              settings.frames.first, settings.frames.last);
    }
    if (overwritten) {
        throw UsageError("output \"" + output.expand(*overwritten) + "\" is " +
                         (input.hasFrameField() ? "one of the input files" : "the input file") +
                         "; refusing to overwrite it");
    }
    // The same file by another name: links, hard links.
    if (!pipes) {
        if (const auto replaced = outputReplacingAnInput(input, output, settings.frames.first,
                                                         settings.frames.last)) {
            throw UsageError("output \"" + output.expand(replaced->frame) +
                             "\" is the input file \"" + replaced->input +
                             "\" by another name; refusing to overwrite it");
        }
    }
    if (settings.output.isMovie()) return;
    const fs::path firstOutput = output.expand(settings.frames.first);
    if (!firstOutput.has_extension()) {
        throw UsageError("output \"" + output.text() +
                         "\" has no file extension to choose an image format by");
    }
    if (const std::string problem = outputFormatProblem(firstOutput); !problem.empty()) {
        throw UsageError("output \"" + output.text() + "\": " + problem);
    }
}

// A preview saves a project even when no OUTPUT was named: it renders there.
constexpr const char* PreviewDefaultOutput = "quiltra_####.png";

RenderSettings resolve(const RenderOptions& options, bool preview = false) {
    RenderSettings settings;
    Project project;
    if (!options.project.empty()) project = loadProject(options.project);

    const std::string input = !options.input.empty() ? options.input : project.input.value_or("");
    std::string output = !options.output.empty() ? options.output : project.output.value_or("");
    if (input.empty()) throw UsageError("no INPUT given (nor \"input\" in a project)");
    if (output.empty() && preview) output = PreviewDefaultOutput;
    if (output.empty()) throw UsageError("no OUTPUT given (nor \"output\" in a project)");

    auto withOption = [](const char* option, auto&& parse) {
        try {
            return parse();
        } catch (const UsageError& error) {
            throw UsageError(std::string(option) + ": " + error.what());
        }
    };
    // What the files are, told once: nothing below reads their names for it again.
    settings.input = media::describeInput(input, options.inputFormat);
    OutputSpec given{
        .name = FramePattern(output), .format = options.outputFormat, .codec = options.codec};
    if (!options.crf.empty()) {
        given.crf = withOption("--crf", [&] { return parseNumber(options.crf); });
    }
    if (!options.background.empty()) {
        given.background =
            withOption("--background", [&] { return media::parseColour(options.background); });
    }
    if (!options.compression.empty()) {
        given.compression =
            withOption("--compression", [&] { return parseCompression(options.compression); });
    }
    settings.output = media::describeOutput(std::move(given));
    settings.fps = options.fps.empty()
                       ? project.fps.value_or(FrameRate{})
                       : withOption("--fps", [&] { return parseFrameRate(options.fps); });
    settings.fpsGiven = !options.fps.empty() || project.fps.has_value();
    // A still image without a range is frame 0; the frames of a movie or a
    // sequence are known once it is opened.
    settings.allFrames = options.frames.empty() && !project.frames.has_value() &&
                         settings.input.kind != InputKind::Still;
    settings.frames = options.frames.empty()
                          ? project.frames.value_or(FrameRange{})
                          : withOption("--frames", [&] { return parseFrameRange(options.frames); });
    settings.quality = options.quality.empty()
                           ? project.quality.value_or(Quality::High)
                           : withOption("--quality", [&] { return parseQuality(options.quality); });
    settings.shutterAngle =
        options.shutterAngle.empty()
            ? project.shutterAngle.value_or(0)
            : withOption("--shutter-angle", [&] { return parseNumber(options.shutterAngle); });
    // The host sends frame n as the time n * den / num in 32-bit fields.
    if (const std::int64_t lastFrame = lastFrameAt(settings.fps);
        settings.frames.last > lastFrame) {
        const std::string source =
            options.frames.empty() ? options.project + ": frames" : std::string("--frames");
        throw UsageError(source + ": frame " + std::to_string(settings.frames.last) +
                         " is past frame " + std::to_string(lastFrame) +
                         ", the last one 32-bit frame times hold at " +
                         formatFrameRate(settings.fps) + " fps");
    }
    if (!(settings.shutterAngle >= 0 && settings.shutterAngle <= 360)) {
        std::ostringstream angle;
        angle << settings.shutterAngle;
        throw UsageError("shutter angle " + angle.str() + " is outside 0 to 360 degrees");
    }

    std::map<int, ControlSetting> controls;
    for (const auto& setting : project.controls) {
        controls[controls::moduleIndex(*setting.control)] = setting;
    }
    for (const auto& [control, text] : options.controls) {
        const std::string option = "--" + std::string(control->name);
        controls[controls::moduleIndex(*control)] = {
            control, withOption(option.c_str(), [&] { return parseTrack(text, control->kind); })};
    }
    for (auto& [index, setting] : controls) settings.controls.push_back(setting);

    settings.module.modulePath = options.plugin;
    if (!options.locale.empty()) settings.module.localeFile = options.locale;
    if (!options.progress.empty()) {
        settings.progress =
            withOption("--progress", [&] { return parseProgressRequest(options.progress); });
    }
    if (options.quiet) {
        if (settings.progress != ProgressRequest::Auto &&
            settings.progress != ProgressRequest::None) {
            throw UsageError("--quiet and --progress=" + options.progress +
                             " disagree: --quiet means --progress=none");
        }
        settings.progress = ProgressRequest::None;
    }
    settings.skipExisting = options.skipExisting;
    if (settings.skipExisting && settings.output.isMovie()) {
        throw UsageError("--skip-existing: OUTPUT " + pipeline::quoted(output) +
                         " is a movie, written whole; only image files can be left as they are");
    }
    settings.noAudio = options.noAudio;
    settings.maxPixels = options.maxPixels;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    settings.jobs = options.jobs > 0 ? options.jobs : cores;
    if (!settings.allFrames) {
        settings.jobs =
            static_cast<unsigned>(std::min<std::int64_t>(settings.jobs, settings.frames.count()));
    }
    checkFiles(settings);
    return settings;
}

// CLI11 prints a switch with a default value glued to its name
// ("--mirror-edges{on}") and leaves two blank lines between option groups.
// Switches here print their option text right after the name instead:
// "--mirror-edges[=on|off|KEYS]".
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_expected_max() == 0 && !option->get_option_text().empty()) {
            return option->get_option_text();
        }
        return CLI::Formatter::make_option_opts(option);
    }
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
        for (std::size_t at; (at = text.find("\n\n\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    }
};

// CLI11 reads "-5" into an unsigned number as a huge one.
std::string wholeNumberAboveZero(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0) return {};
    return "expected a whole number above 0, got \"" + text + "\"";
}

// An option given an empty value ("--frames ''") would read as not given
// at all; say so instead. Switches and positional arguments are left out.
void refuseEmptyValues(const CLI::App& command) {
    for (const CLI::Option* option : command.get_options()) {
        if (!option->nonpositional() || option->get_type_size_max() == 0 ||
            option->get_expected_max() == 0) {
            continue;
        }
        for (const std::string& value : option->results()) {
            if (value.empty()) {
                throw UsageError(option->get_name() + ": expected a value, got an empty text");
            }
        }
    }
}

// The locale file is read to its end: a folder or a device is no such file.
void checkLocaleFile(const std::string& locale) {
    std::error_code error;
    const auto status = fs::status(locale, error);
    if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
        throw UsageError(
            "--locale: \"" + locale + "\" is " +
            (fs::is_directory(status) ? "a folder, not a file" : "not a regular file"));
    }
}

void addModuleOptions(CLI::App& command, std::string& plugin, std::string& locale) {
    command
        .add_option("--plugin", plugin,
                    "Module file to load (default: $QUILTRA_PLUGIN, else the one beside quiltra)")
        ->type_name("FILE");
    command
        .add_option("--locale", locale, "File of key=text lines: localised texts for the module")
        ->type_name("FILE");
}

// A help line of the table begins in lower case, as it reads inside a sentence.
std::string capitalised(std::string_view text) {
    std::string result(text);
    if (!result.empty()) {
        result[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[0])));
    }
    return result;
}

// The arguments after the command's name, which CLI11 takes as its own.
struct Arguments {
    std::vector<std::string_view> all;  // argv[1..]
    std::size_t commandAt = 0;          // index in all of the command's name, or all.size()
};

Arguments argumentsOf(int argc, const char* const* argv, const CLI::App& app) {
    Arguments args;
    for (int i = 1; i < argc; ++i) args.all.emplace_back(argv[i]);
    args.commandAt = args.all.size();
    for (std::size_t i = 0; i < args.all.size(); ++i) {
        if (args.all[i].starts_with('-')) continue;
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == args.all[i]) args.commandAt = i;
        }
        break;
    }
    return args;
}

// A switch written with its value after a space ("--mirror-edges on") would
// take the value as a file name: say how to write it instead.
void checkSwitchValues(const Arguments& args) {
    for (std::size_t i = args.commandAt + 1; i + 1 < args.all.size(); ++i) {
        if (args.all[i] == "--") return;
        if (!args.all[i].starts_with("--")) continue;
        const controls::Control* control = controls::find(args.all[i].substr(2));
        if (control == nullptr || control->kind != ValueKind::Switch) continue;
        try {
            parseTrack(args.all[i + 1], ValueKind::Switch);
        } catch (const UsageError&) {
            continue;  // a bare switch followed by a file name or another option
        }
        const std::string option(args.all[i]);
        throw UsageError(option + " takes its value after '=': write " + option + "=" +
                         std::string(args.all[i + 1]));
    }
}

// "--tilewidth" or "--tilewidth=50": the first option the command does not
// know, with the known one it was probably meant to be.
std::optional<std::string> unknownOption(const Arguments& args, const CLI::App& command) {
    std::vector<std::string> known;
    for (const CLI::Option* option : command.get_options()) {
        for (const auto& name : option->get_lnames()) known.push_back(name);
    }
    const std::size_t first = args.commandAt < args.all.size() ? args.commandAt + 1 : 0;
    for (std::size_t i = first; i < args.all.size(); ++i) {
        const std::string_view arg = args.all[i];
        if (arg == "--") break;
        // "-5" and "-12.5" are values, not options.
        if (!arg.starts_with("--") || arg.size() < 3) continue;
        const std::string name(arg.substr(2, arg.find('=') - 2));
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string message = "unknown option --" + name;
        if (const auto near = controls::closestName(name, known)) {
            message += "; did you mean --" + *near + "?";
        }
        return message;
    }
    return std::nullopt;
}

// "quiltra rendr ...": the command it was probably meant to be.
std::optional<std::string> unknownCommand(const Arguments& args, const CLI::App& app) {
    if (args.commandAt < args.all.size()) return std::nullopt;
    const auto given = std::find_if(args.all.begin(), args.all.end(),
                                    [](std::string_view arg) { return !arg.starts_with('-'); });
    if (given == args.all.end()) return std::nullopt;
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (!command->get_group().empty()) names.push_back(command->get_name());
    }
    std::string message = "unknown command \"" + std::string(*given) + "\"";
    if (const auto near = controls::closestName(*given, names)) {
        message += "; did you mean " + *near + "?";
    }
    return message;
}

// The --plugin given anywhere on the line, for help printed before it is parsed.
std::string pluginIn(const Arguments& args) {
    for (std::size_t i = 0; i < args.all.size(); ++i) {
        if (args.all[i] == "--plugin" && i + 1 < args.all.size()) {
            return std::string(args.all[i + 1]);
        }
        if (args.all[i].starts_with("--plugin=")) return std::string(args.all[i].substr(9));
    }
    return "";
}

// The options that describe a render, shared by render and preview.
struct RenderCommandLine {
    RenderOptions options;
    std::string plugin, locale;
    std::map<const controls::Control*, std::string> controlTexts;
    std::map<const controls::Control*, CLI::Option*> controlOptions;

    // The options as given, with the control options that were used.
    RenderOptions given() const {
        RenderOptions result = options;
        result.plugin = plugin;
        result.locale = locale;
        for (const auto& [control, option] : controlOptions) {
            if (option->count() > 0) result.controls[control] = controlTexts.at(control);
        }
        return result;
    }
};

void addRenderOptions(CLI::App& command, RenderCommandLine& line) {
    RenderOptions& render = line.options;
    command
        .add_option("--project", render.project,
                    "Project file (JSON); options given here override it")
        ->type_name("FILE");
    command
        .add_option("--frames", render.frames,
                    "Frames A-B, one frame A, every Nth A-BxN, or a list such as 1,5,7 "
                    "(default: every frame of a movie or a sequence on disk, 0 of a still "
                    "image, or the project's)")
        ->type_name("A-B");
    command
        .add_option("--fps", render.fps,
                    "Frame rate, e.g. 24, 25, 30000/1001 (default: a movie's own, else 24)")
        ->type_name("RATE");
    command
        .add_option("--shutter-angle", render.shutterAngle,
                    "Shutter angle in degrees, 0 to 360 (default 0: no motion blur)")
        ->type_name("DEG");
    command.add_option("--quality", render.quality, "draft or high (default high)")
        ->type_name("draft|high");
    command
        .add_option("--input-format", render.inputFormat,
                    "Demuxer of a movie stream that cannot be probed, as ffmpeg's -f (e.g. nut)")
        ->type_name("NAME");
    command
        .add_option("--max-pixels", render.maxPixels,
                    "Largest input image in pixels, checked before decoding (default 268435456)")
        ->type_name("N")
        ->check(wholeNumberAboveZero);
    addModuleOptions(command, line.plugin, line.locale);
    auto& controlTexts = line.controlTexts;
    auto& controlOptions = line.controlOptions;
    for (const auto& control : controls::Table) {
        const std::string name = "--" + std::string(control.name);
        const std::string help = capitalised(control.help);
        if (control.kind == ValueKind::Switch) {
            // Alone it reads "true", which a switch takes as on.
            controlOptions[&control] = command.add_flag(name, controlTexts[&control], help)
                                           ->option_text(valueForm(control));
        } else {
            controlOptions[&control] = command.add_option(name, controlTexts[&control], help)
                                           ->type_name(valueForm(control));
        }
        controlOptions[&control]->group("Controls (a value or keyframes, see below)");
    }
}

// The options of render, which submit takes too: its files, the render's
// own options and the outputs'.
void addRenderingOptions(CLI::App& command, RenderCommandLine& line) {
    command
        .add_option("INPUT", line.options.input,
                    "Input image (may hold a frame number: %04d or ####)")
        ->type_name("");
    command.add_option("OUTPUT", line.options.output, "Output image (may hold a frame number)")
        ->type_name("");
    addRenderOptions(command, line);
    command
        .add_option("--jobs,-j", line.options.jobs,
                    "Frames rendered in parallel (default, or 0: the number of cores)")
        ->type_name("N");
    command
        .add_option("--progress", line.options.progress,
                    "Progress on standard error: auto (a status line on a terminal, else a "
                    "line a frame), json (an object a line), none")
        ->type_name("auto|json|none");
    command.add_flag("--quiet,-q", line.options.quiet, "No progress display (--progress=none)");
    command.add_flag("--no-audio", line.options.noAudio,
                     "Leave out the audio and subtitles a movie INPUT has (else they are "
                     "copied into a movie OUTPUT, trimmed to the frames)");
    command.add_flag("--skip-existing", line.options.skipExisting,
                     "Leave the frames whose OUTPUT file exists; render the others");
    command
        .add_option("--format", line.options.outputFormat,
                    "Container of a movie OUTPUT, as ffmpeg's -f (default: by the extension; "
                    "nut for -)")
        ->type_name("NAME");
    command
        .add_option("--codec", line.options.codec,
                    "Video encoder of a movie OUTPUT, as ffmpeg's -c:v (default: libx264 in "
                    ".mp4, prores_ks 4444 in .mov, ffv1 in .mkv, libvpx-vp9 in .webm)")
        ->type_name("NAME");
    command
        .add_option("--crf", line.options.crf,
                    "Constant quality of libx264/libx265 (0 to 51, default 18) or libvpx-vp9 "
                    "(0 to 63, default 24)")
        ->type_name("N");
    command
        .add_option("--background", line.options.background,
                    "Colour under the frames of a movie whose codec keeps no alpha: black, "
                    "#RRGGBB or R,G,B (default black)")
        ->type_name("COLOUR");
    command
        .add_option("--compression", line.options.compression,
                    "Output compression per format, e.g. png:6,exr:zip (default png:1, tiff:lzw, "
                    "exr:piz): png:0-9, tiff:none|lzw|zip, exr:none|zip|piz|dwaa")
        ->type_name("FORMAT:SETTING,...");
}

constexpr const char* ClusterGroup = "Cluster";

constexpr const char* SubmitHelp =
    R"(Every other option is render's. Options after "--" go to sbatch, e.g.
  quiltra submit --project shot.json --chunk 12 --wait -- --mem=8G --exclusive
The array job's script is written beside the output (NAME.sbatch, its logs in
NAME.logs/) and can be submitted again with sbatch: each task skips the frames
already written, so a second run renders only what is missing.
)";

void addSubmitOptions(CLI::App& command, SubmitSettings& settings) {
    command.add_option("--chunk", settings.chunk, "Frames a task renders (default 10)")
        ->type_name("N")
        ->check(wholeNumberAboveZero)
        ->group(ClusterGroup);
    command
        .add_option("--partition", settings.partition, "Slurm partition (default: the cluster's)")
        ->type_name("NAME")
        ->group(ClusterGroup);
    command.add_option("--time", settings.time, "Time limit of each task, as sbatch takes it")
        ->type_name("LIMIT")
        ->group(ClusterGroup);
    command
        .add_option("--cpus-per-task", settings.cpusPerTask,
                    "CPUs of each task, which renders as many frames at once (default 1)")
        ->type_name("N")
        ->check(wholeNumberAboveZero)
        ->group(ClusterGroup);
    command
        .add_flag("--dry-run", settings.dryRun, "Print the job's script instead of submitting it")
        ->group(ClusterGroup);
    command
        .add_flag("--wait", settings.wait,
                  "Wait for the job and report the chunks that failed, with their log lines")
        ->group(ClusterGroup);
    command.footer(std::string(SubmitHelp) + "\n" + KeyframeHelp);
    // Each task sets these itself; --jobs is refused with a word on why.
    for (const char* option : {"--jobs", "--progress", "--quiet", "--skip-existing"}) {
        command.get_option(option)->group("");
    }
}

// What a cluster's node cannot take from us: our standard streams, or a
// job count of ours.
void checkSubmittable(const CLI::App& command, const SubmitSettings& settings) {
    if (command.get_option("--jobs")->count() > 0) {
        throw UsageError(
            "--jobs: each task renders as many frames at once as it has CPUs; give "
            "--cpus-per-task");
    }
    if (settings.wait && settings.dryRun) {
        throw UsageError("--wait: with --dry-run nothing is submitted to wait for");
    }
}

// The render's arguments as given, for each task of a submitted job: file
// names made absolute, since the cluster's nodes do not share our working
// folder, and without what each task sets itself.
// Options for a movie OUTPUT only: the tasks write image files, and the
// job that encodes them takes these.
constexpr std::string_view MovieOptions[] = {"format", "codec", "crf", "background", "no-audio"};

struct TaskArguments {
    std::vector<std::string> render;
    std::vector<std::string> movie;
};

TaskArguments taskArguments(const CLI::App& command) {
    constexpr std::string_view SetByTask[] = {"help",  "frames",        "jobs",   "progress",
                                              "quiet", "skip-existing", "plugin", "locale"};
    auto among = [](const std::string& name, const auto& names) {
        return std::find(std::begin(names), std::end(names), name) != std::end(names);
    };
    TaskArguments arguments;
    for (const CLI::Option* option : command.get_options()) {
        // INPUT and OUTPUT come from the settings, where a project's are resolved.
        if (option->count() == 0 || option->get_group() == ClusterGroup ||
            !option->nonpositional()) {
            continue;
        }
        const std::string value = option->results().back();
        const std::string name = option->get_lnames().front();
        if (among(name, SetByTask)) continue;
        std::string argument;
        if (option->get_type_name() == "FILE") {
            argument = "--" + name + "=" + fs::absolute(value).lexically_normal().string();
        } else if (option->get_expected_max() == 0 && value == "true") {
            argument = "--" + name;  // a switch given alone
        } else {
            // "--phase=-90": a value never reads as an option.
            argument = "--" + name + "=" + value;
        }
        (among(name, MovieOptions) ? arguments.movie : arguments.render).push_back(argument);
    }
    return arguments;
}

}  // namespace

Command parseCommandLine(int argc, const char* const* argv) {
    CLI::App app("quiltra: renders the Quiltra tiling effect on image files", "quiltra");
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", std::string("quiltra ") + QUILTRA_VERSION);
    app.require_subcommand(1);

    RenderCommandLine render;
    CLI::App* renderCommand = app.add_subcommand("render", "Render one frame or a range of frames");
    addRenderingOptions(*renderCommand, render);
    renderCommand->footer(KeyframeHelp);

    RenderCommandLine submit;
    SubmitSettings cluster;
    CLI::App* submitCommand = app.add_subcommand(
        "submit", "Render on a Slurm cluster: an array job whose tasks each render a chunk");
    addRenderingOptions(*submitCommand, submit);
    addSubmitOptions(*submitCommand, cluster);

    RenderCommandLine preview;
    PreviewSettings previewSettings;
    CLI::App* previewCommand = app.add_subcommand(
        "preview", "Serve a page on this computer that shows the effect as its controls move");
    previewCommand
        ->add_option("INPUT", preview.options.input,
                     "Input image (may hold a frame number: %04d or ####)")
        ->type_name("");
    previewCommand
        ->add_option("OUTPUT", preview.options.output,
                     std::string("Output that the saved project renders to (default ") +
                         PreviewDefaultOutput + ")")
        ->type_name("");
    addRenderOptions(*previewCommand, preview);
    previewCommand
        ->add_option("--port", previewSettings.port, "Port on 127.0.0.1 (default: a free one)")
        ->type_name("N")
        ->check(CLI::Range(1, 65535).description(""));
    previewCommand->add_flag("--open", previewSettings.open,
                             "Open the page with the desktop's browser");
    previewCommand
        ->add_option("--save", previewSettings.saveFile,
                     "Project file that \"Save project\" writes (default: the page downloads it)")
        ->type_name("FILE");
    // Holds every render, so that a test can send requests while one is in flight.
    previewCommand->add_option("--test-render-delay", previewSettings.renderDelayMs)->group("");
    previewCommand->footer(
        "Prints the page's address with a token that only the page learns; Ctrl-C stops.\n" +
        std::string(KeyframeHelp));

    std::string infoPlugin, infoLocale, aboutPlugin, aboutLocale, tablePlugin, tableLocale;
    CLI::App* infoCommand =
        app.add_subcommand("info", "Show the effect's names, version and controls");
    addModuleOptions(*infoCommand, infoPlugin, infoLocale);
    CLI::App* aboutCommand = app.add_subcommand("about", "Show the effect's about text");
    addModuleOptions(*aboutCommand, aboutPlugin, aboutLocale);
    std::string probeFile, probeFormat;
    CLI::App* probeCommand = app.add_subcommand(
        "probe", "Show what a movie, image or sequence holds: size, frames, rate, colour, streams");
    probeCommand
        ->add_option("FILE", probeFile, "A movie, an image or a frame pattern; - is standard input")
        ->required()
        ->type_name("");
    probeCommand
        ->add_option("--input-format", probeFormat,
                     "Demuxer of a movie stream that cannot be probed, as ffmpeg's -f (e.g. nut)")
        ->type_name("NAME");
    EncodeSettings encode;
    std::string encodeInput, encodeOutput, encodeFormat, encodeCodec;
    std::string encodeFrames, encodeFps, encodeCrf, encodeBackground, encodeProgress;
    bool encodeQuiet = false;
    CLI::App* encodeCommand = app.add_subcommand(
        "encode", "Write image files into a movie as render would, with a movie's audio");
    encodeCommand->add_option("FRAMES", encodeInput, "Image files (with a frame number: ####)")
        ->required()
        ->type_name("");
    encodeCommand->add_option("OUTPUT", encodeOutput, "Movie to write")->required()->type_name("");
    encodeCommand
        ->add_option("--frames", encodeFrames,
                     "Frames as render takes them (default: every frame of FRAMES on disk)")
        ->type_name("A-B");
    encodeCommand->add_option("--fps", encodeFps, "Frame rate of the movie (default 24)")
        ->type_name("RATE");
    encodeCommand
        ->add_option("--audio-from", encode.audioFrom,
                     "Movie whose audio and subtitles go along, trimmed to the frames")
        ->type_name("FILE");
    encodeCommand->add_option("--format", encodeFormat, "Container, as render takes it")
        ->type_name("NAME");
    encodeCommand->add_option("--codec", encodeCodec, "Video encoder, as render takes it")
        ->type_name("NAME");
    encodeCommand->add_option("--crf", encodeCrf, "Constant quality, as render takes it")
        ->type_name("N");
    encodeCommand
        ->add_option("--background", encodeBackground,
                     "Colour under frames whose codec keeps no alpha (default black)")
        ->type_name("COLOUR");
    encodeCommand
        ->add_option("--progress", encodeProgress, "Progress on standard error: auto, json, none")
        ->type_name("auto|json|none");
    encodeCommand->add_flag("--quiet,-q", encodeQuiet, "No progress display (--progress=none)");
    // Prints the README's table of the controls; for the project, not for users.
    CLI::App* tableCommand = app.add_subcommand("help-table", "The controls as a Markdown table");
    tableCommand->group("");
    addModuleOptions(*tableCommand, tablePlugin, tableLocale);

    const auto commands = {renderCommand, previewCommand, submitCommand, encodeCommand,
                           infoCommand,   aboutCommand,   tableCommand,  probeCommand};

    const Arguments args = argumentsOf(argc, argv, app);
    const bool submitting =
        args.commandAt < args.all.size() && args.all[args.commandAt] == "submit";
    // What follows "--" after submit is sbatch's.
    int parsedCount = argc;
    if (submitting) {
        const auto dashes = std::find(
            args.all.begin() + static_cast<std::ptrdiff_t>(args.commandAt), args.all.end(), "--");
        if (dashes != args.all.end()) {
            parsedCount = static_cast<int>(dashes - args.all.begin()) + 1;
            for (auto option = dashes + 1; option != args.all.end(); ++option) {
                cluster.sbatchOptions.emplace_back(*option);
            }
        }
    }
    Command command;
    try {
        if (args.commandAt < args.all.size() &&
            (args.all[args.commandAt] == "render" || args.all[args.commandAt] == "preview" ||
             submitting)) {
            checkSwitchValues(args);
        }
        app.parse(parsedCount, argv);
    } catch (const UsageError& error) {
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        command.exitCode = ExitUsage;
        return command;
    } catch (const CLI::Success& done) {
        // --help or --version. Render's help shows the module's defaults and
        // ranges when it loads.
        for (auto [subcommand, line] :
             {std::pair{renderCommand, &render}, std::pair{previewCommand, &preview},
              std::pair{submitCommand, &submit}}) {
            if (subcommand->get_help_ptr()->count() == 0) continue;
            const std::string plugin = pluginIn(args);
            const auto facts = moduleFacts(plugin);
            for (const auto& [control, fact] : facts) {
                CLI::Option* option = line->controlOptions.at(control);
                option->description(option->get_description() + " (" + fact + ")");
            }
        }
        app.exit(done);
        command.exitCode = ExitSuccess;
        return command;
    } catch (const CLI::ParseError& error) {
        // One line, like every other error of ours.
        const CLI::App* given = nullptr;
        for (const CLI::App* sub : commands) {
            if (args.commandAt < args.all.size() && sub->get_name() == args.all[args.commandAt]) {
                given = sub;
            }
        }
        std::optional<std::string> message =
            given != nullptr ? unknownOption(args, *given) : unknownCommand(args, app);
        if (!message && given == nullptr) message = unknownOption(args, app);
        const std::string help = given != nullptr ? "quiltra " + given->get_name() + " --help"
                                                  : std::string("quiltra --help");
        std::cerr << "quiltra: " << printable(message ? *message : std::string(error.what()))
                  << " (see " << help << ")\n";
        command.exitCode = ExitUsage;
        return command;
    }

    try {
        for (const CLI::App* command : commands) {
            if (command->parsed()) refuseEmptyValues(*command);
        }
        for (const std::string* locale : {&render.locale, &preview.locale, &submit.locale,
                                          &infoLocale, &aboutLocale, &tableLocale}) {
            if (!locale->empty()) checkLocaleFile(*locale);
        }
        if (renderCommand->parsed()) {
            command.render = resolve(render.given());
            command.kind = CommandKind::Render;
        } else if (probeCommand->parsed()) {
            command.probe.input = media::describeInput(probeFile, probeFormat);
            command.kind = CommandKind::Probe;
        } else if (previewCommand->parsed()) {
            command.preview = std::move(previewSettings);
            command.preview.render = resolve(preview.given(), true);
            command.kind = CommandKind::Preview;
        } else if (encodeCommand->parsed()) {
            auto read = [](const char* option, const std::string& text, auto&& parse) {
                try {
                    return parse(text);
                } catch (const UsageError& error) {
                    throw UsageError(std::string(option) + ": " + error.what());
                }
            };
            if (!encodeFrames.empty()) {
                encode.frames = read("--frames", encodeFrames, parseFrameRange);
                encode.allFrames = false;
            }
            if (!encodeFps.empty()) encode.fps = read("--fps", encodeFps, parseFrameRate);
            encode.input = media::describeInput(encodeInput);
            if (encode.input.kind != InputKind::Sequence) {
                throw UsageError("encode: FRAMES " + pipeline::quoted(encodeInput) +
                                 " should name image files by a frame number, as frame_####.png");
            }
            OutputSpec movie{
                .name = FramePattern(encodeOutput), .format = encodeFormat, .codec = encodeCodec};
            if (!encodeCrf.empty()) movie.crf = read("--crf", encodeCrf, parseNumber);
            if (!encodeBackground.empty()) {
                movie.background = read("--background", encodeBackground, media::parseColour);
            }
            encode.output = media::describeOutput(std::move(movie));
            if (!encode.output.isMovie()) {
                throw UsageError("encode: OUTPUT " + pipeline::quoted(encodeOutput) +
                                 " is not a movie");
            }
            if (!encodeProgress.empty()) {
                encode.progress = read("--progress", encodeProgress, parseProgressRequest);
            }
            if (encodeQuiet) encode.progress = ProgressRequest::None;
            command.encode = std::move(encode);
            command.kind = CommandKind::Encode;
        } else if (submitCommand->parsed()) {
            const RenderOptions given = submit.given();
            checkSubmittable(*submitCommand, cluster);
            cluster.render = resolve(given);
            if (cluster.render.input.kind == InputKind::Pipe ||
                cluster.render.output.kind == OutputKind::Pipe) {
                throw UsageError(
                    "submit: \"-\" names our standard input or output, which the tasks on "
                    "the cluster's nodes cannot reach");
            }
            TaskArguments arguments = taskArguments(*submitCommand);
            cluster.renderArguments = std::move(arguments.render);
            cluster.movieArguments = std::move(arguments.movie);
            command.submit = std::move(cluster);
            command.kind = CommandKind::Submit;
        } else {
            const bool info = infoCommand->parsed();
            const bool table = tableCommand->parsed();
            const std::string& plugin = info ? infoPlugin : table ? tablePlugin : aboutPlugin;
            const std::string& locale = info ? infoLocale : table ? tableLocale : aboutLocale;
            command.module.modulePath = plugin;
            if (!locale.empty()) command.module.localeFile = locale;
            command.kind = info    ? CommandKind::Info
                           : table ? CommandKind::ControlTable
                                   : CommandKind::About;
        }
    } catch (const UsageError& error) {
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        command.kind = CommandKind::Exit;
        command.exitCode = ExitUsage;
    }
    return command;
}

}  // namespace cli
