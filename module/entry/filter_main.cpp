// placeholder
#include "host/host_interface.h"
extern "C" __attribute__((visibility("default"))) ErrorCode FilterMain(std::int32_t, HostInput*, HostOutput*, EffectParam*[], ImageWorld*) { return 0; }
extern "C" __attribute__((visibility("default"))) ErrorCode PluginDataEntryFunction(void*, RegisterEffectFn) { return 0; }
