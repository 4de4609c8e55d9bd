#include "shared_module.h"

#include <refhost/module_locator.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

namespace adapter {
namespace {

// Held while a module is set up or torn down, so that a new set-up never
// overlaps the tear-down of the host before it.
std::recursive_mutex& openCloseMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void say(const std::string& adapter, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", adapter.c_str(), text.c_str());
}

}  // namespace

SharedModule::SharedModule(std::string adapter, std::span<const std::filesystem::path> places)
    : adapter_(std::move(adapter)), places_(places) {}

void SharedModule::report(const std::string& text) const { say(adapter_, text); }

std::shared_ptr<const refhost::Host> SharedModule::current() {
    std::lock_guard lock(mutex_);
    return live_.lock();
}

void SharedModule::sayFailureAgain() {
    std::lock_guard lock(mutex_);
    failureReported_ = false;
}

std::shared_ptr<const refhost::Host> SharedModule::acquire() {
    std::lock_guard opening(openCloseMutex());
    std::lock_guard lock(mutex_);
    std::shared_ptr<const refhost::Host> host = live_.lock();
    if (host) return host;
    try {
        const refhost::ModuleLocation location =
            refhost::locateModule(std::nullopt, refhost::thisBinaryFolder(), places_,
                                  "QUILTRA_PLUGIN (the filter has no options)");
        try {
            auto* opened = new refhost::Host(refhost::Host::open(location.path));
            // Closed when its last user lets go, saying so when the module's
            // tear-down fails; that may be as the process ends, after this
            // object is gone, so the deleter keeps what it says with.
            host.reset(opened, [adapter = adapter_](refhost::Host* closing) {
                std::lock_guard lock(openCloseMutex());
                try {
                    closing->close();
                } catch (const std::exception& error) {
                    say(adapter, error.what());
                }
                delete closing;
            });
        } catch (const refhost::Error& error) {
            // A filter has no options: the environment is where it was named.
            if (location.origin != refhost::ModuleEnvironmentVariable) throw;
            throw refhost::Error(std::string(error.what()) + " (named by " +
                                 refhost::ModuleEnvironmentVariable + ")");
        }
    } catch (const std::exception& error) {
        if (!failureReported_) report(error.what());
        failureReported_ = true;
        return nullptr;
    }
    live_ = host;
    return host;
}

}  // namespace adapter
