/*
 * Turns FFmpeg's failures into RunError and keeps its log off the output. Once quietLibraryLog()
 * has installed the callback, the latest error line waits in one process-wide slot until check()
 * or another caller takes it.
 */
#include "av_handles.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// Guards the slot below, as the libraries may log from their own threads.
std::mutex logMutex;
std::string lastLibraryError;

void keepErrors(void* context, int level, const char* format, va_list arguments) {
    // Higher levels are less severe, so warnings and chatter stop here.
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 1;
    // Cuts a longer line to fit the buffer.
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    std::lock_guard lock(logMutex);
    lastLibraryError = std::move(text);
}

}  // namespace

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int check(int code, std::string_view where, std::string_view what) {
    if (code >= 0) return code;
    std::string message(where);
    message += ": ";
    message += what;
    message += ": ";
    message += errorText(code);
    // Taking the text also clears it, so a later failure cannot quote it again.
    if (const std::string detail = takeLibraryError(); !detail.empty()) {
        message += " (" + detail + ")";
    }
    throw RunError(message);
}

Frame makeFrame() {
    Frame frame(av_frame_alloc());
    if (!frame) throw RunError("out of memory for a video frame");
    return frame;
}

Packet makePacket() {
    Packet packet(av_packet_alloc());
    if (!packet) throw RunError("out of memory for a video packet");
    return packet;
}

void quietLibraryLog() {
    static std::once_flag once;
    // The callback is global to the libraries; repeated calls change nothing.
    std::call_once(once, [] { av_log_set_callback(keepErrors); });
}

std::string takeLibraryError() {
    std::lock_guard lock(logMutex);
    return std::exchange(lastLibraryError, {});
}

}  // namespace pipeline::media
