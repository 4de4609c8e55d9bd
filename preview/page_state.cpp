/*
 * Converts render settings between the forms the preview needs: a page's document into settings,
 * settings into a project, and settings into a shell command. Files and module come from the
 * session and pass through untouched, while rate, frames, shutter, quality and controls are
 * replaced by the page's. The functions share no state.
 */
#include "page_state.h"

#include <charconv>

#include "errors.h"
#include "keyframe_syntax.h"

namespace preview {
namespace {

namespace fs = std::filesystem;

// Words made only of the listed characters pass as they are. Others go in single quotes, and an
// empty word becomes '' so that it still counts as an argument.
std::string shellWord(std::string_view word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_./,:@%+=-") == std::string_view::npos;
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (const char c : word) {
        // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
        // quote added and the text reopened: it's becomes 'it'\''s'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The shortest text that reads back as the same double.
std::string number(double value) {
    // The shortest form of a double takes at most 24 characters, so 32 are enough and the error
    // code need not be looked at.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string pathFrom(const fs::path& file, const fs::path& baseDir) {
    const fs::path absolute = fs::absolute(file).lexically_normal();
    if (baseDir.empty()) return absolute.string();
    const fs::path relative = absolute.lexically_relative(fs::absolute(baseDir).lexically_normal());
    // With base /a/b, /a/b/c.png gives c.png, but /a/x.png would give ../x.png and so stays
    // absolute. An empty result means that no relative path exists.
    if (relative.empty() || *relative.begin() == "..") return absolute.string();
    return relative.string();
}

}  // namespace

cli::RenderSettings settingsFromPage(std::string_view document,
                                     const cli::RenderSettings& session) {
    const cli::Project project = cli::parseProject(document, {});
    if (project.input || project.output) {
        throw cli::UsageError("the page may not name files: the input and output are fixed");
    }
    // Starting from the session keeps its input, output and module, which the page cannot set.
    cli::RenderSettings settings = session;
    // A member the document leaves out falls back to a fixed default, not to the session's value,
    // so the document alone decides these members.
    settings.fps = project.fps.value_or(cli::FrameRate{});
    settings.frames = project.frames.value_or(cli::FrameRange{});
    settings.shutterAngle = project.shutterAngle.value_or(0);
    settings.quality = project.quality.value_or(cli::Quality::High);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(settings.shutterAngle >= 0 && settings.shutterAngle <= 360)) {
        throw cli::UsageError("shutter angle " + number(settings.shutterAngle) +
                              " is outside 0 to 360 degrees");
    }
    // Replaces the whole list: a control the page does not mention loses the session's value.
    settings.controls = project.controls;
    return settings;
}

cli::Project projectOf(const cli::RenderSettings& settings, bool withFiles,
                       const fs::path& baseDir) {
    cli::Project project;
    if (withFiles) {
        project.input = pathFrom(settings.input, baseDir);
        project.output = pathFrom(settings.output, baseDir);
    }
    project.fps = settings.fps;
    project.frames = settings.frames;
    project.shutterAngle = settings.shutterAngle;
    project.quality = settings.quality;
    project.controls = settings.controls;
    return project;
}

std::string renderCommand(const cli::RenderSettings& settings) {
    // The empty base directory makes both paths absolute, so the line works from any directory.
    std::vector<std::string> words = {"quiltra", "render", pathFrom(settings.input, {}),
                                      pathFrom(settings.output, {})};
    // Joined by '=', so that a value starting with '-' is never read as an option.
    const auto option = [&](const std::string& name, const std::string& value) {
        words.push_back(name + "=" + value);
    };
    option("--fps", cli::formatFrameRate(settings.fps));
    option("--frames", cli::formatFrameRange(settings.frames));
    option("--shutter-angle", number(settings.shutterAngle));
    option("--quality", settings.quality == cli::Quality::Draft ? "draft" : "high");
    // Module and locale are written only when the session has them; the options above are always
    // written.
    if (!settings.module.modulePath.empty()) {
        option("--plugin", settings.module.modulePath);
    }
    if (settings.module.localeFile) option("--locale", *settings.module.localeFile);
    for (const auto& setting : settings.controls) {
        const std::string name = "--" + std::string(setting.control->name);
        option(name, cli::formatTrack(setting.track, setting.control->kind));
    }
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        // Quoting comes last, over the whole name=value word, so the parts are added raw above and
        // are not quoted twice.
        line += shellWord(word);
    }
    return line;
}

}  // namespace preview
