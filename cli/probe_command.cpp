/*
 * Opens a media source, prints its details as aligned label and value lines, and turns exceptions
 * into a message and an exit code.
 */
#include "probe_command.h"

#include <iomanip>
#include <iostream>
#include <limits>

#include "errors.h"
#include "open_media.h"
#include "value_text.h"

namespace cli {

int printProbe(const ProbeArgs& args) {
    try {
        // The largest 64-bit value as pixel limit keeps a probe from being refused for size.
        const auto source = media::openSource(
            {args.file, args.format, std::numeric_limits<std::uint64_t>::max()},
            [](const std::string& text) { std::cerr << "quiltra: warning: " << text << "\n"; });
        for (const auto& [label, value] : source->info().details) {
            std::cout << std::left << std::setw(12) << label + ":" << value << "\n";
        }
        // UsageError is caught ahead of std::exception so that it keeps its own exit code.
        return ExitSuccess;
    } catch (const UsageError& error) {
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        return ExitFailure;
    }
}

}  // namespace cli
