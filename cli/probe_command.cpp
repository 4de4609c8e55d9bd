/*
 * Opens one input, prints each detail it reports as a labelled line on standard output, and turns
 * an exception into a message and an exit code.
 */
#include "probe_command.h"

#include <pipeline/errors.h>
#include <pipeline/media/open_media.h>
#include <pipeline/settings/value_text.h>

#include <iomanip>
#include <iostream>
#include <limits>

namespace cli {

using pipeline::ExitFailure;
using pipeline::ExitSuccess;
using pipeline::ExitUsage;
using pipeline::printable;
using pipeline::UsageError;
namespace media = pipeline::media;

int printProbe(const ProbeArgs& args) {
    try {
        const auto source = media::openSource(
            {args.input, std::numeric_limits<std::uint64_t>::max()}, [](const std::string& text) {
                // Warnings go to standard error, so standard output holds nothing but the labelled
                // lines.
                std::cerr << "quiltra: warning: " << printable(text) << "\n";
            });
        for (const auto& [label, value] : source->info().details) {
            // The width covers the label with its colon, "codec:" plus six spaces; a longer label
            // is not cut.
            std::cout << std::left << std::setw(12) << label + ":" << printable(value) << "\n";
        }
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
