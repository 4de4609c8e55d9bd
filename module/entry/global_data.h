// The global block the host keeps for the module from global set-up to
// global tear-down: the host's reference to the loaded string table.
#pragma once

#include "host/host_interface.h"

namespace quiltra {

struct GlobalData {
    StringTableRef stringTable;
};

// The block that in's globalData refers to. The dispatch passes no command
// but global set-up on without it.
inline GlobalData* globalDataOf(const HostInput* in) {
    return static_cast<GlobalData*>(*in->globalData);
}

// Text index of the module's string table, as the host localised it.
inline const char* hostString(const HostInput* in, std::int32_t index) {
    return in->callbacks.getString(globalDataOf(in)->stringTable, index, 0, 0);
}

}  // namespace quiltra
