// Host-side code must not see the module's inner headers: this file builds
// with the module's include path and fails with that of every host-side target.
#include "entry/global_data.h"

int reachesModuleInternals() { return sizeof(quiltra::GlobalData) > 0 ? 1 : 0; }
