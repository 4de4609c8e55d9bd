// A module whose one control is a checkbox where the effect has its tile
// centre, a point: a host must refuse to send it a point.
#include <cstring>

#include "host/host_interface.h"

extern "C" {

ErrorCode FilterMain(std::int32_t selector, HostInput* in, HostOutput* out, EffectParam*[],
                     ImageWorld*) {
    switch (selector) {
        case CommandAbout:
            return in->utilities->copyText(out->message, MessageCapacity, "Misdeclared");
        case CommandParamsSetup: {
            EffectParam param;
            std::memset(&param, 0, sizeof(param));
            param.paramType = ParamCheckbox;
            std::strcpy(param.name, "Tile Center");
            const ErrorCode code = in->callbacks.addParam(in->effectRef, AppendParam, &param);
            out->numParams = 2;
            return code;
        }
        default:
            return NoError;
    }
}

ErrorCode PluginDataEntryFunction(void* hostContext, RegisterEffectFn registerEffect) {
    return registerEffect(hostContext, "misdeclared/name=Misdeclared", "Misdeclared",
                          "misdeclared/category=Test", "FilterMain", 0, 0, 0, 0);
}
}
