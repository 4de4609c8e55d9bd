// quiltra: renders the Quiltra effect on image files through the reference host.
#include <pipeline/encode_job.h>
#include <pipeline/errors.h>
#include <pipeline/interrupt.h>
#include <pipeline/render_job.h>

#include <iostream>

#include "module_commands.h"
#include "options.h"
#include "preview_backend.h"
#include "submit_job.h"

namespace {

// A command other than a render does not poll for interrupts; one that
// came while it ran (or while the command line was read) ends it with
// 128 + the signal's number.
int unlessInterrupted(int exitCode) {
    if (!pipeline::interruptRequested()) return exitCode;
    std::cerr << "quiltra: interrupted\n";
    return pipeline::interruptExitCode();
}

// The preview's server is a library of ours, opened only for this command.
int runPreview(const preview::PreviewSettings& settings) {
    try {
        return pipeline::backends::backend<preview::PreviewBackend>().run(settings);
    } catch (const pipeline::RunError& error) {
        std::cerr << "quiltra: " << error.what() << "\n";
        return pipeline::ExitFailure;
    }
}

int run(const cli::Command& command) {
    switch (command.kind) {
        case cli::CommandKind::Render:
            if (pipeline::interruptRequested()) return unlessInterrupted(pipeline::ExitFailure);
            return pipeline::runRender(command.render);
        case cli::CommandKind::Preview:
            return runPreview(command.preview);
        case cli::CommandKind::Submit:
            return cluster::runSubmit(command.submit);
        case cli::CommandKind::Encode:
            return pipeline::runEncode(command.encode);
        case cli::CommandKind::Info:
            return unlessInterrupted(cli::printInfo(command.module));
        case cli::CommandKind::About:
            return unlessInterrupted(cli::printAbout(command.module));
        case cli::CommandKind::Probe:
            return unlessInterrupted(cli::printProbe(command.probe));
        case cli::CommandKind::ControlTable:
            return unlessInterrupted(cli::printControlTable(command.module));
        case cli::CommandKind::Exit:
            break;
    }
    return unlessInterrupted(command.exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, so that Ctrl-C or SIGTERM is ours from here on (only
    // while the libraries load, before main, does a signal end the process
    // the default way).
    pipeline::installInterruptHandler();
    const int exitCode = run(cli::parseCommandLine(argc, argv));
    // Commands stopped by an interrupt say so with 130; the shell's code
    // for the signal that came is what scripts expect.
    if (exitCode == pipeline::ExitInterrupted && pipeline::interruptRequested()) {
        return pipeline::interruptExitCode();
    }
    return exitCode;
}
