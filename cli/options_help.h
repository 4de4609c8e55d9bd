// The controls' help: their options as help shows them, and the facts the
// module declares for them (defaults, ranges) once it is loaded.
#pragma once

#include <controls/control_table.h>
#include <refhost/host.h>

#include <iosfwd>
#include <map>
#include <string>

namespace cli {

// The value part of a control's option as help shows it: "PCT", "X,Y",
// "[=on|off|KEYS]" for a switch, which takes its value after '='.
std::string valueForm(const controls::Control& control);

// Each control's default and range as the module declares them: "default
// 100 %; 0 to 100 %". The module is the one named (or, when none is, the one
// found in the usual order). Empty when it does not load; a control it
// declares otherwise has no entry.
std::map<const controls::Control*, std::string> moduleFacts(const std::string& namedModule);

// Writes the Markdown table of the controls (option, meaning, default,
// range) that the README holds; the defaults and ranges are the host's
// module's. Throws refhost::Error for a control the module declares otherwise.
void writeControlTable(std::ostream& out, const refhost::Host& host);

}  // namespace cli
