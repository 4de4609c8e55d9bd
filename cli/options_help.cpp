/*
 * Describes the entries of controls::Table for help: the form each option's value takes, and the
 * default and range that a loaded module declares for it. Both functions that need a module walk
 * the table in order and ask controls::declared about each entry. They differ on failure:
 * moduleFacts drops what it cannot learn, while writeControlTable lets the exception reach its
 * caller.
 */
#include "options_help.h"

#include <controls/module_controls.h>
#include <refhost/module_locator.h>

#include <ostream>

namespace cli {
namespace {

// Markdown ends a table cell at '|', even inside a code span.
std::string escapedBars(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (c == '|') result += '\\';
        result += c;
    }
    return result;
}

}  // namespace

std::string valueForm(const controls::Control& control) {
    if (control.kind == controls::ValueKind::Switch)
        return "[=" + std::string(control.valueName) + "|KEYS]";
    return std::string(control.valueName);
}

// The keys are the addresses of the entries in controls::Table itself, so a lookup must use a
// reference into that table; a copied Control finds nothing.
std::map<const controls::Control*, std::string> moduleFacts(const std::string& namedModule) {
    std::map<const controls::Control*, std::string> facts;
    try {
        std::optional<std::filesystem::path> named;
        if (!namedModule.empty()) named = namedModule;
        const refhost::ModuleLocation location = refhost::locateModule(
            named, refhost::thisBinaryFolder(), refhost::ExecutableModulePlaces);
        refhost::Host host = refhost::Host::open(location.path);
        for (const auto& control : controls::Table) {
            try {
                const auto& info = controls::declared(host, control, control.name);
                std::string text = "default " + controls::describeDefault(info);
                if (const std::string range = controls::describeRange(info); !range.empty()) {
                    text += "; " + range;
                }
                facts[&control] = text;
            } catch (const refhost::Error&) {
                // Declared otherwise: help shows our line alone.
            }
        }
        // This stands inside the outer try, so an exception here also discards the facts already
        // gathered.
        host.close();
    } catch (const std::exception&) {
        // Help works without a module; it then shows no defaults.
        facts.clear();
    }
    return facts;
}

void writeControlTable(std::ostream& out, const refhost::Host& host) {
    out << "| option | what it does | default | range |\n|---|---|---|---|\n";
    for (const auto& control : controls::Table) {
        const std::string option = "--" + std::string(control.name);
        const auto& info = controls::declared(host, control, option);
        const std::string value = valueForm(control);
        // A form that starts with '[' joins the option directly, as in --name[=on|off|KEYS], while
        // others follow a space, as in --name PCT.
        out << "| `" << option << (value.starts_with('[') ? "" : " ") << escapedBars(value)
            << "` | " << control.help << " | " << controls::describeDefault(info) << " | "
            << controls::describeRange(info) << " |\n";
    }
}

}  // namespace cli
