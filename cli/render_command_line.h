// The options of the commands that render (render, preview, submit) as
// CLI11 declares them, and the help they share.
#pragma once

#include <controls/control_table.h>

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "render_options.h"

namespace cli {

inline constexpr const char* KeyframeHelp =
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

// --plugin and --locale, which every command that loads the module takes.
void addModuleOptions(CLI::App& command, std::string& plugin, std::string& locale);

// The options that describe a render, shared by render, preview and submit.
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

// The options that describe a render: the project, frames, rate, shutter,
// quality, the module and every control.
void addRenderOptions(CLI::App& command, RenderCommandLine& line);

// The options of render, which submit takes too: its files, the render's
// own options and the outputs'.
void addRenderingOptions(CLI::App& command, RenderCommandLine& line);

}  // namespace cli
