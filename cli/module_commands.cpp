/*
 * Prints what a loaded module says about itself to standard output: a full report, the about text
 * alone, or the table of its controls. Each command hands withModule a callback that receives the
 * loaded host, and returns withModule's result as the exit code. The callbacks only read from the
 * host, and the text they print themselves from the module goes through printable where it is free
 * text.
 */
#include "module_commands.h"

#include <controls/module_controls.h>
#include <pipeline/errors.h>
#include <pipeline/render_job.h>
#include <pipeline/settings/value_text.h>
#include <refhost/refhost.h>

#include <iomanip>
#include <iostream>
#include <sstream>

#include "options_help.h"

namespace cli {

using pipeline::ExitSuccess;
using pipeline::ModuleArgs;
using pipeline::optionName;
using pipeline::printable;
using pipeline::withModule;

namespace {

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// Limits whose texts are 0 and 200 give "0 to 200 %"; a control without a slider range gives "-",
// so the last column is not left blank.
std::string sliderRange(const refhost::ControlInfo& control) {
    if (!control.sliderRange) return "-";
    return controls::numberText(control.sliderRange->min) + " to " +
           controls::numberText(control.sliderRange->max) + " %";
}

}  // namespace

int printInfo(const ModuleArgs& module) {
    return withModule(module, [](const refhost::Host& host, const auto& location) {
        const refhost::Registration& reg = host.registration();
        const refhost::Version version = host.version();
        // The module's texts and a locale file's are outside text: their
        // control characters are shown escaped, never sent to the terminal.
        std::cout << "Effect:      " << printable(reg.displayName) << "\n"
                  << "Match name:  " << printable(reg.matchName) << "\n"
                  << "Category:    " << printable(reg.category) << "\n"
                  << "Version:     " << version.major << "." << version.minor << " (version word "
                  << version.word << ")\n"
                  << "Entry point: " << printable(reg.entryPointName) << "\n"
                  << "Module file: " << printable(location.path.string()) << "\n\n";

        std::cout << "About:\n";
        std::istringstream about(host.about());
        // An empty about text prints nothing under its heading, and a final line break adds no
        // extra line. Blank lines inside the text get no indent, which avoids trailing spaces.
        for (std::string line; std::getline(about, line);) {
            std::cout << (line.empty() ? "" : "  ") << printable(line) << "\n";
        }

        std::cout << "\nControls:\n";
        // std::left stays set for the rows below, while setw lasts for one item and so is
        // repeated. The widths here and in the loop must match. A text longer than its column is
        // not cut; it pushes the rest of its row to the right.
        std::cout << std::left << "  " << std::setw(3) << "#" << std::setw(26) << "option"
                  << std::setw(24) << "name" << std::setw(10) << "kind" << std::setw(26)
                  << "default" << std::setw(20) << "valid range"
                  << "slider range\n";
        for (const auto& control : host.controls()) {
            std::cout << "  " << std::setw(3) << control.index << std::setw(26)
                      << optionName(control.index) << std::setw(24)
                      << printable(control.displayName()) << std::setw(10)
                      << refhost::controlKindName(control.kind) << std::setw(26)
                      << controls::describeDefault(control) << std::setw(20)
                      << orDash(controls::describeRange(control)) << sliderRange(control) << "\n";
        }
        return ExitSuccess;
    });
}

int printControlTable(const ModuleArgs& module) {
    return withModule(module, [](const refhost::Host& host, const auto&) {
        writeControlTable(std::cout, host);
        return ExitSuccess;
    });
}

int printAbout(const ModuleArgs& module) {
    return withModule(module, [](const refhost::Host& host, const auto&) {
        std::istringstream about(host.about());
        for (std::string line; std::getline(about, line);) std::cout << printable(line) << "\n";
        return ExitSuccess;
    });
}

}  // namespace cli
