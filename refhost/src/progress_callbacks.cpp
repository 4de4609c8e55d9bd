// Progress and abort: the reports, checks and hooks through which a client stops a command.
#include "host_state.h"

namespace refhost::detail {

// Answers with the abort state alone; the two integers play no part. Its calls are counted apart
// from those of transformHook and cbAbortCheck, so the statistics show which route the module
// used.
ErrorCode CommandContext::interruptHook(EffectRef ref, std::int32_t, std::int32_t) {
    CommandContext* c = contextOf(ref);
    if (c == nullptr) return HostErrorInvalidArgument;
    ++c->stats.interruptHookCalls;
    return c->abortRequested();
}

ErrorCode CommandContext::transformHook(EffectRef ref, std::int32_t, std::int32_t) {
    CommandContext* c = contextOf(ref);
    if (c == nullptr) return HostErrorInvalidArgument;
    ++c->stats.transformHookCalls;
    return c->abortRequested();
}

ErrorCode cbAbortCheck(EffectRef ref) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        ++c->stats.abortChecks;
        return c->abortRequested();
    });
}

// The client hears of the progress before the abort state is read, and that state is the return
// value. Without a client the report is still counted and can still return an abort. The numbers
// are passed on unchecked.
ErrorCode cbReportProgress(EffectRef ref, std::int32_t done, std::int32_t total) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        ++c->stats.progressReports;
        if (c->client != nullptr) c->client->progress(done, total);
        return c->abortRequested();
    });
}

}  // namespace refhost::detail
