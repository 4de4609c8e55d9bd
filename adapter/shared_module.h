// The module as a filter's instances share it: set up once for the
// process on first use (a plug-in scan that only asks for a description
// loads no module), closed when its last holder lets go, and a module that
// cannot be loaded said once on standard error rather than once a frame.
#pragma once

#include <refhost/host.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace adapter {

class SharedModule {
  public:
    // `adapter` names the adapter in its messages ("quiltra frei0r filter");
    // `places` are where the module lies relative to the adapter's own file.
    SharedModule(std::string adapter, std::span<const std::filesystem::path> places);

    // The process's host, opened when none is: QUILTRA_PLUGIN, else the
    // places. Null when the module cannot be loaded, which is said once
    // until sayFailureAgain().
    std::shared_ptr<const refhost::Host> acquire();
    // The host while anyone holds it, else null; opens nothing.
    std::shared_ptr<const refhost::Host> current();
    void sayFailureAgain();

    // One line on standard error, naming the adapter.
    void report(const std::string& text) const;

  private:
    std::string adapter_;
    std::span<const std::filesystem::path> places_;
    std::mutex mutex_;
    std::weak_ptr<const refhost::Host> live_;
    bool failureReported_ = false;
};

}  // namespace adapter
