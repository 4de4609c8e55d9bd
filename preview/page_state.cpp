/*
 * Converts render settings to and from the forms they travel in. A page's document is parsed as a
 * project and laid over the session's settings, which keep the files and the module; the way back
 * fills a project, or writes a shell command with absolute paths. The helpers above them quote
 * words, print numbers and choose between relative and absolute paths.
 */
#include "page_state.h"

#include <pipeline/errors.h>
#include <pipeline/settings/keyframe_syntax.h>

#include <charconv>

namespace preview {

using pipeline::quoted;

namespace {

namespace fs = std::filesystem;

// Inside single quotes a shell takes everything literally but the quote itself, so that one closes
// the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word
// becomes '' and is not lost from the line.
std::string shellWord(std::string_view word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_./,:@%+=-") == std::string_view::npos;
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (const char c : word) {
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
    // Room enough: the shortest form of a double takes at most 24 characters.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string pathFrom(const fs::path& file, const fs::path& baseDir) {
    const fs::path absolute = fs::absolute(file).lexically_normal();
    if (baseDir.empty()) return absolute.string();
    const fs::path relative = absolute.lexically_relative(fs::absolute(baseDir).lexically_normal());
    // From /a/b, the file /a/b/x.png gives x.png, while /a/c/x.png gives ../c/x.png and stays
    // absolute. The relative path is empty when none can be formed.
    if (relative.empty() || *relative.begin() == "..") return absolute.string();
    return relative.string();
}

}  // namespace

pipeline::RenderSettings settingsFromPage(std::string_view document,
                                          const pipeline::RenderSettings& session) {
    const pipeline::Project project = pipeline::parseProject(document, {});
    if (project.input || project.output) {
        throw pipeline::UsageError("the page may not name files: the input and output are fixed");
    }
    pipeline::RenderSettings settings = session;
    // A member missing from the document takes its default and not the session's value, so the
    // result depends on the page alone for what the page edits.
    settings.fps = project.fps.value_or(pipeline::FrameRate{});
    settings.frames = project.frames.value_or(pipeline::FrameRange{});
    settings.shutterAngle = project.shutterAngle.value_or(0);
    settings.quality = project.quality.value_or(pipeline::Quality::High);
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(settings.shutterAngle >= 0 && settings.shutterAngle <= 360)) {
        throw pipeline::UsageError("shutter angle " + number(settings.shutterAngle) +
                                   " is outside 0 to 360 degrees");
    }
    // Replaces the whole list: a control the page leaves out does not keep its session setting.
    settings.controls = project.controls;
    return settings;
}

pipeline::Project projectOf(const pipeline::RenderSettings& settings, bool withFiles,
                            const fs::path& baseDir) {
    pipeline::Project project;
    if (withFiles) {
        project.input = pathFrom(settings.input.name.text(), baseDir);
        project.output = pathFrom(settings.output.name.text(), baseDir);
    }
    project.fps = settings.fps;
    project.frames = settings.frames;
    project.shutterAngle = settings.shutterAngle;
    project.quality = settings.quality;
    project.controls = settings.controls;
    return project;
}

std::string renderCommand(const pipeline::RenderSettings& settings) {
    std::vector<std::string> words = {"quiltra", "render", pathFrom(settings.input.name.text(), {}),
                                      pathFrom(settings.output.name.text(), {})};
    // Joined by '=', so that a value starting with '-' is never read as an option.
    const auto option = [&](const std::string& name, const std::string& value) {
        // Name and value are one word from here on, so the quoting below wraps both: '--locale=/a
        // b'.
        words.push_back(name + "=" + value);
    };
    option("--fps", pipeline::formatFrameRate(settings.fps));
    option("--frames", pipeline::formatFrameRange(settings.frames));
    option("--shutter-angle", number(settings.shutterAngle));
    option("--quality", settings.quality == pipeline::Quality::Draft ? "draft" : "high");
    // Without a module path the option is left out, since an empty value would be passed on as a
    // path.
    if (!settings.module.modulePath.empty()) {
        option("--plugin", settings.module.modulePath);
    }
    if (settings.module.localeFile) option("--locale", *settings.module.localeFile);
    for (const auto& setting : settings.controls) {
        const std::string name = "--" + std::string(setting.control->name);
        option(name, pipeline::formatTrack(setting.track, setting.control->kind));
    }
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += shellWord(word);
    }
    return line;
}

}  // namespace preview
