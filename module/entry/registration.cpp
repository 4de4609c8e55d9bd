// The registration entry: offers the module's one effect to the host.
#include "entry/registration.h"

#include <exception>
#include <string>
#include <vector>

namespace quiltra {

namespace {

// Owns its texts, so the c_str() pointers handed to the host stay valid while the list lives,
// which is until registerEffects returns.
struct RegistrationRecord {
    std::string nameKey;
    std::string matchName;
    std::string categoryKey;
    std::string entryPointName;
    std::int32_t extraInfo;
};

std::vector<RegistrationRecord> registrationList() {
    return {{"$$$/Vexa/Effect/Name/Quiltra=Quiltra", "ZORV Quiltra",
             "$$$/Sandrel/FiltersAndEffects/Category/Stylize=Stylize", FilterMainSymbol, 0}};
}

}  // namespace

ErrorCode registerEffects(void* hostContext, RegisterEffectFn registerEffect) {
    const std::vector<RegistrationRecord> list = registrationList();
    ErrorCode result = NoError;
    for (const RegistrationRecord& record : list) {
        // Tested before each call, so the first non-zero code survives to the return and no later
        // record is offered. An empty list would give NoError without calling the host.
        if (result != NoError) break;
        result = registerEffect(hostContext, record.nameKey.c_str(), record.matchName.c_str(),
                                record.categoryKey.c_str(), record.entryPointName.c_str(),
                                EffectKindCode, RegistrationVersionMajor, RegistrationVersionMinor,
                                record.extraInfo);
    }
    return result;
}

}  // namespace quiltra

// C linkage keeps the exported name unmangled, so it can be looked up by that plain name.
extern "C" __attribute__((visibility("default"))) ErrorCode PluginDataEntryFunction(
    void* hostContext, RegisterEffectFn registerEffect) {
    // Nothing may unwind into the host; the list is the only allocation.
    try {
        return quiltra::registerEffects(hostContext, registerEffect);
    } catch (...) {
        // An exception thrown by the host's callback would end here too, with the same code.
        return ErrorRegistrationOutOfMemory;
    }
}
