/*
 * Declares the rendering commands' options to CLI11 and ties each to a field of a
 * RenderCommandLine, which CLI11 fills while it parses. The functions nest: addRenderingOptions
 * calls addRenderOptions, which calls addModuleOptions and then makes one option for each entry of
 * the control table. CLI11 keeps references to the fields, so the RenderCommandLine must stay
 * alive and in place until parsing is done. Its given() then gathers the result, taking just the
 * controls that were used.
 */
#include "render_command_line.h"

#include <cctype>
#include <string_view>

#include "argument_checks.h"
#include "options_help.h"

namespace cli {

using pipeline::ValueKind;

namespace {

// A help line of the table begins in lower case, as it reads inside a sentence.
std::string capitalised(std::string_view text) {
    std::string result(text);
    if (!result.empty()) {
        // The cast to unsigned char is required, because toupper is undefined for the negative
        // values a plain char can have.
        result[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[0])));
    }
    return result;
}

}  // namespace

// Binds to two separate strings and not to a RenderOptions, so a command that only loads the
// module can use it too. For the rendering commands, given() copies both strings into the options.
void addModuleOptions(CLI::App& command, std::string& plugin, std::string& locale) {
    command
        .add_option("--plugin", plugin,
                    "Module file to load (default: $QUILTRA_PLUGIN, else the one beside quiltra)")
        ->type_name("FILE");
    command
        .add_option("--locale", locale, "File of key=text lines: localised texts for the module")
        ->type_name("FILE");
}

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
    // The check runs while CLI11 parses, so a refused value ends as a parse error before any
    // command starts.
    command
        .add_option("--max-pixels", render.maxPixels,
                    "Largest input image in pixels, checked before decoding (default 268435456)")
        ->type_name("N")
        ->check(wholeNumberAboveZero);
    addModuleOptions(command, line.plugin, line.locale);
    auto& controlTexts = line.controlTexts;
    auto& controlOptions = line.controlOptions;
    // The loop variable has to be a reference: its address is the key of both maps, and a copy
    // would give the address of a local instead of the table's entry.
    for (const auto& control : controls::Table) {
        const std::string name = "--" + std::string(control.name);
        const std::string help = capitalised(control.help);
        if (control.kind == ValueKind::Switch) {
            // Alone it reads "true", which a switch takes as on.
            controlOptions[&control] = command.add_flag(name, controlTexts[&control], help)
                                           ->option_text(valueForm(control));
        } else {
            // Unlike a switch, these controls need a value, so the form is set as the type name,
            // which CLI11 prints after the option's name. A switch takes no argument and goes
            // through HelpFormatter, which prints its option text directly after the name.
            controlOptions[&control] = command.add_option(name, controlTexts[&control], help)
                                           ->type_name(valueForm(control));
        }
        controlOptions[&control]->group("Controls (a value or keyframes, see below)");
    }
}

void addRenderingOptions(CLI::App& command, RenderCommandLine& line) {
    // CLI11 fills positional arguments in the order they are declared, so INPUT must stay ahead of
    // OUTPUT. Neither is marked as required: a project file has members for both. The empty type
    // name keeps CLI11 from printing a type after them.
    command
        .add_option("INPUT", line.options.input,
                    "Input image (may hold a frame number: %04d or ####)")
        ->type_name("");
    command.add_option("OUTPUT", line.options.output, "Output image (may hold a frame number)")
        ->type_name("");
    // Brings in the module options and the controls as well. Adding any of these to the same
    // command again makes CLI11 throw, since an option's name must be unique within it.
    addRenderOptions(command, line);
    command
        .add_option(
            "--jobs,-j", line.options.jobs,
            "Frames rendered in parallel (default, or 0: one a core, at most 2 into a movie)")
        ->type_name("N");
    command
        .add_option("--progress", line.options.progress,
                    "Progress on standard error: auto (a status line on a terminal, else a "
                    "line a frame), json (an object a line), none")
        ->type_name("auto|json|none");
    // Sets a field of its own and leaves the one of --progress alone, so whoever reads the options
    // has to combine the two.
    command.add_flag("--quiet,-q", line.options.quiet, "No progress display (--progress=none)");
    command.add_flag("--no-audio", line.options.noAudio,
                     "Leave out the audio and subtitles a movie INPUT has (else they are "
                     "copied into a movie OUTPUT, trimmed to the frames, and audio its "
                     "container cannot hold is converted)");
    command.add_flag("--no-autorotate", line.options.noAutorotate,
                     "Keep a movie INPUT's frames as stored and tag a movie OUTPUT with its "
                     "rotation (else they are turned as its display matrix says)");
    command.add_flag("--deinterlace", line.options.deinterlace,
                     "Make an interlaced movie INPUT's frames whole (bwdif) before the effect "
                     "(else each frame's two fields are processed together)");
    command.add_flag("--skip-existing", line.options.skipExisting,
                     "Leave the frames whose OUTPUT file exists; render the others");
    // From here on no option carries a check or depends on another: --profile is accepted without
    // --codec, for example. Rules that join several options have to be applied to the filled
    // fields after parsing.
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
        .add_option("--profile", line.options.profile,
                    "Profile of the dnxhd encoder: dnxhr_lb, dnxhr_sq, dnxhr_hq (default), "
                    "dnxhr_hqx (10-bit) or dnxhr_444 (10-bit 4:4:4)")
        ->type_name("NAME");
    command
        .add_option("--background", line.options.background,
                    "Colour under the frames of a movie whose codec, or an image whose format "
                    "(JPEG), keeps no alpha: black, "
                    "#RRGGBB or R,G,B (default black)")
        ->type_name("COLOUR");
    // No delimiter is set, so CLI11 delivers "png:6,exr:zip" in one piece, comma included.
    command
        .add_option("--compression", line.options.compression,
                    "Output compression per format, e.g. png:6,exr:zip (default png:1, tiff:lzw, "
                    "exr:piz): png:0-9, tiff:none|lzw|zip, exr:none|zip|piz|dwaa")
        ->type_name("FORMAT:SETTING,...");
}

}  // namespace cli
