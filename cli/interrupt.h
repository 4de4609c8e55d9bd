// Ctrl-C and SIGTERM: the handler only raises a flag; the render polls it
// through the module's abort check and stops cleanly.
#pragma once

namespace cli {

void installInterruptHandler();
bool interruptRequested();

}  // namespace cli
