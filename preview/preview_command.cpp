#include "preview_command.h"

#include <fcntl.h>
#include <pipeline/errors.h>
#include <pipeline/frame_selection.h>
#include <pipeline/interrupt.h>
#include <pipeline/render_job.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "frame_renderer.h"
#include "request_guard.h"
#include "server.h"

extern char** environ;

namespace preview {
namespace {

// Hands the address to the desktop's opener, if it has one; never waits for it.
void openInBrowser(const std::string& address) {
    std::string program = "xdg-open";
    std::string url = address;
    char* argv[] = {program.data(), url.data(), nullptr};
    // Its own complaints (several lines without a desktop) become one of ours.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program.c_str(), &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::cerr << "quiltra: --open: no xdg-open to start a browser with; open the address "
                     "above\n";
        return;
    }
    std::thread([child] {
        int status = 0;
        if (::waitpid(child, &status, 0) == child &&
            !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            std::cerr << "quiltra: --open: xdg-open found no browser to start; open the address "
                         "above\n";
        }
    }).detach();
}

}  // namespace

int runPreview(const PreviewSettings& given) {
    PreviewSettings settings = given;
    const pipeline::media::Warn warn = [](const std::string& text) {
        std::cerr << "quiltra: warning: " << text << "\n";
    };
    // The input is opened before the module, as for a render.
    std::optional<LayerFrames> layers;
    try {
        if (settings.render.input.kind == pipeline::InputKind::Pipe) {
            throw pipeline::UsageError("preview: the input must be a file, not standard input");
        }
        layers.emplace(
            pipeline::media::SourceRequest{settings.render.input, settings.render.maxPixels}, warn);
        // The page starts on the frames and at the rate a render would use.
        const pipeline::FrameChoice choice =
            pipeline::chooseFrames(settings.render, layers->info());
        settings.render.fps = choice.fps;
        settings.render.frames = choice.frames.range;
        // A movie whose length is only estimated: its timeline ends at the
        // estimate, not where 32-bit frame times do.
        if (choice.frames.untilSourceEnds) {
            settings.render.frames = layers->info().frames.value_or(pipeline::FrameRange{});
        }
        settings.render.allFrames = false;
        layers->at(settings.render.frames.first);
    } catch (const pipeline::UsageError& error) {
        std::cerr << "quiltra: " << error.what() << "\n";
        return pipeline::ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "quiltra: " << error.what() << "\n";
        return pipeline::ExitFailure;
    }

    return pipeline::withModule(
        settings.render.module, [&](const refhost::Host& host, const auto&) {
            // Checked once here, so that the first state is known to
            // render.
            pipeline::buildAnimation(host, settings.render.controls);
            Server server(settings, host, *layers, makeToken());
            server.bind(settings.port);
            pipeline::installInterruptHandler();
            std::thread serving([&] { server.serve(); });
            std::cout << server.address() << std::endl;
            std::cerr << "quiltra: previewing " << settings.render.input.name.text()
                      << " at the address above; Ctrl-C stops\n";
            if (settings.open) openInBrowser(server.address());
            // The first interrupt stops the server and the frame being
            // drawn at its next abort check; a second one ends the process
            // at once, as it does a render.
            const int interrupts = pipeline::waitForInterrupt();
            std::thread again([interrupts] {
                if (interrupts > 1 || pipeline::waitForInterrupt() > 1) {
                    std::cerr << "quiltra: interrupted again; stopped at once\n";
                    std::_Exit(pipeline::ExitInterrupted);
                }
            });
            server.stop();
            serving.join();
            pipeline::releaseInterruptWaiter();
            again.join();
            // Stopped as every command is, by an interrupt: nothing was
            // left unfinished.
            return pipeline::ExitInterrupted;
        });
}

}  // namespace preview
