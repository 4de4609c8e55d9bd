// quiltra: renders the Quiltra effect on image files through the reference host.
#include "interrupt.h"
#include "options.h"
#include "preview_command.h"
#include "render_job.h"

int main(int argc, char** argv) {
    const cli::Command command = cli::parseCommandLine(argc, argv);
    switch (command.kind) {
        case cli::CommandKind::Render:
            cli::installInterruptHandler();
            return cli::runRender(command.render);
        case cli::CommandKind::Preview:
            return preview::runPreview(command.preview);
        case cli::CommandKind::Info:
            return cli::printInfo(command.module);
        case cli::CommandKind::About:
            return cli::printAbout(command.module);
        case cli::CommandKind::ControlTable:
            return cli::printControlTable(command.module);
        case cli::CommandKind::Exit:
            break;
    }
    return command.exitCode;
}
