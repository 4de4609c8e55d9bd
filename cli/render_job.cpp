#include "render_job.h"

#include <iostream>

#include "errors.h"

namespace cli {

int runRender(const RenderSettings&) {
    std::cerr << "quiltra: rendering is not available yet\n";
    return ExitFailure;
}

int printInfo(const ModuleArgs&) { return ExitFailure; }

int printAbout(const ModuleArgs&) { return ExitFailure; }

}  // namespace cli
