// The command line: commands, options, and their merge with a project file.
//
// Everything here is checked before the module is loaded, so a usage error
// never costs a render. Parsing is separate from main so the tests can call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colour_text.h"
#include "compression.h"
#include "control_track.h"
#include "probe_command.h"
#include "progress_display.h"
#include "value_text.h"

namespace cli {

// The module file and its localised texts, shared by all commands.
struct ModuleArgs {
    std::string modulePath;  // empty: search as refhost::locateModule does
    std::optional<std::string> localeFile;
};

struct RenderSettings {
    ModuleArgs module;
    std::string input;   // a file name, possibly with a frame field
    std::string output;  // ditto
    FrameRate fps;
    bool fpsGiven = false;  // else a movie's own rate replaces the default
    FrameRange frames;
    // No range was given: every frame the input has (frame 0 of a still).
    bool allFrames = false;
    std::string inputFormat;  // a demuxer name for a movie stream that cannot be probed
    // A movie output's muxer, encoder and quality; the colour under frames
    // whose codec keeps no alpha.
    std::string outputFormat;
    std::string codec;
    std::optional<double> crf;
    media::Colour background;
    double shutterAngle = 0;
    Quality quality = Quality::High;
    unsigned jobs = 1;
    ProgressRequest progress = ProgressRequest::Auto;
    // Frames whose output file exists are left as they are: our writes are
    // renamed into place when complete, so an existing file is a whole one.
    bool skipExisting = false;
    bool noAudio = false;  // a movie input's audio and subtitles stay out of a movie output
    std::uint64_t maxPixels = 0;
    Compression compression;
    // At most one setting per control; the command line replaced the
    // project's. Controls not listed keep the module's defaults.
    std::vector<ControlSetting> controls;
};

// `quiltra preview`: a local page that renders the input as its controls move.
struct PreviewSettings {
    RenderSettings render;       // the input, the module and the page's first state
    std::string saveFile;        // where "Save project" writes; empty: the page downloads it
    int port = 0;                // 0: a free one
    bool open = false;           // hand the address to the desktop's opener
    unsigned renderDelayMs = 0;  // for tests only: each render is held this long first
};

// quiltra submit: a render spread over the tasks of a Slurm array job.
struct SubmitSettings {
    RenderSettings render;
    // The render's own options for every task, file names absolute, without
    // INPUT and OUTPUT, the frames, the jobs, the progress and the module,
    // which the job gives each task, and without a movie's options.
    std::vector<std::string> renderArguments;
    // A movie OUTPUT's options (--codec=...), for the job that encodes it.
    std::vector<std::string> movieArguments;
    std::int64_t chunk = 10;  // frames a task renders
    unsigned cpusPerTask = 1;
    std::string partition;  // empty: the cluster's default
    std::string time;       // empty: the partition's default
    bool dryRun = false;
    bool wait = false;
    std::vector<std::string> sbatchOptions;  // given after "--"
};

// quiltra encode: image files into a movie, as render writes one; the last
// step of a submitted job with a movie OUTPUT.
struct EncodeSettings {
    std::string input;   // image files, with a frame field
    std::string output;  // a movie
    FrameRange frames;
    bool allFrames = true;  // every frame of the sequence on disk
    FrameRate fps;
    std::string audioFrom;  // a movie whose audio and subtitles go along, trimmed to the frames
    std::string outputFormat;
    std::string codec;
    std::optional<double> crf;
    media::Colour background;
    ProgressRequest progress = ProgressRequest::Auto;
};

enum class CommandKind {
    Render,
    Preview,
    Submit,
    Encode,
    Info,
    About,
    ControlTable,  // the README's table of the controls (a hidden command)
    Probe,
    Exit  // nothing to run: help or version was printed, or a usage error
};

struct Command {
    CommandKind kind = CommandKind::Exit;
    int exitCode = 0;       // for Exit
    ModuleArgs module;      // for Info, About and ControlTable
    RenderSettings render;  // for Render
    PreviewSettings preview;
    ProbeArgs probe;
    SubmitSettings submit;  // for Submit
    EncodeSettings encode;  // for Encode
};

inline constexpr std::uint64_t DefaultMaxPixels = 268'435'456;  // 16384 x 16384

// Parses the command line; prints help, version and usage errors itself
// (to stdout and stderr) and then returns an Exit command.
Command parseCommandLine(int argc, const char* const* argv);

}  // namespace cli
