/*
 * Turns the command line into one Command that says what to run and with which settings. Each
 * subcommand binds its options to local variables; the raw words are scanned first, then CLI11
 * parses them, and then the branch of the parsed subcommand converts and checks the texts. Syntax
 * errors and the UsageErrors of both stages become one line on standard error and a usage exit
 * code. Help and version requests arrive as exceptions too, but end in success.
 */
#include "options.h"

#include <controls/closest_name.h>
#include <pipeline/errors.h>
#include <pipeline/media/open_media.h>
#include <pipeline/settings/frame_pattern.h>
#include <pipeline/settings/value_text.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "argument_checks.h"
#include "options_help.h"
#include "render_command_line.h"
#include "render_options.h"
#include "submit_options.h"

#ifndef QUILTRA_VERSION
// Stands in when the build defines no version, so --version prints "quiltra unknown". A definition
// from the build has to be a string, quotes included.
#define QUILTRA_VERSION "unknown"
#endif

namespace cli {

using pipeline::ExitFailure;
using pipeline::ExitSuccess;
using pipeline::ExitUsage;
using pipeline::FramePattern;
using pipeline::InputKind;
using pipeline::OutputKind;
using pipeline::OutputSpec;
using pipeline::parseFrameRange;
using pipeline::parseFrameRate;
using pipeline::parseNumber;
using pipeline::parseProgressRequest;
using pipeline::printable;
using pipeline::ProgressRequest;
using pipeline::RunError;
using pipeline::UsageError;
namespace media = pipeline::media;

Command parseCommandLine(int argc, const char* const* argv) {
    CLI::App app("quiltra: renders the Quiltra tiling effect on image files", "quiltra");
    // Set before the subcommands are added, because a CLI11 subcommand copies its parent's
    // formatter when it is created.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", std::string("quiltra ") + QUILTRA_VERSION);
    // Exactly one subcommand, neither none nor two. The chain of branches at the end relies on
    // this: its last branch needs no test of its own for about.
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
    // INPUT is added before OUTPUT, so a single name fills INPUT. Neither is marked as required to
    // the parser.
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
    // Both checks apply: 0 and 65536 are refused, 1 and 65535 pass. The empty description keeps
    // the range's own text out of the help.
    previewCommand
        ->add_option("--port", previewSettings.port, "Port on 127.0.0.1 (default: a free one)")
        ->type_name("N")
        ->check(wholeNumberAboveZero)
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
    // Most encode options are read as plain text and converted after the parse, so that a bad
    // value is reported with the option's name. An empty string stands for an option that was not
    // given.
    std::string encodeInput, encodeOutput, encodeFormat, encodeCodec;
    std::string encodeFrames, encodeFps, encodeCrf, encodeProfile, encodeBackground, encodeProgress;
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
    encodeCommand->add_option("--profile", encodeProfile, "Encoder profile, as render takes it")
        ->type_name("NAME");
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
    // An empty group hides the command from the help while it still parses.
    tableCommand->group("");
    addModuleOptions(*tableCommand, tablePlugin, tableLocale);

    // Used to match the typed command when the parse fails and to find the parsed one afterwards.
    // A new subcommand must be listed here too, or its errors are reported as if no known command
    // had been given and its empty values go unchecked.
    const auto commands = {renderCommand, previewCommand, submitCommand, encodeCommand,
                           infoCommand,   aboutCommand,   tableCommand,  probeCommand};

    // Scanned before the parse, since the checks and the error messages below need the words as
    // typed. commandAt can lie past the end when no command was given, hence the bounds tests.
    const Arguments args = argumentsOf(argc, argv, app);
    const bool submitting =
        args.commandAt < args.all.size() && args.all[args.commandAt] == "submit";
    // What follows "--" after submit is sbatch's.
    int parsedCount = argc;
    if (submitting) {
        const auto dashes = std::find(
            args.all.begin() + static_cast<std::ptrdiff_t>(args.commandAt), args.all.end(), "--");
        if (dashes != args.all.end()) {
            // The count keeps the "--" itself and cuts what follows, so positions in args.all must
            // match those in argv. In "quiltra submit a b -- --mem=4G" the dashes are word 4:
            // CLI11 sees 5 words, and --mem=4G goes to sbatchOptions instead of being refused as
            // an unknown option.
            parsedCount = static_cast<int>(dashes - args.all.begin()) + 1;
            for (auto option = dashes + 1; option != args.all.end(); ++option) {
                cluster.sbatchOptions.emplace_back(*option);
            }
        }
    }
    Command command;
    try {
        // Runs before CLI11 sees the words, so a complaint from here comes ahead of the parser's
        // own errors.
        if (args.commandAt < args.all.size() &&
            (args.all[args.commandAt] == "render" || args.all[args.commandAt] == "preview" ||
             submitting)) {
            checkSwitchValues(args);
        }
        app.parse(parsedCount, argv);
    } catch (const UsageError& error) {
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        // Nothing has set the kind at this point, so the caller gets the one a fresh Command
        // starts with, together with this exit code.
        command.exitCode = ExitUsage;
        return command;
    } catch (const CLI::Success& done) {
        // --help or --version. Render's help shows the module's defaults and
        // ranges when it loads.
        for (auto [subcommand, line] :
             {std::pair{renderCommand, &render}, std::pair{previewCommand, &preview},
              std::pair{submitCommand, &submit}}) {
            // Skips the commands whose help was not asked for, so the module is not loaded for
            // --version or for the help of, say, encode.
            if (subcommand->get_help_ptr()->count() == 0) continue;
            const std::string plugin = pluginIn(args);
            const auto facts = moduleFacts(plugin);
            for (const auto& [control, fact] : facts) {
                // The facts are appended before app.exit prints the help, or they would not show.
                // Each control that moduleFacts reports needs an entry in controlOptions, as at()
                // throws for a missing key.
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
        // Matched by the typed name rather than by parsed(), because the parse has failed and may
        // have stopped before marking the subcommand.
        for (const CLI::App* sub : commands) {
            if (args.commandAt < args.all.size() && sub->get_name() == args.all[args.commandAt]) {
                given = sub;
            }
        }
        // The more specific message wins. With a known command its unknown options are looked for;
        // without one, first an unknown command and then an unknown option of the program itself.
        // If none of these applies, CLI11's own text is shown. The hint then names the command's
        // help, as in "quiltra encode --help", or the general one.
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
        // From here on an empty string means that an option was not given, so a value typed as
        // empty has to be caught first; otherwise --crf= would pass as no --crf at all. Inside
        // this loop, command is the parser's subcommand and hides the result declared above.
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
            // The move replaces the whole preview member, so the resolved render settings are
            // stored after it; the other way round they would be overwritten.
            command.preview = std::move(previewSettings);
            command.preview.render = resolve(preview.given(), true);
            command.kind = CommandKind::Preview;
        } else if (encodeCommand->parsed()) {
            // Parses one option's text and puts the option's name in front of a UsageError's
            // message, as in "--fps: ...". Other exceptions pass through unchanged.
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
            // crf and background wait in locals because describeOutput below replaces
            // encode.output as a whole; set on it any earlier, they would be lost.
            std::optional<double> crf;
            if (!encodeCrf.empty()) crf = read("--crf", encodeCrf, parseNumber);
            pipeline::media::Colour background;
            if (!encodeBackground.empty()) {
                background = read("--background", encodeBackground, media::parseColour);
            }
            if (!encodeProgress.empty()) {
                encode.progress = read("--progress", encodeProgress, parseProgressRequest);
            }
            // Applied after --progress, so --quiet wins in whichever order the two were typed.
            if (encodeQuiet) encode.progress = ProgressRequest::None;
            // What the files are, told once; the movie's options checked after.
            encode.input = media::describeInput(encodeInput);
            if (encode.input.kind != InputKind::Sequence) {
                throw UsageError("encode: FRAMES " + pipeline::quoted(encodeInput) +
                                 " should name image files by a frame number, as frame_####.png");
            }
            encode.output = media::describeOutput(
                {.name = FramePattern(encodeOutput), .format = encodeFormat, .codec = encodeCodec});
            if (!encode.output.isMovie()) {
                throw UsageError("encode: OUTPUT " + pipeline::quoted(encodeOutput) +
                                 " is not a movie");
            }
            encode.output.crf = crf;
            encode.output.profile = encodeProfile;
            encode.output.background = background;
            // Comes last, once the quality, profile and background are in place, so that they are
            // checked together with the container and codec.
            media::checkOutput(encode.output);
            command.encode = std::move(encode);
            command.kind = CommandKind::Encode;
        } else if (submitCommand->parsed()) {
            // The options as given are checked before they are resolved. Standard streams are
            // tested on the resolved settings instead, since a project can bring in a pipe that
            // the command line does not show.
            const RenderOptions given = submit.given();
            checkSubmittable(*submitCommand, given, cluster);
            cluster.render = resolve(given);
            // A project's files too, which the options do not show.
            if (cluster.render.input.kind == InputKind::Pipe ||
                cluster.render.output.kind == OutputKind::Pipe) {
                throw UsageError(StandardStreamsRefused);
            }
            // Taken from the parsed subcommand, not from the resolved settings. cluster is moved
            // into the result only after these last fields are filled.
            TaskArguments arguments = taskArguments(*submitCommand);
            cluster.renderArguments = std::move(arguments.render);
            cluster.movieArguments = std::move(arguments.movie);
            command.submit = std::move(cluster);
            command.kind = CommandKind::Submit;
        } else {
            // What remains is info, help-table or about; about is the case left when the other two
            // were not parsed.
            const bool info = infoCommand->parsed();
            const bool table = tableCommand->parsed();
            const std::string& plugin = info ? infoPlugin : table ? tablePlugin : aboutPlugin;
            const std::string& locale = info ? infoLocale : table ? tableLocale : aboutLocale;
            command.module.modulePath = plugin;
            // localeFile is left untouched without --locale text, whereas modulePath is assigned
            // even when the plugin's text is empty.
            if (!locale.empty()) command.module.localeFile = locale;
            command.kind = info    ? CommandKind::Info
                           : table ? CommandKind::ControlTable
                                   : CommandKind::About;
        }
    } catch (const UsageError& error) {
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        command.kind = CommandKind::Exit;
        command.exitCode = ExitUsage;
    } catch (const RunError& error) {
        // A check that needs a back-end which cannot be loaded.
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        // Exit makes the caller return this code without running a command. The code differs from
        // the one for a UsageError, so scripts can tell a failure from a mistyped command line.
        command.kind = CommandKind::Exit;
        command.exitCode = ExitFailure;
    }
    return command;
}

}  // namespace cli
