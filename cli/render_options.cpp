/*
 * Merges a render's typed options with its project file into one RenderSettings and refuses what
 * cannot be rendered. A typed value wins over the project's, which wins over a default; a failed
 * parse of typed text is reported with the option's name in front. Order matters: the input is
 * described before its kind decides whether the frame range is still open, and the output is
 * described before its encoding options are filled in. The file checks run last, on the finished
 * settings, and compare output with input before looking at the output's format.
 */
#include "render_options.h"

#include <pipeline/errors.h>
#include <pipeline/files/image_write.h>
#include <pipeline/files/same_file.h>
#include <pipeline/job_memory.h>
#include <pipeline/media/open_media.h>
#include <pipeline/settings/frame_pattern.h>
#include <pipeline/settings/keyframe_syntax.h>
#include <pipeline/settings/project_file.h>
#include <pipeline/settings/value_text.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

namespace cli {

using pipeline::ControlSetting;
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
using pipeline::ProgressRequest;
using pipeline::Project;
using pipeline::Quality;
using pipeline::RenderSettings;
using pipeline::UsageError;
namespace media = pipeline::media;

namespace {

namespace fs = std::filesystem;

// Resolves links in the part of the path that exists and normalises the rest, so an output not yet
// written still gets a name that can be compared. If the file system reports an error while
// resolving, the absolute path is normalised as text only.
std::string canonicalName(const std::string& file) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(file), error);
    return error ? fs::absolute(file).lexically_normal().string() : canonical.string();
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Asking the file system recognises links and hard links, but equivalent needs existing files,
    // hence the two tests before it. Otherwise the canonical names decide.
    if (fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error)) return true;
    return canonicalName(a) == canonicalName(b);
}

// The names with their shared folder resolved, once for all frames.
FramePattern withResolvedFolder(const FramePattern& name) {
    const std::string folder = name.folder();
    // An empty folder means the working folder; as "." it resolves to the same absolute path as a
    // folder typed out in full.
    return name.inFolder(canonicalName(folder.empty() ? "." : folder));
}

// Expects input, output, frames and allFrames to be set already. The overwrite checks come first
// and apply to movies as well as images; the extension checks at the end are for image files.
void checkFiles(const RenderSettings& settings) {
    const FramePattern& input = settings.input.name;
    const FramePattern& output = settings.output.name;
    const bool pipes =
        settings.input.kind == InputKind::Pipe || settings.output.kind == OutputKind::Pipe;
    // With allFrames set the range is not known yet, so its count would say nothing about the
    // render.
    if (!settings.allFrames) media::checkOutputTakes(settings.output, settings.frames.count());
    // Compared as name structures, not frame by frame: a range may hold
    // millions of frames. "in_%04d.png" and "./in_####.png" name the same files.
    std::optional<std::int64_t> overwritten;
    if (pipes) {
        // Standard input and output are never the same file.
    } else if (!input.hasFrameField() && !output.hasFrameField()) {
        // Neither name has a frame field, so the 0 given to expand is arbitrary. The first frame
        // is stored merely to have a number for the message below.
        if (sameFile(input.expand(0), output.expand(0))) overwritten = settings.frames.first;
    } else {
        overwritten = frameOverwritingAnInput(withResolvedFolder(input), withResolvedFolder(output),
                                              settings.frames.first, settings.frames.last);
    }
    // Tests whether a frame was found, not its number: frame 0 is a valid answer.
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
    media::checkOutput(settings.output);
    if (settings.output.isMovie()) return;
    const fs::path firstOutput = output.expand(settings.frames.first);
    // Must come before the extension test: a folder called "out" has no extension either, and
    // would get the less helpful message. The error_code form makes a path that does not exist yet
    // count as no folder instead of throwing.
    if (std::error_code error; fs::is_directory(firstOutput, error)) {
        throw UsageError("output \"" + output.text() + "\" is a folder: name a file in it, as " +
                         (firstOutput / "frame_####.png").string());
    }
    if (!firstOutput.has_extension()) {
        throw UsageError("output \"" + output.text() +
                         "\" has no file extension to choose an image format by");
    }
    if (const std::string problem = outputFormatProblem(firstOutput); !problem.empty()) {
        throw UsageError("output \"" + output.text() + "\": " + problem);
    }
}

}  // namespace

