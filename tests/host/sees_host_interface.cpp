// What every host-side target does see: the host interface.
#include "host/host_interface.h"

int seesHostInterface() { return sizeof(HostInput) > 0 ? 1 : 0; }
