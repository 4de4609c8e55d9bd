/*
 * Answers the about command and manages the global block that the other handlers read their texts
 * through. Set-up has the host load the string table, then stores its reference in a host handle
 * that both in and out receive; tear-down gives both back. The about text is read through that
 * block, so it needs a completed set-up.
 */
#include "entry/global_lifecycle.h"

#include "entry/global_data.h"
#include "entry/host_text.h"
#include "entry/string_table.h"

namespace quiltra {

ErrorCode showAbout(HostInput* in, HostOutput* out) {
    static constexpr const char* conversions[] = {"ld", "ld"};
    const char* text = safeFormat(in, StringAbout, conversions, 2);
    in->utilities->formatText(out->message, MessageCapacity, text, VersionMajor, VersionMinor);
    return NoError;
}

ErrorCode setupGlobal(HostInput* in, HostOutput* out) {
    StringTableRef table = moduleStringTable();
    ErrorCode code = in->callbacks.createStringTable(&table, StringTableFlags);
    Handle handle = nullptr;
    if (code == NoError) {
        handle = in->utilities->newHandle(sizeof(GlobalData));
        if (handle == nullptr) code = ErrorGlobalSetupFailed;
    }
    if (code == NoError) {
        static_cast<GlobalData*>(*handle)->stringTable = table;
        out->globalData = handle;
        in->globalData = handle;
        out->outFlags |= GlobalOutFlags;
        out->outFlags2 |= GlobalOutFlags2;
        out->version = ModuleVersion;
        return NoError;
    }
    // Also reached when only the handle allocation failed, so the table just loaded is given back
    // here.
    if (table != nullptr) in->callbacks.releaseStringTable(&table);
    out->outFlags |= OutFlagDisplayMessage;
    in->utilities->copyText(out->message, MessageCapacity, InitFailedMessage);
    return code;
}

ErrorCode setdownGlobal(HostInput* in, HostOutput* out) {
    GlobalData* global = globalDataOf(in);
    // Copied out first, because the block holding the reference is disposed of below.
    StringTableRef table = global->stringTable;
    in->callbacks.releaseStringTable(&table);
    global->stringTable = nullptr;
    in->utilities->disposeHandle(in->globalData);
    out->globalData = nullptr;
    in->globalData = nullptr;
    return NoError;
}

}  // namespace quiltra