// Nothing is returned unless every check passes. The preview flag changes one thing, the fallback
// for a missing output name.
RenderSettings resolve(const RenderOptions& options, bool preview) {
    RenderSettings settings;
    Project project;
    // Without a project file the Project stays default-constructed, and the value_or calls below
    // fall through to their defaults.
    if (!options.project.empty()) project = loadProject(options.project);

    const std::string input = !options.input.empty() ? options.input : project.input.value_or("");
    std::string output = !options.output.empty() ? options.output : project.output.value_or("");
    if (input.empty()) throw UsageError("no INPUT given (nor \"input\" in a project)");
    // Reached after both the option and the project were tried, so a project's own output wins
    // over the preview default.
    if (output.empty() && preview) output = PreviewDefaultOutput;
    if (output.empty()) throw UsageError("no OUTPUT given (nor \"output\" in a project)");

    // Runs a parser and rethrows its UsageError with the option in front, so that text refused by
    // parseFrameRate is reported as "--fps: ...". Project values do not pass through here, as they
    // were already parsed by loadProject.
    auto withOption = [](const char* option, auto&& parse) {
        try {
            return parse();
        } catch (const UsageError& error) {
            throw UsageError(std::string(option) + ": " + error.what());
        }
    };
    settings.fps = options.fps.empty()
                       ? project.fps.value_or(FrameRate{})
                       : withOption("--fps", [&] { return parseFrameRate(options.fps); });
    // Keeps the difference between a chosen rate and the default one, which the rate alone cannot
    // show.
    settings.fpsGiven = !options.fps.empty() || project.fps.has_value();
    // What the input is, told once: nothing below reads its name for it again.
    settings.input = media::describeInput(input, options.inputFormat);
    // A still image without a range is frame 0; the frames of a movie or a
    // sequence are known once it is opened.
    settings.allFrames = options.frames.empty() && !project.frames.has_value() &&
                         settings.input.kind != InputKind::Still;
    // When allFrames is set this is just the default range; the job limit below and the frame
    // count check in checkFiles leave it alone.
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
        // The message names the place to correct: the project file if no range was typed, the
        // option otherwise.
        const std::string source =
            options.frames.empty() ? options.project + ": frames" : std::string("--frames");
        throw UsageError(source + ": frame " + std::to_string(settings.frames.last) +
                         " is past frame " + std::to_string(lastFrame) +
                         ", the last one 32-bit frame times hold at " +
                         formatFrameRate(settings.fps) + " fps");
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. Both 0
    // and 360 are accepted.
    if (!(settings.shutterAngle >= 0 && settings.shutterAngle <= 360)) {
        // A stream prints 400 as "400", where std::to_string would give "400.000000".
        std::ostringstream angle;
        angle << settings.shutterAngle;
        throw UsageError("shutter angle " + angle.str() + " is outside 0 to 360 degrees");
    }

    // Keyed by the module's index so that a typed control replaces the project's entry for the
    // same control instead of adding a second one.
    std::map<int, ControlSetting> controls;
    for (const auto& setting : project.controls) {
        controls[controls::moduleIndex(*setting.control)] = setting;
    }
    // Runs after the project's controls, which is what lets typed text win. The control's kind
    // tells parseTrack how to read the text.
    for (const auto& [control, text] : options.controls) {
        const std::string option = "--" + std::string(control->name);
        controls[controls::moduleIndex(*control)] = {
            control, withOption(option.c_str(), [&] { return parseTrack(text, control->kind); })};
    }
    // The map hands its entries out by rising index, so the list follows the module's order and
    // holds a control at most once. options.controls could not give that order, being sorted by
    // pointer.
    for (auto& [index, setting] : controls) settings.controls.push_back(setting);

    settings.module.modulePath = options.plugin;
    if (!options.locale.empty()) settings.module.localeFile = options.locale;
    if (!options.progress.empty()) {
        settings.progress =
            withOption("--progress", [&] { return parseProgressRequest(options.progress); });
    }
    if (options.quiet) {
        // Only a real contradiction is refused: --quiet beside --progress=none or an automatic
        // choice simply ends as None.
        if (settings.progress != ProgressRequest::Auto &&
            settings.progress != ProgressRequest::None) {
            throw UsageError("--quiet and --progress=" + options.progress +
                             " disagree: --quiet means --progress=none");
        }
        settings.progress = ProgressRequest::None;
    }
    // And the output, with its movie options.
    settings.output = media::describeOutput(
        {.name = FramePattern(output), .format = options.outputFormat, .codec = options.codec});
    settings.skipExisting = options.skipExisting;
    if (settings.skipExisting && settings.output.isMovie()) {
        throw UsageError("--skip-existing: OUTPUT " + pipeline::quoted(output) +
                         " is a movie, written whole; only image files can be left as they are");
    }
    settings.noAudio = options.noAudio;
    settings.noAutorotate = options.noAutorotate;
    settings.deinterlace = options.deinterlace;
    settings.maxPixels = options.maxPixels;
    // The output's fields from here on must be set after describeOutput, whose result replaces
    // settings.output as a whole and would wipe them.
    if (!options.compression.empty()) {
        settings.output.compression =
            withOption("--compression", [&] { return parseCompression(options.compression); });
    }
    // 0 stands for no --jobs given, and the usable cores are taken instead; jobsGiven remembers
    // which case it was.
    settings.jobs = options.jobs > 0 ? options.jobs : pipeline::usableCores();
    settings.jobsGiven = options.jobs > 0;
    if (!settings.allFrames) {
        // No more jobs than frames: 16 jobs for 5 frames become 5. The comparison is made in 64
        // bits, so a huge frame count is not cut down before it is compared.
        settings.jobs =
            static_cast<unsigned>(std::min<std::int64_t>(settings.jobs, settings.frames.count()));
    }
    settings.output.profile = options.profile;
    if (!options.crf.empty()) {
        settings.output.crf = withOption("--crf", [&] { return parseNumber(options.crf); });
    }
    if (!options.background.empty()) {
        settings.output.background =
            withOption("--background", [&] { return media::parseColour(options.background); });
    }
    // Last, because it reads the input, the frames and the output with its encoding options.
    checkFiles(settings);
    return settings;
}

}  // namespace cli
