// Progress and abort: the reports, checks and hooks through which a client stops a command.
#include <algorithm>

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

void CommandContext::tilesProgress(std::int32_t done, std::int32_t total) {
    if (client == nullptr) return;
    if (!drawing) {
        client->progress(done, total);
        return;
    }
    tilesTotal = total;
    // Tiles drawn as asked (a frame of too many to record) fill the bar.
    const std::int64_t d = std::max<std::int64_t>(done, 0), t = std::max<std::int64_t>(total, 1);
    const std::int64_t scale = drawing->recording() ? 2 : 1;
    if (d * reportedTotal > reportedDone * scale * t) {
        reportedDone = d;
        reportedTotal = scale * t;
        client->progress(static_cast<std::int32_t>(std::min(d, t)),
                         static_cast<std::int32_t>(scale * t));
    }
}

void CommandContext::bandsProgress(std::int32_t done, std::int32_t total) {
    if (client == nullptr || total <= 0) return;
    // On the tiles' scale when the module gave one, else on the bands'.
    const std::int64_t t = tilesTotal > 0 ? tilesTotal : total;
    const std::int64_t d = t + t * done / total;
    if (d * reportedTotal > reportedDone * 2 * t) {
        reportedDone = d;
        reportedTotal = 2 * t;
        client->progress(static_cast<std::int32_t>(d), static_cast<std::int32_t>(2 * t));
    }
}

ErrorCode CommandContext::drawRecorded(bool reported) {
    if (!drawing) return NoError;
    // A cancelled render is not drawn: the module has been told, and what it
    // does next is give back what it holds.
    if (cancelled) {
        drawing->discard();
        return NoError;
    }
    if (!reported) return drawing->draw(&record, nullptr);
    return drawing->draw(
        &record, [this](std::int32_t done, std::int32_t total) { bandsProgress(done, total); });
}

ErrorCode cbAbortCheck(EffectRef ref) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        ++c->stats.abortChecks;
        // The module asks once its last tile is drawn, and reads its output
        // next: the recorded drawing is drawn now.
        if (const ErrorCode e = c->drawRecorded()) return e;
        return c->abortRequested();
    });
}

ErrorCode cbReportProgress(EffectRef ref, std::int32_t done, std::int32_t total) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        ++c->stats.progressReports;
        c->tilesProgress(done, total);
        return c->abortRequested();
    });
}

}  // namespace refhost::detail
